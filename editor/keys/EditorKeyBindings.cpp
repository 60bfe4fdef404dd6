// YEMTEditor: the computer keyboard, the tape transport behind the five tape
// buttons (and P, SPACE, R) with each loop's remembered tape rate, and the
// hold-to-confirm actions (save a preset, delete or clear a loop, save or load
// a session). Message thread only; the engine is reached through its
// lock-free transport calls and the processor's control queue.
#include "editor/YEMTEditor.h"

#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"

#include <cmath>

namespace {

// How long a key must be held before its action runs; beginHold passes it to the overlay, which
// measures the time.
constexpr double kHoldSeconds = 1.0;
// The longest gap between two presses of tape play that still counts as a double press.
constexpr double kDoublePressSeconds = 0.3;
// The limit for tape rates in both directions, so they stay between -4 and 4.
constexpr double kRateLimit = 4.0;

// Compares with a tolerance because rates stepped by 0.1 pick up rounding errors; 1.0000005 still
// counts as normal speed.
bool isUnitRate(double rate)
{
    return std::abs(rate - 1.0) <= 1e-6;
}

} // namespace

// ---------------------------------------------------------------------------
// Keys

bool YEMTEditor::keysAccepted() const
{
    // While a number is being typed, letters and digits belong to the entry field and must not
    // trigger transport or loop actions.
    if (numericEntryOpen)
        return false;
    // A window on the desktop takes keys only while it and the editor (or a
    // child) have the focus; without a peer, keys come from direct calls.
    if (auto* peer = getPeer())
        return peer->isFocused() && hasKeyboardFocus(true);
    return true;
}

// The debug line is written after the key has been handled, so it shows the loop selected and the
// loop count that the key left behind. The selection is read again for that reason.
bool YEMTEditor::keyPressed(const juce::KeyPress& key)
{
    const bool used = handleKeyPress(key);
    if (yemt::isKeyDebugEnabled()) {
        const auto sel = loopManager.getSelectedLoopId();
        const auto number = sel ? processor.getLoopNumber(*sel) : std::nullopt;
        juce::Logger::writeToLog("[keys] " + key.getTextDescription() + " used=" + (used ? "1" : "0")
                                 + " loop=" + (number ? juce::String(*number) : juce::String("none"))
                                 + " loops=" + juce::String(static_cast<int>(processor.getVoiceHandles().size())));
    }
    return used;
}

// Returns true when the key is used up. Most keys handled here do so even with nothing to act on,
// such as R without a loop, while delete and X are passed on when there is no selection. What
// isn't matched goes to handleFooterKey last, so a key taken here never reaches the footer.
bool YEMTEditor::handleKeyPress(const juce::KeyPress& key)
{
    if (!keysAccepted())
        return false;

    // Makes the parameter cursor valid before a key can use it. The tempo entry can't stay
    // selected while quantize is off, so the cursor moves to the resolution.
    const bool loopMode = hasLoopSelection();
    if (loopMode)
        ensureValidLoopParameterSelection();
    else if (!isLengthQuantizeActive() && globalParameterCursor == yemt::kQuantizeBpmGlobalIndex)
        globalParameterCursor = yemt::kQuantizeResolutionGlobalIndex;
    const auto sel = loopManager.getSelectedLoopId();
    const int code = key.getKeyCode();
    // Raised to upper case so that z and Z act alike. Function, space and delete keys are matched
    // by key code instead.
    const auto letter = juce::CharacterFunctions::toUpperCase(key.getTextCharacter());

    if (code >= juce::KeyPress::F1Key && code <= juce::KeyPress::F12Key) {
        const auto handles = processor.getVoiceHandles();
        // F1 gives index 0 and F3 index 2 in the processor's handle order. An index past the last
        // loop selects nothing, but the key still counts as used.
        const auto k = static_cast<std::size_t>(code - juce::KeyPress::F1Key);
        if (k < handles.size()) {
            loopManager.selectLoop(handles[k]);
            pruneLoopControlCache();
            pushActiveLoopToProcessor();
            repaint();
        }
        return true;
    }
    if (letter == 'R') {
        if (sel)
            processor.toggleRecord(*sel);
        return true;
    }
    if (code == juce::KeyPress::spaceKey || letter == 'P') {
        auto& engine = processor.getEngine();
        if (sel) {
            const auto state = getEngineLoopState(*sel);
            // A stopped loop gets its rate before Play, so it doesn't start at an old one. In any
            // other case, including a loop with no state, the engine toggles it.
            if (state && state->playing == 0) {
                engine.setRate(*sel, yemt::resolveLoopPlaybackRate(processor, *sel, 1.0));
                engine.applyTransport(*sel, yemt::TransportAction::Play);
            } else {
                engine.applyTransport(*sel, yemt::TransportAction::TogglePlay);
            }
        } else {
            const auto handles = processor.getVoiceHandles();
            std::size_t playing = 0;
            for (const auto handle : handles)
                if (const auto state = getEngineLoopState(handle); state && state->playing != 0)
                    ++playing;
            // With no selection the key acts on all loops together and stops them only if every
            // one is playing. With two of three playing, it starts the third and leaves the two
            // alone; the next press stops all three. A loop without a state counts as not playing.
            const bool allPlay = !handles.empty() && playing == handles.size();
            for (const auto handle : handles) {
                const auto state = getEngineLoopState(handle);
                if (allPlay) {
                    engine.applyTransport(handle, yemt::TransportAction::Stop);
                } else if (!state || state->playing == 0) {
                    engine.setRate(handle, yemt::resolveLoopPlaybackRate(processor, handle, 1.0));
                    engine.applyTransport(handle, yemt::TransportAction::Play);
                }
            }
        }
        return true;
    }
    if (letter >= '0' && letter <= '7') {
        // The digits split the loop's window into eighths: 0 is its start, 4 the middle (0.5) and
        // 7 is 0.875.
        const double fraction = (letter - '0') * 0.125;
        auto& engine = processor.getEngine();
        if (sel)
            engine.seekToWindowFraction(*sel, fraction);
        else
            for (const auto handle : processor.getVoiceHandles())
                engine.seekToWindowFraction(handle, fraction);
        return true;
    }
    if (letter == 'Z') {
        // A held key repeats its press. Without this test each repeat would begin the hold again
        // and it would never complete. The other hold keys have the same guard.
        if (!(holdOverlay.isActive() && holdKind == kHoldSavePreset))
            beginSavePresetHold();
        return true;
    }
    if (letter == 'C') {
        // Only the handle is remembered; no audio is copied until V is pressed.
        if (sel)
            copySourceLoopId = *sel;
        return true;
    }
    if (letter == 'V') {
        // The copy of the audio is made off the message thread, so the window
        // keeps answering; the copy is selected once it is there.
        if (copySourceLoopId)
            processor.duplicateLoopInBackground(*copySourceLoopId, [editor = juce::WeakReference<YEMTEditor>(this)](
                                                                       std::optional<yemt::VoiceHandle> copy) {
                // The window may have closed while the copy was made, and the copy may have
                // failed. In both cases there is nothing to select.
                if (editor == nullptr || !copy)
                    return;
                // The copy becomes the next source, so a further V duplicates the newest copy and
                // not the loop that C marked.
                editor->copySourceLoopId = *copy;
                editor->afterLoopCreated(*copy);
            });
        return true;
    }
    if (letter == 'N') {
        if (const auto created = processor.createNewLoop())
            afterLoopCreated(*created);
        return true;
    }
    if (letter == 'O') {
        if (!(holdOverlay.isActive() && holdKind == kHoldSaveSession))
            beginSaveSessionHold();
        return true;
    }
    if (letter == 'I') {
        if (!(holdOverlay.isActive() && holdKind == kHoldLoadSession))
            beginLoadSessionHold();
        return true;
    }
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) {
        if (!loopManager.hasSelection())
            return false;
        // The target is compared as well as the kind: a repeat for the same loop lets the hold run
        // on, while a press with another loop selected starts a new hold for that one.
        if (sel && !(holdOverlay.isActive() && holdKind == kHoldDeleteLoop && deleteTargetLoop == sel))
            beginDeleteLoopHold(*sel);
        return true;
    }
    if (letter == 'X') {
        if (!loopManager.hasSelection())
            return false;
        if (sel && !(holdOverlay.isActive() && holdKind == kHoldClearLoop && clearTargetLoop == sel))
            beginClearLoopHold(*sel);
        return true;
    }
    if (letter == 'H') {
        helpPanel.toggleHelpOverlay();
        return true;
    }
    if (letter == 'T') {
        cycleTheme();
        return true;
    }
    // W/S/Q/A with a running LFO, L, the arrows: the footer's own keys.
    return handleFooterKey(key);
}

// A key release arrives here too, so an active hold is polled at once and ends when its key goes
// up, without waiting for another poll.
bool YEMTEditor::keyStateChanged(bool)
{
    const bool overviewChanged = updateModifierOverlay();
    if (holdOverlay.isActive()) {
        pollHoldAction();
        return true;
    }
    return overviewChanged;
}

// Shared by N and V. The list is refreshed before the selection moves because the handle is newer
// than the list, and the controls are pushed last, when the new loop is the active one.
void YEMTEditor::afterLoopCreated(yemt::VoiceHandle loop)
{
    loopManager.refresh(false);
    loopManager.selectLoop(loop);
    pruneLoopControlCache();
    pushActiveLoopToProcessor();
    repaint();
}

std::optional<yemt::VoiceHandle> YEMTEditor::getCopySourceLoop() const
{
    return copySourceLoopId;
}

// ---------------------------------------------------------------------------
// Tape transport

std::vector<yemt::VoiceHandle> YEMTEditor::tapeTargets() const
{
    // The selected loop alone, or every loop if none is selected. This is what makes stop, rewind
    // and fast forward act on all loops without a selection.
    if (const auto sel = loopManager.getSelectedLoopId())
        return {*sel};
    return processor.getVoiceHandles();
}

void YEMTEditor::afterTapeAction()
{
    updateTransportButtons();
    // Only the top strip of at most 42 pixels is repainted, not the whole window.
    repaint(0, 0, getWidth(), juce::jmin(getHeight(), 42));
}

void YEMTEditor::tapePlay()
{
    const double now = clockSeconds();
    // A double press clears the stored time, so a third quick press starts afresh. Presses at
    // 10.0, 10.2 and 10.4 s count as single, double and single.
    const bool doublePress = lastTapePlaySeconds >= 0.0 && now - lastTapePlaySeconds <= kDoublePressSeconds;
    lastTapePlaySeconds = doublePress ? -1.0 : now;
    if (const auto sel = loopManager.getSelectedLoopId()) {
        playLoopWithTapeRate(*sel, doublePress);
    } else {
        for (const auto handle : processor.getVoiceHandles()) {
            const auto state = getEngineLoopState(handle);
            if (!state)
                continue;
            // With no selection, a loop already playing at normal speed and not recording has
            // nothing to change and is skipped, unless a double press asks for the reset.
            const bool plain = state->playing != 0 && state->recording == 0 && isUnitRate(state->setRate);
            if (!plain || doublePress)
                playLoopWithTapeRate(handle, doublePress);
        }
    }
    afterTapeAction();
}

// Four cases in order of priority. A recording loop stops recording, even on a double press. A
// double press otherwise resets the rate to 1 and plays. A playing loop keeps going and only has
// its rate remembered. A stopped loop starts at its remembered rate, as settled by
// resolveLoopPlaybackRate. The rate that results is remembered in each case.
void YEMTEditor::playLoopWithTapeRate(yemt::VoiceHandle loop, bool resetRate)
{
    const auto state = getEngineLoopState(loop);
    if (!state)
        return;
    auto& engine = processor.getEngine();
    const double r = getRememberedTapeRate(loop);
    double x;
    if (state->recording != 0) {
        processor.stopRecording(loop);
        x = yemt::resolveLoopPlaybackRate(processor, loop, r);
    } else if (resetRate) {
        setLoopTapeRate(loop, 1.0);
        engine.applyTransport(loop, yemt::TransportAction::Play);
        x = 1.0;
    } else if (state->playing != 0) {
        x = yemt::resolveLoopPlaybackRate(processor, loop, state->setRate);
    } else {
        x = yemt::resolveLoopPlaybackRate(processor, loop, r);
        // The rate goes into the loop's controls and also straight to the engine, both ahead of
        // Play, so that the footer and the sound agree from the start.
        setLoopTapeRate(loop, x);
        engine.setRate(loop, x);
        engine.applyTransport(loop, yemt::TransportAction::Play);
    }
    rememberTapeRate(loop, x);
}

void YEMTEditor::tapeStop()
{
    auto& engine = processor.getEngine();
    for (const auto handle : tapeTargets()) {
        const auto state = getEngineLoopState(handle);
        // Taken from the state before anything is stopped. Read later, the first press would look
        // like a second one and also jump to the window's start.
        const bool wasStopped = state && state->playing == 0 && state->recording == 0;
        if (state) {
            // Remembered before the stop, so the next play can resume at it: a loop stopped at 1.3
            // has 1.3 as its remembered rate.
            rememberTapeRate(handle, yemt::resolveLoopPlaybackRate(processor, handle, state->setRate));
            if (state->recording != 0)
                processor.stopRecording(handle);
            if (state->playing != 0)
                engine.applyTransport(handle, yemt::TransportAction::Stop);
        }
        // A second press on a stopped loop goes back to its window's start.
        if (wasStopped)
            engine.seekToWindowFraction(handle, 0.0);
    }
    afterTapeAction();
}

// Moves each target's rate one step and plays it. Forward on a loop playing at 1.0 gives 1.1, then
// 1.2; a stopped or reversed loop starts at 1.1. Rewind starts at -1.0 and goes on to -1.1. Both
// end at the limit of 4 in their direction.
void YEMTEditor::stepTapeRates(bool forward)
{
    auto& engine = processor.getEngine();
    for (const auto handle : tapeTargets()) {
        const auto state = getEngineLoopState(handle);
        if (!state)
            continue;
        const double current = state->setRate;
        double rate;
        if (forward)
            rate = state->playing != 0 && current > 0.0 ? current + 0.1 : 1.1;
        else
            rate = state->playing != 0 && current < 0.0 ? current - 0.1 : -1.0;
        rate = juce::jlimit(-kRateLimit, kRateLimit, rate);
        setLoopTapeRate(handle, rate);
        engine.applyTransport(handle, yemt::TransportAction::Play);
        tapeRates[yemt::loopIdKey(handle)] = rate;
    }
    afterTapeAction();
}

void YEMTEditor::tapeFastForward()
{
    stepTapeRates(true);
}

void YEMTEditor::tapeRewind()
{
    stepTapeRates(false);
}

// Unlike the other tape buttons, record acts on the selected loop only. With no selection no
// recording starts, and just the buttons are refreshed.
void YEMTEditor::tapeRecord()
{
    if (const auto sel = loopManager.getSelectedLoopId())
        processor.toggleRecord(*sel);
    afterTapeAction();
}

// Writes the limited rate into the loop's cached controls and hands the whole set to the
// processor. Returns false, with nothing changed, if the loop has no controls.
bool YEMTEditor::setLoopTapeRate(yemt::VoiceHandle loop, double rate)
{
    auto* entry = getLoopControlsForLoop(loop);
    if (entry == nullptr)
        return false;
    entry->playbackRate = juce::jlimit(-kRateLimit, kRateLimit, rate);
    processor.setLoopControlState(loop, toProcessorLoopControls(*entry));
    // The footer shows the selected loop, so another loop's controls must not be loaded into it
    // when all loops are stepped.
    if (loopManager.getSelectedLoopId() == loop)
        loadLoopControlsIntoView(*entry);
    return true;
}

void YEMTEditor::rememberTapeRate(yemt::VoiceHandle loop, double rate)
{
    tapeRates[yemt::loopIdKey(loop)] = juce::jlimit(-kRateLimit, kRateLimit, rate);
}

// A loop with no remembered rate plays at normal speed, 1.0.
double YEMTEditor::getRememberedTapeRate(yemt::VoiceHandle loop) const
{
    const auto it = tapeRates.find(yemt::loopIdKey(loop));
    return it == tapeRates.end() ? 1.0 : it->second;
}

// ---------------------------------------------------------------------------
// Hold-to-confirm actions

void YEMTEditor::beginHold(int kind, const juce::String& verb, const juce::String& noun, const juce::String& keyLabel)
{
    // There is one hold at a time: beginning another replaces the kind and restarts the overlay's
    // clock. Callers set or clear both loop targets first, so no target from an earlier hold is
    // left over.
    holdKind = kind;
    holdOverlay.setBounds(getHoldOverlayBounds());
    holdOverlay.begin(verb, noun, kHoldSeconds, keyLabel, clockSeconds());
    repaint();
}

void YEMTEditor::beginSavePresetHold()
{
    deleteTargetLoop.reset();
    clearTargetLoop.reset();
    beginHold(kHoldSavePreset, "saving", "presets", "z");
}

void YEMTEditor::beginDeleteLoopHold(yemt::VoiceHandle loop)
{
    // The loop is fixed when the key goes down. A change of selection during the hold doesn't
    // redirect the deletion.
    deleteTargetLoop = loop;
    clearTargetLoop.reset();
    beginHold(kHoldDeleteLoop, "deleting", "loop", "delete");
}

void YEMTEditor::beginSaveSessionHold()
{
    deleteTargetLoop.reset();
    clearTargetLoop.reset();
    beginHold(kHoldSaveSession, "saving", "session", "o");
}

void YEMTEditor::beginLoadSessionHold()
{
    deleteTargetLoop.reset();
    clearTargetLoop.reset();
    beginHold(kHoldLoadSession, "loading", "session", "i");
}

void YEMTEditor::beginClearLoopHold(yemt::VoiceHandle loop)
{
    clearTargetLoop = loop;
    deleteTargetLoop.reset();
    beginHold(kHoldClearLoop, "clearing", "loop", "x");
}

bool YEMTEditor::isKeyDownNow(int keyCode) const
{
    // When set, this function replaces the real keyboard, so a hold can be driven without a key
    // being pressed.
    if (testKeyDown)
        return testKeyDown(keyCode);
    return juce::KeyPress::isKeyCurrentlyDown(keyCode);
}

bool YEMTEditor::isHoldKeyDown() const
{
    // Letters are checked in both cases because the key code in use may be either. Delete and
    // backspace are interchangeable, as in handleKeyPress. With no hold kind the answer is false,
    // which reads as released.
    switch (holdKind) {
    case kHoldSavePreset: return isKeyDownNow('z') || isKeyDownNow('Z');
    case kHoldDeleteLoop: return isKeyDownNow(juce::KeyPress::deleteKey) || isKeyDownNow(juce::KeyPress::backspaceKey);
    case kHoldSaveSession: return isKeyDownNow('o') || isKeyDownNow('O');
    case kHoldLoadSession: return isKeyDownNow('i') || isKeyDownNow('I');
    case kHoldClearLoop: return isKeyDownNow('x') || isKeyDownNow('X');
    default: return false;
    }
}

// Advances the current hold. It must be called repeatedly while a hold is active, since the
// overlay learns the key state and the time only from here. The result is one of three: still
// holding, completed, or released early, which runs no action.
void YEMTEditor::pollHoldAction()
{
    if (!holdOverlay.isActive() || holdKind == kHoldNone)
        return;
    const int result = holdOverlay.update(isHoldKeyDown(), clockSeconds());
    if (result == HoldActionOverlay::kHolding) {
        repaintHoldOverlay();
        return;
    }
    // The hold is copied and cleared before its action runs. A poll that arrives during the
    // action, for instance while a dialog is open, then finds no hold and can't run it twice.
    const int kind = holdKind;
    const auto deleteTarget = deleteTargetLoop;
    const auto clearTarget = clearTargetLoop;
    holdKind = kHoldNone;
    deleteTargetLoop.reset();
    clearTargetLoop.reset();

    if (result == HoldActionOverlay::kCompleted) {
        switch (kind) {
        case kHoldSavePreset: {
            // A preset file that could not be written is a failure: the slot
            // keeps its old content and the error status says so.
            const bool saved = presets.saveCurrentPreset();
            showResultBurst("saving", "presets", !saved, true);
            break;
        }
        case kHoldDeleteLoop: {
            // Fails if there is no target or the processor refuses. After a success the list, the
            // cached controls and the active loop are brought up to date in that order, since the
            // deleted loop may have been the selected one.
            const bool ok = deleteTarget && processor.deleteLoop(*deleteTarget);
            if (ok) {
                loopManager.refresh(false);
                pruneLoopControlCache();
                pushActiveLoopToProcessor();
            } else {
                showStatusMessage("The loop could not be deleted", 1, 3.2);
            }
            showResultBurst("deleting", "loop", !ok, true);
            break;
        }
        case kHoldSaveSession: sessions.chooseSessionArchiveToSave(); break;
        case kHoldLoadSession: sessions.chooseSessionArchiveToLoad(); break;
        case kHoldClearLoop: {
            bool ok = false;
            if (clearTarget) {
                auto& engine = processor.getEngine();
                // Recording is stopped first, then playback, and the loop is cleared only if the
                // engine accepted both. Each && ends the chain at the first refusal, so a loop
                // that could not be stopped keeps its audio.
                const bool stopped =
                    engine.applyTransport(*clearTarget, yemt::TransportAction::StopRecording) == yemt::EngineStatus::ok
                    && engine.applyTransport(*clearTarget, yemt::TransportAction::Stop) == yemt::EngineStatus::ok;
                ok = stopped && engine.clearLoop(*clearTarget) == yemt::EngineStatus::ok;
            }
            if (ok)
                pushActiveLoopToProcessor();
            else
                showStatusMessage("The loop could not be cleared", 1, 3.2);
            showResultBurst("clearing", "loop", !ok, true);
            break;
        }
        default: break;
        }
        repaint();
        return;
    }
    repaintHoldOverlay(); // released: only the ring goes
}

void YEMTEditor::showResultBurst(const juce::String& verb, const juce::String& noun, bool failed, bool spawnParticles)
{
    // The log says what each hold, load and drop came to, as the burst shows it.
    juce::Logger::writeToLog("[editor] " + verb + " " + noun + (failed ? " failed" : " done"));
    // The bounds are set again because a result can be shown with no hold before it, or after the
    // window was resized.
    holdOverlay.setBounds(getHoldOverlayBounds());
    holdOverlay.showResult(verb, noun, failed ? 1 : 0, 0.45, spawnParticles);
    repaint();
}
