// The processor's grid keys: what the queued keys of one block do to the
// looper (the corner-key hold, assign mode, the menu column), and the loop
// creation and deletion the grid asks for.
//
// Audio thread only. The grid state's and the pattern store's spin locks are
// taken without waiting at the start of a block's grid pass and held through
// it (engine calls included: no other thread waits on the audio thread while
// holding them); while another thread holds one, the pass moves to the next
// block, the keys staying queued and the patterns catching up the time then.
// Loop buffers never come from the
// heap here: a new loop's buffers are made on the message thread and handed
// in a block or two later (GridLoopHandoff); a deleted loop's go out the same
// way.
#include "processor/YEMTProcessor.h"

#include "processor/DebugSwitches.h"

#include <cmath>

using namespace yemt::grid;

void YEMTProcessor::chooseGridLoop(yemt::VoiceHandle voice)
{
    setActiveLoop(ActiveLoop{voice, true});
    selectOverviewLoop(voice);
}

void YEMTProcessor::runGridBlock(double now, double blockSeconds)
{
    const auto& gridFlags = grid.flags();
    if (!grid.hasRuntime() && !gridFlags.any())
        return;
    if (!grid.tryBeginAudioPass(blockSeconds))
        return;
    if (grid.syncConnection())
        releaseGrid();
    if (gridFlags.connectedAtLastBlock.load() || gridFlags.inputPending.load() || gridFlags.patternPlaying.load()
        || gridFlags.heldNotes.load()) {
        updateGridLoopDeleteHold(now);
        dispatchGridEvents();
        if (gridFlags.patternPlaying.load())
            advanceGridPatternPlayback(grid.audioPassSeconds());
    }
    grid.endAudioPass();
}

void YEMTProcessor::dispatchGridEvents()
{
    yemt::assertAudioThread(audioCallback);
    completeGridLoopCreation();

    // Cleared before the take: a key queued after it sets the flag again.
    grid.flags().inputPending.store(false);
    const auto& events = grid.input().take();
    if (grid.input().pending())
        grid.flags().inputPending.store(true); // the grid thread held the queue: next block
    if (events.empty())
        return;
    if (isGridPatternDebugEnabled())
        yemt::logGridPatternDebug("dispatch_events count=%d", static_cast<int>(events.size()));
    const auto loops = grid.loadLoops();
    const auto connection = grid.connection();
    auto& state = grid.state();

    for (const auto& event : events) {
        if (event.kind != GridInputEvent::kKey)
            continue;
        state.updateHold(event.timeSeconds);
        if (state.cornerKey(event) != CornerOutcome::notCorner)
            continue;
        const auto lx = localColumn(event.x);
        const auto ly = localRow(event.y);
        if (const auto heldTile = state.assignModeTile()) {
            if (connection.rows > 0 && event.y == static_cast<std::uint32_t>(connection.rows - 1))
                handleGridBottomRow(event, *heldTile, loops);
            else if (event.pressed)
                pickGridLoopAtPosition(event, *heldTile, loops, connection);
            // A release here names or picks loops and plays nothing, but a
            // keyboard note its key started before the hold turned long still
            // ends with it (only that note: a pick key that lands on the same
            // note must not cut it). The pads' releases are lost; their held
            // keys go with the next reset or mode change of the tile.
            if (!event.pressed)
                endGridNoteStartedByKey(event);
            continue;
        }
        if (lx != 0) {
            const auto voice = findGridTileVoice(event.tile, state.assignedLoop(event.tile), loops);
            if (!voice)
                continue;
            switch (state.mode(event.tile)) {
            case GridTileMode::isoKeyboard: handleGridIsoKey(event, lx, ly, *voice); break;
            case GridTileMode::slices: handleGridSliceKey(event, lx, ly, *voice); break;
            case GridTileMode::mixPad: handleGridMixPad(event, lx, ly, *voice); break;
            case GridTileMode::ratePad: handleGridRatePad(event, lx, ly, *voice); break;
            }
            continue;
        }
        if (event.pressed)
            handleGridMenuAction(event, ly, loops);
    }
}

void YEMTProcessor::handleGridBottomRow(const GridInputEvent& event, std::uint32_t heldTile, const GridLoopList& loops)
{
    if (event.x >= kMaxLoopNumber)
        return;
    const auto loopNumber = event.x + 1;
    auto& state = grid.state();
    if (!event.pressed) {
        state.releaseBottomRow(loopNumber);
        return;
    }
    const auto tileVoice = findGridTileVoice(heldTile, state.assignedLoop(heldTile), loops);
    const auto tileLoop = tileVoice ? lookupLoopNumber(*tileVoice) : std::nullopt;
    const auto existing = findLoopIdByNumber(static_cast<int>(loopNumber));
    if (!existing) {
        if (!engineReady)
            return;
        // The buffers come from the message thread; the loop is created and
        // assigned (if the hold still stands) when they arrive. Presses for
        // other missing loops meanwhile queue behind it.
        const double rate = engineSampleRate > 0.0 ? engineSampleRate : 48000.0;
        GridCreateRequest request;
        request.loopNumber = loopNumber;
        request.tile = heldTile;
        request.timeSeconds = event.timeSeconds;
        request.frames =
            static_cast<std::uint32_t>(std::max(1.0, yemt::loopAllocationSeconds(yemt::kNewLoopWindowSeconds) * rate));
        grid.handoff().request(request);
        return;
    }
    const bool ownLoop = tileLoop && *tileLoop == static_cast<int>(loopNumber);
    if (state.assignFromBottomRow(heldTile, loopNumber, ownLoop, event.timeSeconds, loops.existingLoopBits()))
        chooseGridLoop(*existing);
}

void YEMTProcessor::completeGridLoopCreation()
{
    // Buffers that find their loop made meanwhile go out again: with no room
    // for them the loop waits for the message thread.
    if (!grid.handoff().canDiscard())
        return;
    GridCreateRequest request;
    yemt::LoopSamples left;
    yemt::LoopSamples right;
    if (!grid.handoff().take(request, left, right))
        return;
    const int number = static_cast<int>(request.loopNumber);
    // Made meanwhile by other means (the editor, a script): the press
    // assigns that loop, as it would had it found it.
    auto created = findLoopIdByNumber(number);
    const bool make = engineReady && !created;
    if (make)
        created = installNewLoop(number, std::move(left), std::move(right), nullptr, yemt::kNewLoopWindowSeconds,
                                 yemt::kNewLoopWindowStartSeconds);
    if (!left.empty() || !right.empty())
        grid.handoff().discard(left, right); // not used: freed on the message thread
    if (!created)
        return;
    if (make)
        drainAndPublishControlState();
    const auto loops = grid.loadLoops();
    if (grid.state().assignFromBottomRow(request.tile, request.loopNumber, false, request.timeSeconds,
                                         loops.existingLoopBits()))
        chooseGridLoop(*created);
}

void YEMTProcessor::pickGridLoopAtPosition(const GridInputEvent& event, std::uint32_t heldTile,
                                           const GridLoopList& loops, const yemt::GridConnection& connection)
{
    if (!connection.connected || connection.columns < 1 || connection.rows < 1)
        return;
    std::array<std::uint32_t, yemt::kLoopSlotCount> matches{};
    std::size_t matchCount = 0;
    for (std::uint32_t i = 0; i < loops.count; ++i) {
        const auto& entry = loops.entries[i];
        const auto loop = engine.loopState(entry.voice);
        if (loop.status != yemt::EngineStatus::ok)
            continue;
        const auto column = static_cast<std::uint32_t>(gridColumnForPan(connection.columns, loop.pan));
        const auto row = static_cast<std::uint32_t>(gridRowForVolumeDb(connection.rows, loop.volumeDb));
        if (column <= event.x && event.x <= column + 1 && row <= event.y && event.y <= row + 1)
            matches[matchCount++] = entry.loopNumber;
    }
    const auto chosen = grid.state().pick(heldTile, packPadKey(event.x, event.y), matchCount);
    if (!chosen)
        return;
    const auto loopNumber = matches[*chosen];
    if (grid.state().assignPicked(heldTile, loopNumber, loops.existingLoopBits()))
        if (const auto voice = loops.voiceOfLoop(loopNumber))
            chooseGridLoop(*voice);
}

void YEMTProcessor::handleGridMenuAction(const GridInputEvent& event, std::uint32_t ly, const GridLoopList& loops)
{
    auto& state = grid.state();
    const auto voice = findGridTileVoice(event.tile, state.assignedLoop(event.tile), loops);
    if (ly >= 1 && ly <= 3) {
        const auto previous = state.mode(event.tile);
        if (state.setMode(event.tile, static_cast<GridTileMode>(ly)) && previous == GridTileMode::isoKeyboard) {
            releaseGridNotesForTile(event.tile);
            if (voice)
                eraseMonomeEnvelopeBindingsForVoice(yemt::loopIdKey(*voice));
        }
        return;
    }
    if (!voice)
        return;
    if (ly == 4 || ly == 5) {
        handleGridPatternMenu(event, ly);
        return;
    }
    if (ly != 6 && ly != 7)
        return;
    if (isGridPatternDebugEnabled())
        yemt::logGridPatternDebug("menu %s tile=%u t=%.6f", ly == 6 ? "toggle_record" : "toggle_play",
                                  static_cast<unsigned>(event.tile), event.timeSeconds);
    if (ly == 6)
        toggleRecord(*voice);
    else
        engine.applyTransport(*voice, yemt::TransportAction::TogglePlay);
}

void YEMTProcessor::updateGridLoopDeleteHold(double now)
{
    auto& state = grid.state();
    const auto loopNumber = state.takeDueDelete(now);
    if (!loopNumber)
        return;
    if (const auto voice = findLoopIdByNumber(static_cast<int>(*loopNumber)))
        deleteLoopFromGrid(*voice);
    state.clearDeleteLatch();
}

bool YEMTProcessor::deleteLoopFromGrid(yemt::VoiceHandle voice)
{
    yemt::assertAudioThread(audioCallback);
    if (!engineReady || findLoopRecord(voice) == nullptr)
        return false;
    // The buffers must leave to be freed on the message thread: while it has
    // not emptied the trash, the loop stays (the key is held again later).
    if (!grid.handoff().canDiscard())
        return false;
    releaseGridNotesForVoice(voice);
    const bool released = engine.releaseLoop(voice) == yemt::EngineStatus::ok;
    if (released) {
        forgetLoopState(voice);
        removeLoopControlState(voice);
        // The buffers leave to be freed on the message thread; erasing the
        // record then frees nothing here.
        if (auto* record = registry.findMutable(voice))
            grid.handoff().discard(record->left, record->right);
        eraseLoopRecord(voice);
        reapplyLoopRouting();
    }
    drainAndPublishControlState();
    return released;
}

void YEMTProcessor::releaseGridNotesForTile(std::uint32_t tile)
{
    grid.heldNotes().releaseWhere([tile](std::uint64_t key, yemt::VoiceHandle) { return (key >> 8) == tile; },
                                  [this](std::uint8_t note, yemt::VoiceHandle voice) { engine.noteOff(voice, note); });
    updateGridHeldNotesFlag();
}

void YEMTProcessor::releaseGrid()
{
    grid.heldNotes().releaseWhere([](std::uint64_t, yemt::VoiceHandle) { return true; },
                                  [this](std::uint8_t note, yemt::VoiceHandle voice) { engine.noteOff(voice, note); });
    updateGridHeldNotesFlag();
    clearMonomeEnvelopeBindings();
}
