#include "editor/keys/KeyBindings.h"

#include "editor/hold/HoldActions.h"
#include "editor/paint/HelpPanel.h"
#include "editor/transport/TapeTransport.h"

namespace yemt {

namespace {

std::vector<int> functionKeys()
{
    std::vector<int> codes;
    for (int code = juce::KeyPress::F1Key; code <= juce::KeyPress::F12Key; ++code)
        codes.push_back(code);
    return codes;
}

// The place of the key among the row's letters, then among its codes.
std::optional<int> matchOf(const KeyBindings::Binding& binding, juce::juce_wchar letter, int code)
{
    if (letter != 0)
        if (const int at = binding.letters.indexOfChar(letter); at >= 0)
            return at;
    for (std::size_t i = 0; i < binding.keyCodes.size(); ++i)
        if (binding.keyCodes[i] == code)
            return binding.letters.length() + static_cast<int>(i);
    return std::nullopt;
}

} // namespace

KeyBindings::KeyBindings(TapeTransport& transport, HoldActions& holds, HelpPanel& help, Targets t)
    : targets(std::move(t))
{
    const auto& selected = targets.selectedLoop;
    // The delete and clear holds take their keys only while a loop is
    // selected; in global mode the keys are left to others.
    auto loopHold = [&holds, selected](HoldActions::Kind kind, void (HoldActions::*begin)(VoiceHandle)) {
        return [&holds, selected, kind, begin](int) {
            const auto sel = selected();
            if (!sel)
                return false;
            if (!holds.isHoldingFor(kind, *sel))
                (holds.*begin)(*sel);
            return true;
        };
    };
    auto hold = [&holds](HoldActions::Kind kind, void (HoldActions::*begin)()) {
        return [&holds, kind, begin](int) {
            if (!holds.isHolding(kind))
                (holds.*begin)();
            return true;
        };
    };
    auto run = [](std::function<void()> action) {
        return [action = std::move(action)](int) {
            action();
            return true;
        };
    };

    bindings = {
        {"", functionKeys(),
         [this](int which) {
             targets.selectLoopAt(static_cast<std::size_t>(which));
             return true;
         }},
        {"R", {}, run([&transport] { transport.toggleRecord(); })},
        {"P", {juce::KeyPress::spaceKey}, run([&transport] { transport.togglePlay(); })},
        {"01234567",
         {},
         [&transport](int which) {
             transport.jumpToEighth(which);
             return true;
         }},
        {"Z", {}, hold(HoldActions::Kind::savePreset, &HoldActions::beginSavePresetHold)},
        {"C", {}, run([this] { targets.copyLoop(); })},
        // The copy of the audio is made off the message thread; the copy is
        // selected once it is there.
        {"V", {}, run([this] { targets.pasteLoop(); })},
        {"N", {}, run([this] { targets.newLoop(); })},
        {"O", {}, hold(HoldActions::Kind::saveSession, &HoldActions::beginSaveSessionHold)},
        {"I", {}, hold(HoldActions::Kind::loadSession, &HoldActions::beginLoadSessionHold)},
        {"",
         {juce::KeyPress::deleteKey, juce::KeyPress::backspaceKey},
         loopHold(HoldActions::Kind::deleteLoop, &HoldActions::beginDeleteLoopHold)},
        {"X", {}, loopHold(HoldActions::Kind::clearLoop, &HoldActions::beginClearLoopHold)},
        {"H", {}, run([&help] { help.toggleHelpOverlay(); })},
        {"T", {}, run([this] { targets.cycleTheme(); })},
    };
}

bool KeyBindings::handleKeyPress(const juce::KeyPress& key) const
{
    const int code = key.getKeyCode();
    const auto letter = juce::CharacterFunctions::toUpperCase(key.getTextCharacter());
    for (const auto& binding : bindings)
        if (const auto which = matchOf(binding, letter, code))
            return binding.action(*which);
    // W/S/Q/A with a running LFO, L, the arrows: the footer's own keys.
    return targets.footerKey(key);
}

} // namespace yemt
