#pragma once
// HoldActions: the hold-to-confirm actions (save the presets, delete or clear
// a loop, save or load a session): the key held for a second does it, let go
// sooner it does nothing. It owns the ring that fills while the key is held
// and the burst that tells what an action came to (also a session's or an
// audio file's load), and it places and repaints them in the footer's right
// column.
//
// Threads: message thread only. A loop is deleted through the processor and
// cleared through the engine's lock-free transport calls.
//
// It is drawn into the editor's own paint; what its actions reach beyond the
// processor, the presets and the session archives (the loop area, the footer's
// cache, the status line) the editor hands it as the functions below.

#include "editor/hold/HoldActionOverlay.h"
#include "engine/EngineTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace yemt {
class Looper;
}
class EditorPresets;
class EditorSessions;

namespace yemt {

class HoldActions {
public:
    // Which hold runs; each has its key, its texts and what it does at the end.
    enum class Kind : std::int32_t {
        none = 0,
        savePreset = 1,
        deleteLoop = 2,
        saveSession = 3,
        loadSession = 4,
        clearLoop = 5
    };

    HoldActions(yemt::Looper& looper, EditorPresets& presets, EditorSessions& sessions);

    // Seconds for the hold's duration and the animations.
    std::function<double()> clockSeconds = [] { return 0.0; };
    // Whether a key is down now (the physical key state, not its events).
    std::function<bool(int keyCode)> isKeyDown = [](int keyCode) {
        return juce::KeyPress::isKeyCurrentlyDown(keyCode);
    };
    // That part of the editor (all of it when empty) needs painting again.
    std::function<void(juce::Rectangle<int> area)> onRepaint = [](juce::Rectangle<int>) {};
    // A loop was deleted: the loop area and the footer follow the processor.
    std::function<void()> onLoopDeleted = [] {};
    // A loop was cleared: its state goes to the processor again.
    std::function<void()> onLoopCleared = [] {};
    std::function<void(const juce::String& text, double seconds)> onError = [](const juce::String&, double) {};

    // The editor's bounds and text scale; with the controls hidden nothing is drawn.
    void setEditorArea(juce::Rectangle<int> area, float textScale, bool controlsHidden);

    // Each starts its hold unless the same one already runs.
    void beginSavePresetHold();
    void beginDeleteLoopHold(VoiceHandle loop);
    void beginSaveSessionHold();
    void beginLoadSessionHold();
    void beginClearLoopHold(VoiceHandle loop);
    bool isHolding(Kind kind) const { return holdOverlay.isActive() && holdKind == kind; }
    bool isHoldingFor(Kind kind, VoiceHandle loop) const;
    // The running hold's key still down, or its end: done when it was held
    // long enough, nothing when it was let go.
    void pollHoldAction();
    void showResultBurst(const juce::String& verb, const juce::String& noun, bool failed, bool spawnParticles);
    // One timer tick: the running hold polled, the animations moved and
    // their area repainted; true when it asked for a repaint.
    bool tick();
    // Repaints where the overlay drew last and where it draws now.
    void repaintHoldOverlay();
    juce::Rectangle<float> getHoldOverlayBounds() const;
    void paint(juce::Graphics& g, juce::Colour foreground, juce::Colour muted, juce::Colour accent,
               juce::Typeface::Ptr typeface);

    Kind getHoldKind() const { return holdKind; }
    const HoldActionOverlay& getHoldOverlay() const { return holdOverlay; }

private:
    void beginHold(Kind kind, const juce::String& verb, const juce::String& noun, const juce::String& keyLabel);
    bool isHoldKeyDown() const;
    void placeOverlay();

    yemt::Looper& looper;
    EditorPresets& presets;
    EditorSessions& sessions;
    HoldActionOverlay holdOverlay;
    juce::Rectangle<int> editorArea;
    float textScale = 1.0f;
    bool controlsHidden = false;
    juce::Rectangle<int> holdAreaShown; // what the overlay's last repaint covered
    Kind holdKind = Kind::none;
    std::optional<VoiceHandle> deleteTargetLoop;
    std::optional<VoiceHandle> clearTargetLoop;
    double lastHoldTickSeconds = -1.0;
};

} // namespace yemt
