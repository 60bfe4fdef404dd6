/*
 * Carries a held key through to its action. Each begin method notes the kind and, for a loop, its
 * handle, then starts the overlay; tick polls the key through pollHoldAction, which runs the
 * action once the hold completes. Start and check both read clockSeconds, so they share one time
 * base. holdAreaShown remembers what the last overlay repaint covered, which lets a frame also
 * wipe the one before it.
 */
#include "editor/hold/HoldActions.h"

#include "editor/paint/FooterLayout.h"
#include "editor/presets/EditorPresets.h"
#include "editor/sessions/EditorSessions.h"
#include "processor/Looper.h"

namespace yemt {

namespace {

constexpr double kHoldSeconds = 1.0;

} // namespace

// Keeps references only, so all three must outlive this object.
HoldActions::HoldActions(yemt::Looper& p, EditorPresets& presetsToSave, EditorSessions& archives)
    : looper(p), presets(presetsToSave), sessions(archives)
{}

// Only stores the values; the overlay takes them at its next placement, and no repaint is asked
// for here.
void HoldActions::setEditorArea(juce::Rectangle<int> area, float scale, bool hidden)
{
    editorArea = area;
    textScale = scale;
    controlsHidden = hidden;
}

juce::Rectangle<float> HoldActions::getHoldOverlayBounds() const
{
    return footerHoldRingBounds(computeFooterColumns(editorArea).right);
}

void HoldActions::placeOverlay()
{
    holdOverlay.setScale(textScale);
    holdOverlay.setBounds(getHoldOverlayBounds());
}

bool HoldActions::isHoldingFor(Kind kind, VoiceHandle loop) const
{
    // Kinds without a loop compare clearTargetLoop too; their begin methods emptied it, and an
    // empty optional equals no handle, so they give false.
    const auto& target = kind == Kind::deleteLoop ? deleteTargetLoop : clearTargetLoop;
    return isHolding(kind) && target == loop;
}

void HoldActions::beginHold(Kind kind, const juce::String& verb, const juce::String& noun, const juce::String& keyLabel)
{
    // Replaces a hold that is still running, which then never reaches its action.
    holdKind = kind;
    holdOverlay.setBounds(getHoldOverlayBounds());
    holdOverlay.begin(verb, noun, kHoldSeconds, keyLabel, clockSeconds());
    onRepaint({});
}

void HoldActions::beginSavePresetHold()
{
    deleteTargetLoop.reset();
    clearTargetLoop.reset();
    beginHold(Kind::savePreset, "saving", "presets", "z");
}

void HoldActions::beginDeleteLoopHold(VoiceHandle loop)
{
    // The handle is fixed when the hold begins, so a change of selection meanwhile can't redirect
    // the deletion.
    deleteTargetLoop = loop;
    clearTargetLoop.reset();
    beginHold(Kind::deleteLoop, "deleting", "loop", "delete");
}

void HoldActions::beginSaveSessionHold()
{
    deleteTargetLoop.reset();
    clearTargetLoop.reset();
    beginHold(Kind::saveSession, "saving", "session", "o");
}

void HoldActions::beginLoadSessionHold()
{
    deleteTargetLoop.reset();
    clearTargetLoop.reset();
    beginHold(Kind::loadSession, "loading", "session", "i");
}

void HoldActions::beginClearLoopHold(VoiceHandle loop)
{
    clearTargetLoop = loop;
    deleteTargetLoop.reset();
    beginHold(Kind::clearLoop, "clearing", "loop", "x");
}

// Kind::none answers false, which update would take for a key let go; pollHoldAction returns
// before asking in that case.
bool HoldActions::isHoldKeyDown() const
{
    switch (holdKind) {
    case Kind::savePreset: return isKeyDown('z') || isKeyDown('Z');
    case Kind::deleteLoop: return isKeyDown(juce::KeyPress::deleteKey) || isKeyDown(juce::KeyPress::backspaceKey);
    case Kind::saveSession: return isKeyDown('o') || isKeyDown('O');
    case Kind::loadSession: return isKeyDown('i') || isKeyDown('I');
    case Kind::clearLoop: return isKeyDown('x') || isKeyDown('X');
    default: return false;
    }
}

void HoldActions::pollHoldAction()
{
    if (!holdOverlay.isActive() || holdKind == Kind::none)
        return;
    const auto result = holdOverlay.update(isHoldKeyDown(), clockSeconds());
    if (result == HoldActionOverlay::Result::holding) {
        repaintHoldOverlay();
        return;
    }
    // The hold is copied and cleared before its action runs: callbacks below then see no hold, and
    // one they begin isn't wiped afterwards.
    const auto kind = holdKind;
    const auto deleteTarget = deleteTargetLoop;
    const auto clearTarget = clearTargetLoop;
    holdKind = Kind::none;
    deleteTargetLoop.reset();
    clearTargetLoop.reset();

    if (result == HoldActionOverlay::Result::completed) {
        switch (kind) {
        case Kind::savePreset: {
            // A preset file that could not be written is a failure: the slot
            // keeps its old content and the error status says so.
            const bool saved = presets.saveCurrentPreset();
            showResultBurst("saving", "presets", !saved, true);
            break;
        }
        case Kind::deleteLoop: {
            const bool ok = deleteTarget && looper.deleteLoop(*deleteTarget);
            if (ok)
                onLoopDeleted();
            else
                onError("The loop could not be deleted", 3.2);
            showResultBurst("deleting", "loop", !ok, true);
            break;
        }
        case Kind::saveSession: sessions.chooseSessionArchiveToSave(); break;
        case Kind::loadSession: sessions.chooseSessionArchiveToLoad(); break;
        case Kind::clearLoop: {
            bool ok = false;
            if (clearTarget) {
                // Recording off first, on its own: the loop is stopped and
                // cleared only once the engine took that.
                TransportChange stopRecording;
                stopRecording.loop = *clearTarget;
                stopRecording.action = TransportAction::StopRecording;
                TransportChange stopAndClear;
                stopAndClear.loop = *clearTarget;
                stopAndClear.action = TransportAction::Stop;
                stopAndClear.clear = true;
                ok = looper.changeTransport(stopRecording) == EngineStatus::ok
                     && looper.changeTransport(stopAndClear) == EngineStatus::ok;
            }
            if (ok)
                onLoopCleared();
            else
                onError("The loop could not be cleared", 3.2);
            showResultBurst("clearing", "loop", !ok, true);
            break;
        }
        default: break;
        }
        // A finished action can change more than the ring, so the whole editor is repainted.
        onRepaint({});
        return;
    }
    repaintHoldOverlay(); // released: only the ring goes
}

void HoldActions::showResultBurst(const juce::String& verb, const juce::String& noun, bool failed, bool spawnParticles)
{
    // The log says what each hold, load and drop came to, as the burst shows it.
    juce::Logger::writeToLog("[editor] " + verb + " " + noun + (failed ? " failed" : " done"));
    // Placed first because the overlay throws its particles from the centre of its current bounds.
    holdOverlay.setBounds(getHoldOverlayBounds());
    holdOverlay.showResult(verb, noun, failed ? 1 : 0, 0.45, spawnParticles);
    onRepaint({});
}

// Polls before moving the overlay, so a burst begun by this poll already advances in the same
// tick. The overlay's own tick stands first in the || so that it runs each time.
bool HoldActions::tick()
{
    bool asked = false;
    if (holdKind != Kind::none && holdOverlay.isActive()) {
        pollHoldAction();
        asked = true;
    }
    const double now = clockSeconds();
    // The first tick has no predecessor and takes 1/60 s. A clock that went back gives 0, and a
    // stall of 2 s moves the animation by only 0.1 s, so a burst of 0.45 s isn't skipped whole.
    float dt = 1.0f / 60.0f;
    if (lastHoldTickSeconds >= 0.0)
        dt = now < lastHoldTickSeconds ? 0.0f : static_cast<float>(juce::jmin(now - lastHoldTickSeconds, 0.1));
    lastHoldTickSeconds = now;
    // The overlay moves for a hold's second and a burst's spray: only where
    // it draws is repainted, once more after it stopped to wipe its last frame.
    if (holdOverlay.tick(dt) || !holdAreaShown.isEmpty()) {
        repaintHoldOverlay();
        asked = true;
    }
    return asked;
}

void HoldActions::repaintHoldOverlay()
{
    // The same placement as paint gives it.
    placeOverlay();
    // With the controls hidden the new area is empty, so the union below is just the last frame,
    // wiped once.
    const auto area = controlsHidden ? juce::Rectangle<int>() : holdOverlay.getPaintBounds();
    const auto stale = holdAreaShown.getUnion(area).getIntersection(editorArea);
    holdAreaShown = area;
    // An empty area would mean the whole editor to onRepaint, so it must not be passed on.
    if (!stale.isEmpty())
        onRepaint(stale);
}

void HoldActions::paint(juce::Graphics& g, juce::Colour foreground, juce::Colour muted, juce::Colour accent,
                        juce::Typeface::Ptr typeface)
{
    // Placed again here, as the editor's area or scale may have changed since the last overlay
    // repaint.
    placeOverlay();
    holdOverlay.paint(g, foreground, muted, accent, std::move(typeface));
}

} // namespace yemt
