#include "processor/bridges/grid/GridController.h"

#include "engine/LoopEngine.h"
#include "grid/MonomeRuntime.h"
#include "processor/DebugSwitches.h"
#include "processor/bridges/grid/GridLedRenderer.h"

#include <algorithm>
#include <vector>

namespace yemt {

GridController::GridController(LoopEngine& loopEngine, GridHost& looper) : engine(loopEngine), host(looper)
{
    // Read here, once, so the audio thread never reads the environment, and
    // the trace's ring is made before a grid line can be written.
    prepareGridPatternDebug();
}

GridController::~GridController()
{
    stopTimer();
    stopRuntime();
    drainGridPatternDebug();
}

void GridController::stopRuntime()
{
    // Joins the controller thread first: its key callback reads `runtime`,
    // which reset() clears before the runtime's destructor would join it.
    if (runtime != nullptr)
        runtime->stop();
    runtime.reset();
}

void GridController::makeRuntime(int serialOscPort)
{
    MonomeRuntime::Options options;
    options.serialOscPort = serialOscPort;
    runtime = std::make_unique<MonomeRuntime>(
        [this](unsigned x, unsigned y, bool down) { queueKey(x, y, down); },
        [this](int columns, int rows, std::vector<float>& levels) { renderLeds(columns, rows, levels); }, options);
}

namespace {

// The engine's answers, and each tile's pattern flags from the pattern store.
class ControllerLedSource : public grid::EngineLedSource {
public:
    ControllerLedSource(const LoopEngine& engine, const grid::GridPatternStore& store)
        : grid::EngineLedSource(engine), patterns(store)
    {}
    grid::GridPatternStatus patternStatus(std::uint32_t tile) const override { return patterns.status(tile); }

private:
    const grid::GridPatternStore& patterns;
};

} // namespace

void GridController::renderLeds(int columns, int rows, std::vector<float>& levels)
{
    const ControllerLedSource source(engine, patternStore);
    grid::renderGridLeds(columns, rows, levels, juce::Time::getMillisecondCounterHiRes() / 1000.0, gridState,
                         publishedLoops.load(), bindings, source);
}

void GridController::ensureStarted()
{
    if (runtime == nullptr)
        makeRuntime(SerialOscGridRuntime::defaultDaemonPort);
    runtime->start();
    if (!isTimerRunning())
        startTimer(20);
}

void GridController::restartWithSerialOscPort(int port)
{
    stopRuntime(); // releases the process-wide ownership first
    makeRuntime(port);
    runtime->start();
}

GridConnection GridController::connection() const
{
    GridConnection result;
    if (runtime != nullptr) {
        const auto state = runtime->getStatus();
        result.connected = state.connected;
        result.columns = state.cols;
        result.rows = state.rows;
    }
    return result;
}

void GridController::queueKey(unsigned x, unsigned y, bool down)
{
    grid::GridInputEvent event;
    event.x = x;
    event.y = y;
    event.pressed = down;
    event.timeSeconds = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    if (runtime != nullptr)
        event.tile = grid::tileForKey(x, y, runtime->getDeviceSnapshot().cols);
    if (isGridPatternDebugEnabled())
        logGridPatternDebug("queue_input pressed=%d x=%u y=%u tile=%u t=%.6f", down ? 1 : 0, x, y,
                            static_cast<unsigned>(event.tile), event.timeSeconds);
    if (inputQueue.push(event))
        gridFlags.inputPending.store(true);
}

void GridController::publishLoops(const grid::GridLoopList& list)
{
    // Published first: an assignment restored meanwhile is checked against
    // the list under the grid state's lock, so the prune after it catches a
    // loop that list still had.
    publishedLoops.publish(list);
    gridState.pruneAssignments(list.existingLoopBits());
}

bool GridController::syncConnection()
{
    const auto now = connection();
    const bool wasConnected = gridFlags.connectedAtLastBlock.load();
    bool release = false;
    if (now.connected)
        release = !wasConnected || now.columns != lastColumns || now.rows != lastRows;
    else
        release = wasConnected;
    if (release) {
        gridState.resetHold();
        resetTileModulations();
    }
    if (!hasRuntime())
        gridState.resetHold();
    gridFlags.connectedAtLastBlock.store(now.connected);
    lastColumns = now.connected ? now.columns : 0;
    lastRows = now.connected ? now.rows : 0;
    return release;
}

bool GridController::tryBeginAudioPass(double blockSeconds)
{
    auto& stateLock = gridState.sharedLock();
    auto& patternLock = patternStore.sharedLock();
    if (stateLock.tryEnter()) {
        if (patternLock.tryEnter()) {
            passSeconds = skippedSeconds + blockSeconds;
            skippedSeconds = 0.0;
            return true;
        }
        stateLock.exit();
    }
    skippedSeconds += blockSeconds;
    return false;
}

void GridController::endAudioPass()
{
    patternStore.sharedLock().exit();
    gridState.sharedLock().exit();
}

void GridController::resetTileModulations()
{
    const auto loops = publishedLoops.load();
    const auto running = gridState.editPads([](const grid::GridPadKeys& pads) { return pads.sweepTable(); });
    gridState.resetTileModes();
    for (std::uint32_t tile = 0; tile < running.size(); ++tile) {
        if (running[tile] == 0)
            continue;
        const auto voice = grid::findGridTileVoice(tile, gridState.assignedLoop(tile), loops);
        if (!voice)
            continue;
        GridModulationEvent stop;
        stop.voice = *voice;
        if ((running[tile] & grid::panSweep) != 0)
            stop.panSweep = GridSweep{};
        if ((running[tile] & grid::volumeSweep) != 0)
            stop.volumeSweep = GridSweep{};
        if ((running[tile] & grid::rateSweep) != 0)
            stop.rateSweep = GridSweep{};
        modulationQueue.push(stop);
    }
}

GridStatus GridController::status() const
{
    GridStatus result;
    result.text = "monome: disconnected";
    if (runtime == nullptr)
        return result;
    // Connected and the size as the audio thread reads them (the packed
    // status word), not as the device snapshot says: the grid thread writes
    // the snapshot first, and a key queued in that moment by someone who saw
    // the snapshot connected would be taken by a block that still saw the
    // grid away, then lost when the next block saw it arrive (the arrival
    // ends any hold). The names come from the snapshot, always the newer.
    const auto word = runtime->getStatus();
    if (word.connected) {
        const auto device = runtime->getDeviceSnapshot();
        result.connected = true;
        result.columns = word.cols;
        result.rows = word.rows;
        result.text = "monome " + juce::String(word.cols) + "x" + juce::String(word.rows);
        if (!device.type.empty())
            result.text << " | " << juce::String(device.type);
        if (!device.id.empty())
            result.text << " | serial=" << juce::String(device.id);
    } else if (!word.available) {
        // start() ran (the processor always starts the runtime it makes), so
        // no ownership means another processor holds the grid.
        result.text = "monome: owned by another instance";
    }
    return result;
}

void GridController::applyAction(VoiceHandle voice, const grid::GridAction& action)
{
    switch (static_cast<grid::GridEventType>(action.type)) {
    case grid::GridEventType::noteOn: engine.noteOn(voice, action.midiNote, 100); break;
    case grid::GridEventType::noteOff: engine.noteOff(voice, action.midiNote); break;
    case grid::GridEventType::sliceCut: engine.seekToContentFraction(voice, action.normalizedA); break;
    case grid::GridEventType::sliceSetSpan:
        engine.setLoopWindowInContent(voice, std::min(action.normalizedA, action.normalizedB),
                                      std::max(action.normalizedA, action.normalizedB));
        break;
    default: break;
    }
}

void GridController::releaseNotesForVoice(VoiceHandle id)
{
    heldNoteMap.releaseWhere([id](std::uint64_t, VoiceHandle voice) { return voice == id; },
                             [this](std::uint8_t note, VoiceHandle voice) { engine.noteOff(voice, note); });
    updateHeldNotesFlag();
}

} // namespace yemt
