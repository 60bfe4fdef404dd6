#pragma once
// KeyBindings: the computer keyboard as one table. Each row names its keys
// (letters, case-blind, and key codes) and what they do, calling into the
// part of the window that owns it: the tape transport, the hold actions, the
// help panel, the loop area's selection, the theme. A key no row takes goes
// to the footer (its cursor, values and LFO keys).
//
// Threads: message thread only.

#include "engine/EngineTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class HelpPanel;

namespace yemt {

class HoldActions;
class TapeTransport;

class KeyBindings {
public:
    // What the keys reach beyond the transport, the holds and the help panel.
    struct Targets {
        // The selected loop; none in global mode.
        std::function<std::optional<VoiceHandle>()> selectedLoop = [] { return std::optional<VoiceHandle>(); };
        // F1..F12: the loop of that place in the processor's order, if there is one.
        std::function<void(std::size_t index)> selectLoopAt = [](std::size_t) {};
        std::function<void()> copyLoop = [] {};
        std::function<void()> pasteLoop = [] {};
        std::function<void()> newLoop = [] {};
        std::function<void()> cycleTheme = [] {};
        // The footer's keys; false for a key it does not use.
        std::function<bool(const juce::KeyPress& key)> footerKey = [](const juce::KeyPress&) { return false; };
    };

    // One row: the keys that press it and its action, given which of them was
    // pressed (its place among the letters, then among the codes); true when
    // the key was used.
    struct Binding {
        juce::String letters;
        std::vector<int> keyCodes;
        std::function<bool(int which)> action;
    };

    KeyBindings(TapeTransport& transport, HoldActions& holds, HelpPanel& help, Targets targets);

    // The first row that takes the key runs; then the footer's keys.
    bool handleKeyPress(const juce::KeyPress& key) const;
    const std::vector<Binding>& getBindings() const { return bindings; }

private:
    Targets targets;
    std::vector<Binding> bindings;

    JUCE_DECLARE_NON_COPYABLE(KeyBindings)
};

} // namespace yemt
