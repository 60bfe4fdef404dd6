#pragma once
// Looper: the one way the editor acts on the looper and reads what it draws.
// The processor implements it; the editor's parts are handed this, never the
// processor, so what a musician's action may do to the looper is written here
// and nowhere else.
//
// Which way a change travels
// * Every change of values (a loop's controls, the globals, the active loop)
//   and every transport and record command (play, stop, jump, rate, clear,
//   record) goes into one queue, the control exchange's. The audio thread
//   takes it at one point, at the start of its next block, in this order: the
//   values first, brought into force by the block's control phase, then the
//   commands in the order they were made. So a value set before a key press
//   is in force when the key's command runs, and what is queued together
//   lands in one block.
// * A command's caller waits for its outcome (at most a block); a value's
//   caller does not. A queued value shows in the published snapshot once
//   getPublishedControlSequence() reaches the number
//   getLastQueuedControlSequence() gave right after it was queued.
// * While no block renders, a command's caller takes the queue itself in the
//   same order, keeping the callback out (values queued with no command
//   waiting are left to the next block). The engine is never changed from
//   the caller's thread while the callback runs.
// * Not through it, on purpose: the live-coding host (inside the processor)
//   calls the engine on the interpreter's behalf at once, so that a script's
//   several plays in one chunk start in one block and return their results
//   together; the grid bridge runs on the audio thread inside the block, so
//   its changes are that block's own.
// * Loop operations (make, duplicate, delete, import, load, save, presets)
//   change the set of loops or their buffers: message thread, and they hold
//   processing suspended themselves or say so.
// * Reads never wait: the engine's published loop states and heads, the
//   published control snapshot, the loop order.
//
// Threads: each group below names the threads that may call it.

#include "engine/EngineTypes.h"
#include "processor/control/ControlState.h"
#include "processor/control/LoopParameters.h"
#include "processor/exchange/ControlExchange.h"
#include "processor/loops/LoopRegistry.h"
#include "processor/loops/LoopSamples.h"
#include "processor/overview/WaveformOverview.h"
#include "processor/recording/TransportChange.h"
#include "processor/state/StateChunkReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace yemt {

struct GridStatus; // processor/bridges/grid/GridController.h

// A preset's loop: its buffer's length and its values.
struct PresetLoop {
    double allocationSeconds = 0.0;
    LoopControlValues values;
};

// How a preset's report begins when the preset was refused whole.
constexpr const char* kPresetRefusedPrefix = "The preset was not applied; the loops are as they were.";

// The outcome of an audio import made in the background.
struct AudioImportOutcome {
    bool ok = false;
    VoiceHandle handle = VoiceHandle::invalid(); // the loop's, new when it was recreated
    juce::String error;
};

class Looper {
public:
    virtual ~Looper() = default;

    // ---- what the editor draws (any thread; never waits) ----
    // The loops in loop-number order.
    virtual std::vector<VoiceHandle> getVoiceHandles() const = 0;
    virtual VoiceHandleList loadVoiceHandles() const = 0;
    // The engine's published state and heads of a loop (status not ok for a
    // loop it does not know).
    virtual LoopState getLoopState(VoiceHandle loop) const = 0;
    virtual HeadSnapshotList getHeadSnapshots(VoiceHandle loop) const = 0;
    virtual LoopWindowResult getLoopWindowSeconds(VoiceHandle loop) const = 0;
    // The rate the engine runs its loops at.
    virtual double getEngineSampleRate() const = 0;
    // The rate of the audio device, 0 before it runs.
    virtual double getHostSampleRate() const = 0;
    virtual double getLoadPercentage() const = 0;
    virtual bool isEngineReady() const = 0;
    // The loop's stored parameters, as last applied (lock-free).
    virtual std::optional<LoopParameters> getLoopParameters(VoiceHandle loop) const = 0;
    virtual bool isLoopRecordArmedPublished(VoiceHandle loop) const = 0;
    virtual GridStatus getGridStatus() const = 0;
    // The published control snapshot.
    virtual ActiveLoop getPublishedActiveLoop() const = 0;
    virtual ControlBlock getPublishedGlobalControls() const = 0;
    virtual std::optional<LoopControlState> getPublishedLoopControlState(VoiceHandle loop) const = 0;
    // read(state) on the loop's published state where it lies (null when the
    // loop has none), instead of a copy; read keeps no pointer.
    virtual void readPublishedLoopControlState(VoiceHandle loop,
                                               const std::function<void(const LoopControlState*)>& read) const = 0;
    // The loop's state queued and not yet taken by the audio thread, if any.
    virtual std::optional<LoopControlState> getQueuedLoopControlState(VoiceHandle loop) const = 0;
    virtual std::uint64_t getLastQueuedControlSequence() const = 0;
    virtual std::uint64_t getPublishedControlSequence() const = 0;
    virtual GlobalSettings getGlobalSettings() const = 0;

    // ---- what the editor draws from the loops' records (message thread,
    // where the set of loops changes only with processing suspended) ----
    virtual std::optional<int> getLoopNumber(VoiceHandle loop) const = 0;
    virtual std::optional<int> getInputSlotLoopNumber(VoiceHandle loop, int slot) const = 0;
    // The most frames all loops together may have in a saved state.
    virtual juce::int64 savableSessionFrames() const = 0;
    virtual std::optional<WaveformOverview> getOverview(VoiceHandle loop) const = 0;

    // ---- transport and record (message thread; the one queue, waited on) ----
    // Each call waits for the audio thread's next block (it takes the queue
    // at its start, after the values queued before the call), so what one
    // key changes on several loops goes in one call and lands in one block.
    // Each change in turn; false when the engine refused a part of one (its
    // status says which).
    virtual bool changeTransport(std::vector<TransportChange>& changes) = 0;
    EngineStatus changeTransport(const TransportChange& change)
    {
        std::vector<TransportChange> one{change};
        changeTransport(one);
        return one.front().status;
    }
    virtual bool toggleRecord(VoiceHandle loop) = 0;
    virtual bool stopRecording(VoiceHandle loop) = 0;
    // Recording off without the take's end being worked on (a loaded loop).
    virtual bool forceRecordOff(VoiceHandle loop) = 0;

    // ---- values (any thread; the one queue, no wait) ----
    virtual void setActiveLoop(ActiveLoop loop) = 0;
    virtual void setGlobalControlState(const ControlBlock& block) = 0;
    virtual void setLoopControlState(VoiceHandle loop, const LoopControlState& state) = 0;
    // The queued changes taken and published now, on the calling thread
    // (message thread, after a preset or a load).
    virtual void drainAndPublishControlState() = 0;
    // The active loop's pan and volume as the host's parameters, and the
    // host's gestures around a drag (message thread).
    virtual void setPanAndVolumeParameters(double pan, double volumeDb) = 0;
    virtual void announceParameterValue(std::uint8_t index, double value) = 0;
    virtual void beginParameterGesture(std::uint8_t index) = 0;
    virtual void endParameterGesture(std::uint8_t index) = 0;
    virtual void beginPanVolumeGesture() = 0;
    virtual void endPanVolumeGesture() = 0;
    // The loop the waveform overview follows, and its rebuild (message thread).
    virtual void selectOverviewLoop(std::optional<VoiceHandle> loop) = 0;
    virtual void updateOverview() = 0;

    // ---- loops (message thread) ----
    // These hold processing suspended themselves.
    virtual std::optional<VoiceHandle> createNewLoop() = 0;
    // The copy of the audio is made on a thread of its own; `done` gets the
    // copy (empty when it failed, with the reason when there is one) on the
    // message thread. False (nothing started, the reason in `why` when there
    // is one) while one runs, for no such loop, or when a save could not
    // carry the copy.
    using DuplicateDone = std::function<void(std::optional<VoiceHandle>, const juce::String& why)>;
    virtual bool duplicateLoopInBackground(VoiceHandle source, DuplicateDone done, juce::String* why = nullptr) = 0;
    virtual bool deleteLoop(VoiceHandle loop) = 0;
    virtual bool replaceLoopsFromPreset(const std::vector<PresetLoop>& presetLoops, juce::String* report) = 0;
    // The header is read here, the audio decoded on a thread of its own;
    // `done` gets the outcome on the message thread.
    virtual bool importAudioFileInBackground(const juce::File& file, VoiceHandle target,
                                             const LoopControlState& controls,
                                             std::function<void(const AudioImportOutcome&)> done,
                                             juce::String* error) = 0;
    virtual std::optional<VoiceHandle> runPendingFirstRunImport() = 0;
    virtual bool runPendingStartupRestore() = 0;
    // Whether the editor's start-up preset is still to be applied (asked once).
    virtual bool consumeStartupPresetAutoApply() = 0;

    // A loaded session's loops (message thread). The audio callback outputs
    // silence while processing is suspended; the calls between suspending and
    // resuming change the loops with no block rendering, which is why they
    // may reach the engine directly.
    virtual void suspendProcessing(bool shouldBeSuspended) = 0;
    virtual void removeAllLoops() = 0;
    virtual std::optional<VoiceHandle> createLoopOnBuffers(LoopSamples&& left, LoopSamples&& right,
                                                           const LoopSnapshotImport& layout,
                                                           std::optional<int> loopNumber, juce::String* status) = 0;
    virtual bool applyLoopControlsToEngine(VoiceHandle loop, const LoopControlValues& values, WindowChange window,
                                           bool applyAll, juce::String* status) = 0;
    virtual void sortLoopRecords() = 0;
    virtual void reapplyLoopRouting() = 0;

    // A session saved (message thread): the loop's buffer (null when it has
    // none), and its audio as it stands at one block boundary.
    virtual const LoopSamples* getLoopBuffer(VoiceHandle loop, int channel) const = 0;
    virtual bool copyLoopAtBlockBoundary(VoiceHandle loop, double* left, double* right, std::uint64_t capacityFrames,
                                         StateLoopHeader& header) = 0;
    // The grid's patterns and tile assignments as a session stores them.
    virtual juce::var gridPatternsToVar() const = 0;
    virtual juce::var monomeLoopAssignmentsToVar() const = 0;
    virtual void setGridPatternsFromVar(const juce::var& value) = 0;
    virtual void setMonomeLoopAssignmentsFromVar(const juce::var& value) = 0;

    // ---- the program around it (message thread) ----
    virtual juce::AudioProcessor::WrapperType getWrapperType() const = 0;
    virtual bool isVovaRuntimeAllowed() const = 0;
    virtual juce::String getRuntimeWebUiUrl() = 0;
};

// The loop's rate as the editor shows it: published control state, stored
// parameters, the engine's active rate, else the fallback; limited to -4..4.
double resolveLoopPlaybackRate(const Looper& looper, VoiceHandle id, double fallback);

// The loop's state as the engine publishes it, or nothing for a loop the
// engine does not know (deleted meanwhile, not yet made).
inline std::optional<LoopState> knownLoopState(const Looper& looper, VoiceHandle id)
{
    const auto state = looper.getLoopState(id);
    if (state.status != EngineStatus::ok)
        return std::nullopt;
    return state;
}

} // namespace yemt

// "vst", "vst3", "au", "auv3", "aax", "standalone", "unity", "lv2", else "undefined".
juce::String wrapperTypeNameOf(juce::AudioProcessor::WrapperType type);
