// The grid's keys: what the queued keys of one block do to the looper (the
// corner-key hold, assign mode, the menu column), and the loop creation and
// deletion the grid asks for.
//
// Audio thread only, inside the block's grid pass (GridController.h).
#include "processor/bridges/grid/GridController.h"

#include "engine/LoopEngine.h"
#include "processor/DebugSwitches.h"
#include "processor/bridges/grid/GridGeometry.h"
#include "processor/loops/LoopSlotTable.h"

#include <algorithm>
#include <cmath>

namespace yemt {

using namespace grid;

void GridController::runBlock(double now, double blockSeconds)
{
    if (!hasRuntime() && !gridFlags.any())
        return;
    if (!tryBeginAudioPass(blockSeconds))
        return;
    if (syncConnection())
        releaseAll();
    if (gridFlags.connectedAtLastBlock.load() || gridFlags.inputPending.load() || gridFlags.patternPlaying.load()
        || gridFlags.heldNotes.load()) {
        updateLoopDeleteHold(now);
        dispatchEvents();
        if (gridFlags.patternPlaying.load())
            advancePatternPlayback(passSeconds);
    }
    endAudioPass();
}

void GridController::dispatchEvents()
{
    completeLoopCreation();

    // Cleared before the take: a key queued after it sets the flag again.
    gridFlags.inputPending.store(false);
    const auto& events = inputQueue.take();
    if (inputQueue.pending())
        gridFlags.inputPending.store(true); // the grid thread held the queue: next block
    if (events.empty())
        return;
    if (isGridPatternDebugEnabled())
        logGridPatternDebug("dispatch_events count=%d", static_cast<int>(events.size()));
    const auto loops = loadLoops();
    const auto device = connection();
    auto& state = gridState;

    for (const auto& event : events) {
        if (event.kind != GridInputEvent::kKey)
            continue;
        state.updateHold(event.timeSeconds);
        if (state.cornerKey(event) != CornerOutcome::notCorner)
            continue;
        const auto lx = localColumn(event.x);
        const auto ly = localRow(event.y);
        if (const auto heldTile = state.assignModeTile()) {
            if (device.rows > 0 && event.y == static_cast<std::uint32_t>(device.rows - 1))
                handleBottomRow(event, *heldTile, loops);
            else if (event.pressed)
                pickLoopAtPosition(event, *heldTile, loops, device);
            // A release here names or picks loops and plays nothing, but a
            // keyboard note its key started before the hold turned long still
            // ends with it (only that note: a pick key that lands on the same
            // note must not cut it). The pads' releases are lost; their held
            // keys go with the next reset or mode change of the tile.
            if (!event.pressed)
                endNoteStartedByKey(event);
            continue;
        }
        if (lx != 0) {
            const auto voice = findGridTileVoice(event.tile, state.assignedLoop(event.tile), loops);
            if (!voice)
                continue;
            switch (state.mode(event.tile)) {
            case GridTileMode::isoKeyboard: handleIsoKey(event, lx, ly, *voice); break;
            case GridTileMode::slices: handleSliceKey(event, lx, ly, *voice); break;
            case GridTileMode::mixPad: handleMixPad(event, lx, ly, *voice); break;
            case GridTileMode::ratePad: handleRatePad(event, lx, ly, *voice); break;
            }
            continue;
        }
        if (event.pressed)
            handleMenuAction(event, ly, loops);
    }
}

void GridController::handleBottomRow(const GridInputEvent& event, std::uint32_t heldTile, const GridLoopList& loops)
{
    if (event.x >= kMaxLoopNumber)
        return;
    const auto loopNumber = event.x + 1;
    auto& state = gridState;
    if (!event.pressed) {
        state.releaseBottomRow(loopNumber);
        return;
    }
    const auto tileVoice = findGridTileVoice(heldTile, state.assignedLoop(heldTile), loops);
    const auto tileLoop = tileVoice ? host.loopNumberOf(*tileVoice) : std::nullopt;
    const auto existing = host.loopNumbered(static_cast<int>(loopNumber));
    if (!existing) {
        if (!host.loopsReady())
            return;
        // The buffers come from the message thread; the loop is created and
        // assigned (if the hold still stands) when they arrive. Presses for
        // other missing loops meanwhile queue behind it.
        const double engineRate = host.loopFramesPerSecond();
        const double rate = engineRate > 0.0 ? engineRate : 48000.0;
        GridCreateRequest request;
        request.loopNumber = loopNumber;
        request.tile = heldTile;
        request.timeSeconds = event.timeSeconds;
        request.frames = static_cast<std::uint32_t>(std::max(1.0, loopAllocationSeconds(kNewLoopWindowSeconds) * rate));
        loopHandoff.request(request);
        return;
    }
    const bool ownLoop = tileLoop && *tileLoop == static_cast<int>(loopNumber);
    if (state.assignFromBottomRow(heldTile, loopNumber, ownLoop, event.timeSeconds, loops.existingLoopBits()))
        host.chooseLoop(*existing);
}

void GridController::completeLoopCreation()
{
    // Buffers that find their loop made meanwhile go out again: with no room
    // for them the loop waits for the message thread.
    if (!loopHandoff.canDiscard())
        return;
    GridCreateRequest request;
    LoopSamples left;
    LoopSamples right;
    if (!loopHandoff.take(request, left, right))
        return;
    const int number = static_cast<int>(request.loopNumber);
    // Made meanwhile by other means (the editor, a script): the press
    // assigns that loop, as it would had it found it.
    auto created = host.loopNumbered(number);
    const bool make = host.loopsReady() && !created;
    if (make)
        created = host.makeLoopOnBuffers(number, left, right);
    if (!left.empty() || !right.empty())
        loopHandoff.discard(left, right); // not used: freed on the message thread
    if (!created)
        return;
    if (make)
        host.publishControlState();
    const auto loops = loadLoops();
    if (gridState.assignFromBottomRow(request.tile, request.loopNumber, false, request.timeSeconds,
                                      loops.existingLoopBits()))
        host.chooseLoop(*created);
}

void GridController::pickLoopAtPosition(const GridInputEvent& event, std::uint32_t heldTile, const GridLoopList& loops,
                                        const GridConnection& device)
{
    if (!device.connected || device.columns < 1 || device.rows < 1)
        return;
    std::array<std::uint32_t, kLoopSlotCount> matches{};
    std::size_t matchCount = 0;
    for (std::uint32_t i = 0; i < loops.count; ++i) {
        const auto& entry = loops.entries[i];
        const auto loop = engine.loopState(entry.voice);
        if (loop.status != EngineStatus::ok)
            continue;
        const auto column = static_cast<std::uint32_t>(gridColumnForPan(device.columns, loop.pan));
        const auto row = static_cast<std::uint32_t>(gridRowForVolumeDb(device.rows, loop.volumeDb));
        if (column <= event.x && event.x <= column + 1 && row <= event.y && event.y <= row + 1)
            matches[matchCount++] = entry.loopNumber;
    }
    const auto chosen = gridState.pick(heldTile, packPadKey(event.x, event.y), matchCount);
    if (!chosen)
        return;
    const auto loopNumber = matches[*chosen];
    if (gridState.assignPicked(heldTile, loopNumber, loops.existingLoopBits()))
        if (const auto voice = loops.voiceOfLoop(loopNumber))
            host.chooseLoop(*voice);
}

void GridController::handleMenuAction(const GridInputEvent& event, std::uint32_t ly, const GridLoopList& loops)
{
    auto& state = gridState;
    const auto voice = findGridTileVoice(event.tile, state.assignedLoop(event.tile), loops);
    if (ly >= 1 && ly <= 3) {
        const auto previous = state.mode(event.tile);
        if (state.setMode(event.tile, static_cast<GridTileMode>(ly)) && previous == GridTileMode::isoKeyboard) {
            releaseNotesForTile(event.tile);
            if (voice)
                bindings.eraseVoice(*voice);
        }
        return;
    }
    if (!voice)
        return;
    if (ly == 4 || ly == 5) {
        handlePatternMenu(event, ly);
        return;
    }
    if (ly != 6 && ly != 7)
        return;
    if (isGridPatternDebugEnabled())
        logGridPatternDebug("menu %s tile=%u t=%.6f", ly == 6 ? "toggle_record" : "toggle_play",
                            static_cast<unsigned>(event.tile), event.timeSeconds);
    if (ly == 6)
        host.toggleRecord(*voice);
    else
        engine.applyTransport(*voice, TransportAction::TogglePlay);
}

void GridController::updateLoopDeleteHold(double now)
{
    auto& state = gridState;
    const auto loopNumber = state.takeDueDelete(now);
    if (!loopNumber)
        return;
    if (const auto voice = host.loopNumbered(static_cast<int>(*loopNumber)))
        host.deleteLoop(*voice);
    state.clearDeleteLatch();
}

void GridController::releaseNotesForTile(std::uint32_t tile)
{
    heldNoteMap.releaseWhere([tile](std::uint64_t key, VoiceHandle) { return (key >> 8) == tile; },
                             [this](std::uint8_t note, VoiceHandle voice) { engine.noteOff(voice, note); });
    updateHeldNotesFlag();
}

void GridController::releaseAll()
{
    heldNoteMap.releaseWhere([](std::uint64_t, VoiceHandle) { return true; },
                             [this](std::uint8_t note, VoiceHandle voice) { engine.noteOff(voice, note); });
    updateHeldNotesFlag();
    clearEnvelopeBindings();
}

} // namespace yemt
