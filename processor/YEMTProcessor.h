#pragma once
// YEMTProcessor: the looper's plug-in processor, run by JUCE's stand-alone wrapper.
//
// It owns the engine and the parts that share out the work, each with its own
// thread rules written at its top:
// * loops/      the loop registry: records, loop numbers, buffers, stored parameters;
// * recording/  the record controller: arms, threshold, chain, take truncation;
// * control/    the table of parameters, the control state and its value
//               ranges, the global settings, the host parameters;
// * modulation/ the LFOs and the grid's sweeps, once a block;
// * exchange/   control changes in, the audio side's control state, snapshots
//               out; applying loop parameters to the engine;
// * bridges/    the host transport, the grid controller (bridges/grid, which
//               reaches the looper through its GridHost), the live-coding runtime.
// The processor keeps the calls other subsystems make and delegates; the loop
// operations that span parts (create, duplicate, delete, import, bring-up) and
// the audio callback live here.
// Its own members are defined in the YEMTProcessor*.cpp files beside this
// header, one concern each: the parts' folders never reach back up to it, and
// the member files call one way: YEMTProcessor.cpp holds the lookups the
// others build on and calls none of them; YEMTProcessorLifetime.cpp (making
// and ending a processor) and the audio callback stand on top.
//
// Threads
// -------
// * Message thread: construction, destruction, prepareToPlay, releaseResources,
//   createEditor, the wrapper policies, parameter setters and gestures, and the
//   loop operations (which run while processing is suspended).
// * Audio thread: processBlock. It owns the working control state and is the
//   only thread that touches it, except a message-thread operation that holds
//   processing suspended. It never allocates, waits on a mutex or does I/O.
// * Any thread: the queue operations (setActiveLoop, setLoopControlState...), the
//   snapshot readers and getVoiceHandles.

#include "engine/LoopEngine.h"
#include "processor/Looper.h"
#include "processor/PluginProcessShare.h"
#include "processor/ThreadRules.h"
#include "processor/bridges/HostTransportFollower.h"
#include "processor/bridges/RuntimeHostBridge.h"
#include "processor/bridges/RuntimeLooper.h"
#include "processor/bridges/grid/GridController.h"
#include "processor/control/ControlState.h"
#include "processor/control/GlobalSettingsStore.h"
#include "processor/control/HostParameterBank.h"
#include "processor/control/LoopParameters.h"
#include "processor/exchange/ControlExchange.h"
#include "processor/exchange/ControlSnapshot.h"
#include "processor/exchange/LoopParameterApplier.h"
#include "processor/loops/BackgroundHandover.h"
#include "processor/loops/CopiesInFlight.h"
#include "processor/loops/LoopBufferReaper.h"
#include "processor/loops/LoopRegistry.h"
#include "processor/loops/LoopSampleRate.h"
#include "processor/loops/LoopSlotTable.h"
#include "processor/midi/DeviceMidiQueue.h"
#include "processor/midi/MidiInput.h"
#include "processor/modulation/Modulation.h"
#include "processor/overview/WaveformOverview.h"
#include "processor/recording/RecordController.h"
#include "processor/state/StartupState.h"
#include "processor/state/StateChunk.h"
#include "processor/state/StateFingerprint.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace yemt::test {
struct ProcessorProbe;
}

// JUCE deletes the processor with a plain delete, so the alignment comes from the
// type: new and delete then agree on the aligned form.
class alignas(64) YEMTProcessor : public juce::AudioProcessor,
                                  private yemt::ModulationHost,
                                  private yemt::MidiInput::ControlSink,
                                  public yemt::RuntimeLooper {
public:
    using LfoState = yemt::LfoState;
    using LoopControlValues = yemt::LoopControlValues;
    using LoopControlState = yemt::LoopControlState;
    using ControlBlock = yemt::ControlBlock;
    using GlobalSettings = yemt::GlobalSettings;
    using GlobalSettingsPatch = yemt::GlobalSettingsPatch;
    using PublishedControlState = yemt::PublishedControlState;
    using PendingControlUpdate = yemt::PendingControlUpdate;
    using LoopParameters = yemt::LoopParameters;

    using LoopRecord = yemt::LoopRecord;
    using RecordTakeStart = yemt::RecordTakeStart;
    using RecordArm = yemt::RecordArm;
    using LoopApplyRequest = yemt::LoopApplyRequest;
    using ActiveLoop = yemt::ActiveLoop;
    using GridStatus = yemt::GridStatus;

    using PresetLoop = yemt::PresetLoop;
    using AudioImportOutcome = yemt::AudioImportOutcome;
    using TransportChange = yemt::TransportChange;

    static constexpr double kEngineSampleRate = 48000.0;
    static constexpr int kEngineMaxBlockFrames = 1024;

    // The processor knows no editor: the plug-in around it (app/) hands in how
    // to make one. Without it (a test, a benchmark) there is none.
    using EditorMaker = std::function<std::unique_ptr<juce::AudioProcessorEditor>(YEMTProcessor&)>;

    explicit YEMTProcessor(EditorMaker makeEditor = {});
    ~YEMTProcessor() override;

    // A processor as a plug-in wrapper makes it (the menu's reset makes a new
    // one): it takes over the state that the one before it handed on.
    static std::unique_ptr<YEMTProcessor> createForWrapper(EditorMaker makeEditor);

    // ---- juce::AudioProcessor ----
    const juce::String getName() const override { return "YEMT"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return editorMaker != nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // ---- wrapper policies ----
    WrapperType effectiveWrapperType() const;
    bool consumeStartupPresetAutoApply() override;
    bool isVovaRuntimeAllowed() const override;
    void noteMicPermissionRequest();
    void maybeStartVovaRuntime();
    juce::String getRuntimeWebUiUrl() override;
    void ensureGridRuntimeStarted();
    bool isShuttingDown() const override { return shuttingDown.load(); }

    // ---- accessors ----
    yemt::LoopEngine& getEngine() override { return engine; }
    const yemt::LoopEngine& getEngine() const { return engine; }
    std::vector<yemt::VoiceHandle> getVoiceHandles() const override;
    yemt::VoiceHandleList loadVoiceHandles() const override;
    // The engine's published loop states and heads (any thread).
    yemt::LoopState getLoopState(yemt::VoiceHandle loop) const override { return engine.loopState(loop); }
    yemt::HeadSnapshotList getHeadSnapshots(yemt::VoiceHandle loop) const override
    {
        return engine.headSnapshots(loop);
    }
    yemt::LoopWindowResult getLoopWindowSeconds(yemt::VoiceHandle loop) const override
    {
        return engine.loopWindowSeconds(loop);
    }
    double getEngineSampleRate() const override { return engine.engineSampleRate(); }
    double getHostSampleRate() const override { return getSampleRate(); }
    WrapperType getWrapperType() const override { return wrapperType; }
    void suspendProcessing(bool shouldBeSuspended) override
    {
        juce::AudioProcessor::suspendProcessing(shouldBeSuspended);
    }
    std::optional<LoopParameters> getLoopParameters(yemt::VoiceHandle id) const override;
    GlobalSettings getGlobalSettings() const override;
    double getLoadPercentage() const override;
    float getParameterValue(std::uint8_t index) const;
    float getPanParameterValue() const { return getParameterValue(0); }
    float getVolumeParameterValue() const { return getParameterValue(1); }
    void setParameterValue(std::uint8_t index, double value);
    void setPanAndVolumeParameters(double pan, double volumeDb) override;
    // Tells the host about a value the caller has already put into the active
    // loop's control state: the audio thread does not apply it back (the
    // parameter's range and step would cut or round the loop's own value).
    void announceParameterValue(std::uint8_t index, double value) override { hostParameters.announce(index, value); }
    // Every host parameter set to what the active loop has, announced as
    // above; nothing without an active loop. After a restore, so that a host
    // reads back the values it saved (message thread).
    void showActiveLoopInHostParameters();
    void beginParameterGesture(std::uint8_t index) override;
    void endParameterGesture(std::uint8_t index) override;
    void beginPanVolumeGesture() override;
    void endPanVolumeGesture() override;
    bool isEngineReady() const override { return engineReady; }
    // The rate the loop operations turn seconds into frames with: the engine's
    // configured rate, else the host's, else 48 kHz.
    double loopSampleRateHz() const { return yemt::firstUsableSampleRateHz(engineSampleRate, getSampleRate()); }

    // ---- control state: queue operations (any thread) ----
    void setActiveLoop(ActiveLoop loop) override;
    void setGlobalControlState(const ControlBlock& block) override;
    void setLoopControlState(yemt::VoiceHandle id, const LoopControlState& state) override;
    void removeLoopControlState(yemt::VoiceHandle id);
    void installLoopControlState(yemt::VoiceHandle id, const LoopControlValues& values);
    void queueControlSnapshot(const PublishedControlState& snapshot);

    // ---- control state: audio side ----
    bool drainPendingControlUpdates();
    void markControlStateDirty() { controlExchange.markDirty(); }
    // False when the snapshot could not be published now (it stays pending).
    bool publishControlState();
    void drainAndPublishControlState() override;
    // drainAndPublishControlState after the host parameter changes no block
    // has taken in yet, applied as the next block would apply them: a save
    // holds what the host set, even when it saves right after setting it.
    // Message thread, with the callback lock held (no block runs meanwhile).
    void takeInHostChangesAndPublish();
    // With the callback kept out: the queued values and the host's changes
    // taken in, as a block's control phase takes them; the queued commands
    // stay for their owner. True when the control state changed.
    bool takeInQueuedValues();
    // takeInQueuedValues, then the values applied to the loops and the
    // globals as the block's LFO pass applies them: a record controller taking
    // the queue with no block rendering runs its commands with them in force.
    void bringQueuedValuesIntoForce();
    std::optional<LoopControlValues> makeLoopControlsFromParameters(yemt::VoiceHandle id) const;
    bool applyHostParameterChanges();
    // Control phase, audio thread: queued grid modulation, then the LFOs of
    // every loop and of the globals (processor/modulation). Both at the
    // block's time: a sweep is phased to start where its value stands at that
    // time, and the LFOs must first read it there too.
    bool applyGridModulationEvents(double now);
    bool applyModulation(double sampleRate, double now);

    // ---- control state: readers (any thread) ----
    std::shared_ptr<const PublishedControlState> loadPublishedControlState() const;
    ActiveLoop getPublishedActiveLoop() const override;
    ControlBlock getPublishedGlobalControls() const override;
    std::optional<LoopControlState> getPublishedLoopControlState(yemt::VoiceHandle id) const override;
    // f(const LoopControlState*) on the loop's published state where it lies
    // (null when the loop has none), instead of a copy: the snapshot stays
    // pinned for the call, so f reads a state no one changes and keeps no pointer.
    void readPublishedLoopControlState(yemt::VoiceHandle id,
                                       const std::function<void(const LoopControlState*)>& read) const override
    {
        controlExchange.readPublishedLoopState(id, read);
    }
    // The loop's state queued for the audio thread and not yet taken, if any.
    std::optional<LoopControlState> getQueuedLoopControlState(yemt::VoiceHandle id) const override;
    bool isRecordChainEnabled() const;
    bool isAutoTruncationEnabled() const;
    double getRecordThresholdDb() const;
    // A global's value as it stands: the applied one, overridden by the published
    // and (when the queue is free right now) the pending control state.
    double currentGlobalValue(int id) const;
    std::uint64_t getControlPublicationCount() const { return controlExchange.publicationCount(); }
    // Every queue operation gets the next sequence number; a snapshot carries
    // the number of the latest one it includes. A caller that queued number n
    // sees its change reflected once the published number reaches n.
    std::uint64_t getLastQueuedControlSequence() const override { return controlExchange.lastQueuedSequence(); }
    std::uint64_t getPublishedControlSequence() const override { return controlExchange.publishedSequence(); }

    // ---- global settings ----
    void applyGlobalSettingsPatch(const GlobalSettingsPatch& patch) override;
    void setRecordChainEnabled(bool enabled);
    void setAutoTruncationEnabled(bool enabled);
    void setRecordThresholdDb(double db);

    // ---- loops (message thread with processing suspended, or the audio thread) ----
    bool prepareEngineAndDefaults(double sampleRate, int blockSize);
    // A preset's loops in place of every loop. Refused whole (the loops as
    // they were, the report starting with kPresetRefusedPrefix) when a save
    // could not carry them.
    bool replaceLoopsFromPreset(const std::vector<PresetLoop>& presetLoops, juce::String* report) override;
    std::optional<yemt::VoiceHandle> createLoop(std::uint32_t frames, juce::String* status,
                                                std::optional<double> lengthSeconds,
                                                std::optional<double> startOffsetSeconds,
                                                std::optional<int> loopNumber);
    // A new loop whose buffers are arrays filled already (a loaded session's,
    // allocated before the old loops went): they become its own, laid out as
    // the snapshot's positions and rates say, without a copy. The given number
    // when it is free, else the lowest free one. Empty with the reason in status
    // when no number is free or the engine refuses (the loop is gone again).
    std::optional<yemt::VoiceHandle> createLoopOnBuffers(yemt::LoopSamples&& left, yemt::LoopSamples&& right,
                                                         const yemt::LoopSnapshotImport& layout,
                                                         std::optional<int> loopNumber, juce::String* status) override;
    // These three suspend processing themselves (message thread).
    std::optional<yemt::VoiceHandle> createNewLoop() override { return createNewLoop(nullptr); }
    // With the reason it was refused in `why` (a session a save could no
    // longer carry, no free loop number, no memory).
    std::optional<yemt::VoiceHandle> createNewLoop(juce::String* why);
    std::optional<yemt::VoiceHandle> createNewLoopWithReason(std::string& why) override;
    std::optional<yemt::VoiceHandle> duplicateLoop(yemt::VoiceHandle source);
    // duplicateLoop with the copy of the audio made on a thread of its own,
    // so that the message thread is held only for the hand-over. `done` gets
    // the copy (empty when it failed, with the reason when there is one) on
    // the message thread, never once the processor is gone. One at a time:
    // false (nothing started, the reason in `why` when there is one) while one
    // is under way, when there is no such loop or when a save could not carry
    // the copy.
    bool duplicateLoopInBackground(yemt::VoiceHandle source, DuplicateDone done, juce::String* why = nullptr) override;
    // The most frames a new loop may have beside every loop there is but
    // `besides` (none when invalid) so that a save still carries the whole
    // session; the one limit every way of making or growing a loop keeps to.
    juce::int64 savableLoopFrames(yemt::VoiceHandle besides) const;
    // The most frames all loops together may have in a saved state.
    juce::int64 savableSessionFrames() const override;
    // Why a loop of `frames` is refused when more than `room` fit.
    juce::String unsavableLoopText(juce::int64 frames, juce::int64 room) const;
    // Message thread: the reason the last grid key's loop was not made, once
    // (the grid's creation runs on the audio thread, which only counts it).
    std::optional<juce::String> takeGridLoopRefusal();
    // duplicateLoop for a thread that may wait (the live-coding runtime's
    // worker): the copy of the audio is made on the calling thread, beside the
    // audio, and `onMessageThread` runs the two short steps around it (what to
    // copy, and the hand-over) on the message thread, answering whether it ran
    // the step. Empty when the loop can't be copied or a step did not run,
    // with the reason in `why` when there is one. The caller counted the
    // copy with beginScriptCopy on the message thread; this ends that count.
    bool beginScriptCopy() override { return scriptCopies.begin(); }
    std::optional<yemt::VoiceHandle>
    duplicateLoopCopiedHere(yemt::VoiceHandle source,
                            const std::function<bool(const std::function<void()>&)>& onMessageThread,
                            std::string& why) override;
    bool deleteLoop(yemt::VoiceHandle id) override;
    // The buffers of a loop deleted or replaced are freed on a thread of their
    // own, soon after: this returns once all handed over so far are freed
    // (tests and benchmarks, which measure memory or what follows a delete).
    void waitForFreedLoopBuffers() { loopBufferReaper.waitUntilFreed(); }
    void removeAllLoops() override;
    void forgetLoopState(yemt::VoiceHandle id) override;
    const LoopRecord* findLoopRecord(yemt::VoiceHandle id) const;
    std::optional<int> getLoopNumber(yemt::VoiceHandle id) const override;
    std::optional<int> lookupLoopNumber(yemt::VoiceHandle id) const { return getLoopNumber(id); }
    std::optional<yemt::VoiceHandle> findLoopIdByNumber(int loopNumber) const;
    std::optional<int> getInputSlotLoopNumber(yemt::VoiceHandle id, int slot) const override;
    void sortLoopRecords() override;
    int getLoopCount() const { return registry.count(); }
    // The loop's buffer (null when the loop has no record). Message thread.
    const yemt::LoopSamples* getLoopBuffer(yemt::VoiceHandle id, int channel) const override;

    // ---- loop parameters (message or audio thread) ----
    void patchLoopParameters(yemt::VoiceHandle id, const yemt::LoopParametersPatch& patch) override;
    bool applyLoopParameters(yemt::VoiceHandle id, const LoopApplyRequest& request, juce::String* status);
    bool applyLoopControlsToEngine(yemt::VoiceHandle id, const LoopControlValues& values, yemt::WindowChange window,
                                   bool applyAll, juce::String* status) override;
    void applyLoopInputRouting(yemt::VoiceHandle id, const LoopControlValues& values);
    void reapplyLoopRouting() override;

    // ---- audio file import (message thread) ----
    bool importAudioFile(const juce::File& file, yemt::VoiceHandle target, yemt::VoiceHandle* resultHandle,
                         const LoopControlState* controlState, juce::String* error);
    bool importAudioIntoLoop(juce::AudioFormatReader& reader, yemt::VoiceHandle target, yemt::VoiceHandle* resultHandle,
                             const LoopControlState* controlState, juce::String* error);
    // importAudioFile with the decoding on a thread of its own: a long file
    // holds the message thread only for its header and for the exchange of
    // buffers. The header is checked here, before a byte is decoded; false with
    // the reason in error (nothing started) when the file can't become the
    // loop or another import is under way. `done` gets the outcome on the
    // message thread, never once the processor is gone; a target loop removed
    // meanwhile is left alone and the audio discarded.
    bool importAudioFileInBackground(const juce::File& file, yemt::VoiceHandle target, const LoopControlState& controls,
                                     std::function<void(const AudioImportOutcome&)> done, juce::String* error) override;
    // The file the import above is decoding; none when it is not running.
    std::optional<juce::File> getBackgroundImportFile() const;

    // The first-run sample: the bring-up only decides whether it is due (and
    // logs why not); the import itself waits for this call, which the editor
    // makes once its window has painted, so the first start shows its window
    // as quickly as later ones. It imports into loop 1 when the loop the
    // bring-up made is still there, untouched by a restored state, a preset or
    // a recording; then it returns the loop's handle (new when the loop was
    // recreated). Nothing when no import is due or it did not happen.
    bool isFirstRunImportPending() const { return firstRunImportTarget.has_value(); }
    std::optional<yemt::VoiceHandle> runPendingFirstRunImport() override;

    // ---- record arming and chain ----
    bool toggleRecord(yemt::VoiceHandle id) override;
    bool startRecording(yemt::VoiceHandle id) override;
    bool stopRecording(yemt::VoiceHandle id) override;
    bool forceRecordOff(yemt::VoiceHandle id) override;
    // On the record controller's command queue, beside the record operations.
    bool changeTransport(std::vector<TransportChange>& changes) override;
    using yemt::Looper::changeTransport;
    bool armRecording(yemt::VoiceHandle id);
    bool armChainedRecording(yemt::VoiceHandle id);
    bool cancelRecordArm(yemt::VoiceHandle id);
    bool cancelChainedRecordArm(yemt::VoiceHandle id);
    void resetRecordChain();
    void clearRecordArmsOfKind(yemt::RecordArmKind kind);
    void clearRecordArmFlags();
    void pruneRecordArms();
    void startArmedRecordings();
    void drainEngineEvents();
    void syncLoopsToHostTransport();
    bool prepareRecordStart(yemt::VoiceHandle id);
    std::uint64_t recordLengthFrames(yemt::VoiceHandle id) const;
    bool autoTruncateRecordedTake(yemt::VoiceHandle id, const yemt::LoopState& state,
                                  const yemt::LoopWindowResult& window, std::uint64_t cycles);
    bool isLoopRecordArmed(yemt::VoiceHandle id) const;
    // Lock-free (never waits on the record lock): for the editor's loop rings.
    bool isLoopRecordArmedPublished(yemt::VoiceHandle id) const override
    {
        return recorder.isLoopRecordArmedPublished(id);
    }
    bool isRecordThresholdActive() const;
    double getRecordThresholdGain() const;
    yemt::RecordMode getLoopRecordMode(yemt::VoiceHandle id) const;
    bool hasRecordArms() const;
    // The chain's current loop while a chained take runs.
    std::optional<yemt::VoiceHandle> getRecordChainLoop() const;
    // Record operations of other threads still waiting for the audio thread.
    std::int32_t getQueuedRecordOperationCount() const { return recorder.queuedOperationCount(); }

    // ---- MIDI (audio thread; processor/midi) ----
    // True when the message changed control state.
    bool handleMidiMessage(const juce::uint8* data, int size, int samplePosition);
    std::uint64_t getHandledMidiEventCount() const { return handledMidiEvents.load(std::memory_order_relaxed); }
    const yemt::MidiInput& getMidiInput() const { return midiInput; }
    // MIDI from devices (any MIDI thread): the stand-alone app hands its
    // devices' events here rather than to JUCE's audio player, and the next
    // block plays them, beside the events of processBlock's buffer.
    yemt::DeviceMidiQueue& getDeviceMidiInput() { return deviceMidi; }

    // ---- host state chunk (message thread) ----
    struct StateRestoreResult {
        bool changed = false; // false: the looper is as it was
        int restored = 0;
        int skipped = 0;
        juce::String message; // one sentence for the user
        // What the restored chunk is made of, set when every loop of it came
        // back: the looper then holds that chunk until the fingerprint differs.
        std::shared_ptr<const yemt::StateFingerprint> fingerprint;
    };
    // getStateInformation with the reason of a failure (the block is then
    // empty) and, on success, what the chunk is made of.
    bool saveStateChunk(juce::MemoryBlock& destination, juce::String* error,
                        yemt::StateFingerprint* fingerprint = nullptr);
    bool encodeStateChunk(juce::MemoryBlock& destination, juce::String* error,
                          yemt::StateFingerprint* fingerprint = nullptr);
    // The chunk saveStateChunk makes, handed to `consume` a piece at a time
    // instead of made whole (491 MB of fresh memory for a large session, and
    // most of the save's time spent faulting it in): `consume` gets its size
    // and `next`, which fills the next bytes of it, called by any one thread
    // at a time, in order; each loop is copied when the chunk reaches it. The
    // calling thread waits in `consume` meanwhile (message thread). True when
    // `consume` succeeded having taken every byte; on a failure `error` says
    // why (a loop changed meanwhile, which a second try may not meet).
    using StateChunkConsumer =
        std::function<bool(std::uint64_t size, const std::function<bool(std::uint8_t* into, std::size_t bytes)>& next)>;
    bool streamStateChunk(const StateChunkConsumer& consume, juce::String* error,
                          yemt::StateFingerprint* fingerprint = nullptr);
    // What a chunk saved now would be made of, without copying any audio (the
    // callback waits a moment). Empty when that can't be told: a loop the
    // engine can't describe, no control state yet, a window change on its way
    // to the audio thread. Message thread.
    std::optional<yemt::StateFingerprint> currentStateFingerprint();
    // The start-up session's, when it came back whole (null otherwise).
    const yemt::StateFingerprint* startupSessionFingerprint() const { return startupFingerprint.get(); }
    // setStateInformation for chunks of any size, with the outcome.
    StateRestoreResult restoreStateChunk(const void* data, std::size_t size);
    juce::String writeStateJson() const;
    bool hasLoops() const { return !registry.empty(); }
    // restoreStateChunk without holding the message thread. The chunk is read
    // (`source`, on the restore's thread), decoded, and every loop's buffers
    // allocated and filled on a thread of the processor's own while the old
    // session plays on; then the message thread swaps the whole session in one
    // step, between two blocks of the callback, and the old loops' buffers are
    // freed on the restore's thread. A restore that fails changes nothing.
    // Where the new loops would not fit in memory beside the old ones, the swap
    // restores over the old loops' buffers instead, as restoreStateChunk does
    // (holding the message thread meanwhile). `done` gets the outcome on the
    // message thread, never once the processor is gone. False (nothing started)
    // while another restore runs. Message thread.
    using StateChunkSource = std::function<bool(juce::MemoryBlock& chunk, juce::String& error)>;
    // `what` names it for the quit, which may not keep it (a file's name).
    bool restoreStateInBackground(StateChunkSource source, std::function<void(const StateRestoreResult&)> done,
                                  juce::String what = {});
    bool isStateRestoreRunning() const { return stateRestore != nullptr; }
    // Waits for the running restore's thread and swaps its session in now (a
    // save must not miss it). Message thread.
    void finishStateRestore();
    // At a quit, before the state is saved: the loop operations still under
    // way beside the message thread (a state file being read, a dropped file
    // being decoded, a duplicate being copied) are waited for until the
    // deadline and brought in now, so that the saved state holds them. What
    // was not done by then is left to end on its own and named in the answer
    // (for the quit to say it was not kept). Message thread.
    juce::StringArray finishLoopOperationsForQuit(yemt::BackgroundHandover::Deadline deadline);

    // The stand-alone app's saved session. A large one takes seconds to read
    // and restore, so the processor is made without it and keeps a reader of
    // the chunk until the window has painted; the restored state still wins
    // over the editor's start-up preset. Any other state restored first
    // replaces it for good. Until it is back, the looper holds nothing worth
    // saving: the app's save at quit keeps the session saved before
    // (hasPendingStartupState).
    void deferStartupState(yemt::StartupStateReader&& reader)
    {
        pendingStartupState = std::move(reader);
        startupRestoreDue = false;
        startupPresetAutoApply = false;
    }
    bool hasPendingStartupState() const;
    // Moves the waiting session on: the first call starts its restore in the
    // background (restoreStateInBackground; the session is read there too),
    // a call once it has been read and decoded swaps it in. Its outcome, also
    // a session that could not be read, is kept for the app to show. True when
    // this call swapped it in (or found it unreadable); false when none waited
    // or it is still on its way (isStartupRestoreDue tells when to call again;
    // the restore's thread also asks the message thread to swap it in).
    bool runPendingStartupRestore() override;
    bool isStartupRestoreDue() const;
    // Blocks until the waiting session has been read and decoded (starting
    // its restore if need be), so that runPendingStartupRestore swaps it in at
    // once (a save must not miss it).
    void waitForPendingStartupState();
    // Swaps the last session in now when it still waits (reading it first if
    // need be): a loop made before it came back would be replaced by it, its
    // audio lost and a script's id for it gone. Message thread.
    void bringInStartupSession();
    std::optional<StateRestoreResult> takeStartupRestoreResult() { return std::exchange(startupRestore, std::nullopt); }
    const std::optional<StateRestoreResult>& peekStartupRestoreResult() const { return startupRestore; }

    // The loop's frame count, rates, window, content range, number and play
    // flag as they stand; call while the callback waits (its lock held) or
    // processing is suspended, since the grid may change the loop list on the
    // audio thread. False for a loop the engine can't describe.
    bool captureLoopStateRecord(const LoopRecord& record, yemt::StateLoopHeader& header) const;
    // The loop's two channels, as they stand at one block boundary, into left
    // and right (capacityFrames each), copied while the audio keeps playing;
    // header as captureLoopStateRecord gives it, its positions taken at that
    // boundary. Message thread, never with the callback lock held. Fails when
    // the loop is gone, is replaced or gets other audio meanwhile, or is longer
    // than the capacity.
    // `read`, when given, gets the loop's buffer and its write count as they
    // were before the copy began.
    bool copyLoopAtBlockBoundary(yemt::VoiceHandle id, double* left, double* right, std::uint64_t capacityFrames,
                                 yemt::StateLoopHeader& header, yemt::StateFingerprint::Loop* read);
    bool copyLoopAtBlockBoundary(yemt::VoiceHandle id, double* left, double* right, std::uint64_t capacityFrames,
                                 yemt::StateLoopHeader& header) override
    {
        return copyLoopAtBlockBoundary(id, left, right, capacityFrames, header, nullptr);
    }
    // The engine's copy of a loop beside the running audio, with the processor's
    // ways to wait for a block and to keep the audio thread out (message thread).
    yemt::EngineStatus copyLoopAudio(yemt::VoiceHandle id, double* left, double* right, std::uint64_t capacityFrames,
                                     yemt::LoopCopyResult* result);
    // Whether the audio callback has run within the last few block lengths.
    bool isAudioCallbackRunning() const;
    // Release, forget and erase one loop record (processing suspended or audio thread).
    void discardLoop(yemt::VoiceHandle id, bool releaseGridNotes);

    // ---- grid texts of the state chunk ----
    juce::var gridPatternsToVar() const override { return grid.patternsToVar(); }
    juce::var monomeLoopAssignmentsToVar() const override { return grid.assignmentsToVar(); }
    void setGridPatternsFromVar(const juce::var& value) override { grid.setPatternsFromVar(value); }
    void setMonomeLoopAssignmentsFromVar(const juce::var& value) override { grid.setAssignmentsFromVar(value); }

    // ---- waveform overview (processor/overview) ----
    // select: message thread or audio thread (grid keys), lock-free. The
    // others: message thread; rebuilds never wait for the audio thread.
    void selectOverviewLoop(std::optional<yemt::VoiceHandle> loop) override;
    void updateOverview() override;
    void rebuildOverview();
    std::optional<yemt::WaveformOverview> getOverview(yemt::VoiceHandle loop) const override;
    std::uint64_t getOverviewRevision() const { return static_cast<std::uint32_t>(overview.revision()); }

    // ---- grid hooks (the grid controller, processor/bridges/grid) ----
    void publishVoiceHandles();
    void queueGridModulationEvent(const yemt::GridModulationEvent& event) { grid.queueModulation(event); }
    int takeGridModulationEvents(std::array<yemt::GridModulationEvent, yemt::GridModulationQueue::kCapacity>& out)
    {
        return grid.takeModulation(out);
    }
    void releaseGridNotesForVoice(yemt::VoiceHandle id) { grid.releaseNotesForVoice(id); }
    void clearMonomeEnvelopeBindings() { grid.clearEnvelopeBindings(); }
    void eraseMonomeEnvelopeBindingsForVoice(std::uint64_t loopKey) { grid.eraseEnvelopeBindingsForVoice(loopKey); }
    void updateGridHeldNotesFlag() { grid.updateHeldNotesFlag(); }
    void updateGridPatternPlayingFlag() { grid.updatePatternPlayingFlag(); }
    GridStatus getGridStatus() const override { return grid.status(); }
    // Grid thread: the key callback's body.
    void queueGridInput(unsigned x, unsigned y, bool down) { grid.queueKey(x, y, down); }
    // The LED frame the grid thread asks for (tests call it directly).
    void renderGridLeds(int cols, int rows, std::vector<float>& levels) { grid.renderLeds(cols, rows, levels); }
    // Audio thread: moves the playing patterns on by one block and hands
    // their events to the engine (processBlock does it; benchmarks time it).
    void advanceGridPatternPlayback(double blockSeconds) { grid.advancePatternPlayback(blockSeconds); }
    // Audio thread, without suspending processing: the grid's loop deletion.
    // False, the loop whole, also while the buffers of the loops the grid
    // deleted before still wait for the message thread to free them.
    bool deleteLoopFromGrid(yemt::VoiceHandle voice);
    // The grid's state, patterns, loop list and runtime, for the callers
    // that need more of the grid than the calls above.
    yemt::GridController& getGridController() { return grid; }
    const yemt::GridController& getGridController() const { return grid; }
    bool hasVovaRuntimeHost() const { return runtimeHost.exists(); }

private:
    // A chunk planned at one block boundary: the loops with their headers as
    // they stood, the texts, and the writer that lays them out.
    struct PlannedState {
        std::vector<std::pair<yemt::VoiceHandle, yemt::StateLoopHeader>> loops;
        yemt::StateFingerprint fingerprint; // the texts; the loops as copied
        std::unique_ptr<yemt::StateChunkWriter> writer;
    };
    bool planStateChunk(PlannedState& plan, juce::String& error);

    // What the grid's keys reach of the looper beyond the engine (audio
    // thread, inside the block's grid pass).
    class GridHostView : public yemt::GridHost {
    public:
        explicit GridHostView(YEMTProcessor& p) : processor(p) {}
        bool loopsReady() const override { return processor.engineReady; }
        double loopFramesPerSecond() const override { return processor.engineSampleRate; }
        std::optional<int> loopNumberOf(yemt::VoiceHandle loop) const override
        {
            return processor.lookupLoopNumber(loop);
        }
        std::optional<yemt::VoiceHandle> loopNumbered(int loopNumber) const override
        {
            return processor.findLoopIdByNumber(loopNumber);
        }
        std::optional<yemt::VoiceHandle> makeLoopOnBuffers(int loopNumber, yemt::LoopSamples& left,
                                                           yemt::LoopSamples& right) override
        {
            return processor.installNewLoop(loopNumber, std::move(left), std::move(right), nullptr,
                                            yemt::kNewLoopWindowSeconds, yemt::kNewLoopWindowStartSeconds);
        }
        bool deleteLoop(yemt::VoiceHandle loop) override { return processor.deleteLoopFromGrid(loop); }
        void chooseLoop(yemt::VoiceHandle loop) override
        {
            processor.setActiveLoop(ActiveLoop{loop, true});
            processor.selectOverviewLoop(loop);
        }
        void toggleRecord(yemt::VoiceHandle loop) override { processor.toggleRecord(loop); }
        void patchLoopParameters(yemt::VoiceHandle loop, const yemt::LoopParametersPatch& patch) override
        {
            processor.patchLoopParameters(loop, patch);
        }
        void publishControlState() override { processor.drainAndPublishControlState(); }
        GlobalSettings globalSettings() const override { return processor.getGlobalSettings(); }

    private:
        YEMTProcessor& processor;
    };

    // What the record controller reads of the processor, and the control
    // phase it takes the queue with when no block renders.
    class RecordSettingsView : public yemt::RecordSettings {
    public:
        explicit RecordSettingsView(YEMTProcessor& p) : processor(p) {}
        bool engineReady() const override { return processor.engineReady; }
        bool recordChainEnabled() const override { return processor.isRecordChainEnabled(); }
        bool autoTruncationEnabled() const override { return processor.isAutoTruncationEnabled(); }
        double thresholdDb() const override { return processor.getRecordThresholdDb(); }
        double engineSampleRate() const override { return processor.engineSampleRate; }
        double hostSampleRate() const override { return processor.getSampleRate(); }
        bool processingSuspended() const override { return processor.isSuspended(); }
        const juce::CriticalSection& callbackLock() const override { return processor.getCallbackLock(); }
        void bringQueuedValuesIntoForce() const override { processor.bringQueuedValuesIntoForce(); }

    private:
        YEMTProcessor& processor;
    };

    // Renders [begin, end) of the device block through the engine in pieces the
    // engine takes; false when the engine refused one (the rest keeps its input).
    bool renderRange(juce::AudioBuffer<float>& buffer, int begin, int end);
    int findRecordTrigger(const juce::AudioBuffer<float>& buffer, int frames) const;
    void reportOverrun(double startSeconds, int frames, double sampleRate);
    void scheduleFirstRunSample();
    std::optional<yemt::VoiceHandle> importFirstRunSample(yemt::VoiceHandle first);
    // Steps of createLoop after the buffers exist: the engine voice, parameters,
    // control state and record.
    std::optional<yemt::VoiceHandle> installNewLoop(int number, yemt::LoopSamples&& left, yemt::LoopSamples&& right,
                                                    juce::String* status, std::optional<double> lengthSeconds,
                                                    std::optional<double> startOffsetSeconds);
    // For a loop just made on buffers fresh from allocateLoopBuffers: marks
    // them as untouched silence (LoopRecord::untouchedBufferIdentity).
    void noteUntouchedBuffers(yemt::VoiceHandle id);
    // Erase the record, sort, publish the handles and prune the arms.
    void eraseLoopRecord(yemt::VoiceHandle id);
    // The same, handing the record (and its buffers) to the caller.
    LoopRecord takeLoopRecord(yemt::VoiceHandle id);
    // discardLoop, handing the record (and its buffers) to the caller.
    LoopRecord takeDiscardedLoop(yemt::VoiceHandle id, bool releaseGridNotes);
    // The steps of duplicateLoop: what to copy (message thread), the copy of
    // the audio beside the callback (any thread but the audio thread), and the
    // new loop on it (message thread).
    struct LoopDuplicate {
        yemt::VoiceHandle source = yemt::VoiceHandle::invalid();
        std::uint32_t frames = 0;
        yemt::LoopSamples left, right;
        bool copied = false;
        juce::String error; // why no copy was made, when known
    };
    bool planLoopDuplicate(yemt::VoiceHandle source, LoopDuplicate& plan) const;
    void copyLoopDuplicate(LoopDuplicate& plan);
    std::optional<yemt::VoiceHandle> installLoopDuplicate(LoopDuplicate& plan);
    // The steps of an audio import: the header's checks and the buffers'
    // layout (message thread), the decoding into the loop's future buffers
    // (any thread but the audio thread), the exchange (message thread).
    struct AudioImport {
        yemt::VoiceHandle target = yemt::VoiceHandle::invalid();
        int loopNumber = 0;
        juce::int64 frames = 0; // the file's
        long long marginFrames = 0;
        double sourceSampleRate = 0.0;
        yemt::LoopSamples left, right;
        juce::String error; // why the decoding failed
        std::atomic<bool> cancel{false};
    };
    juce::String planAudioImport(const juce::AudioFormatReader& reader, yemt::VoiceHandle target,
                                 AudioImport& plan) const;
    static bool decodeAudioImport(juce::AudioFormatReader& reader, AudioImport& plan);
    bool installAudioImport(AudioImport& plan, yemt::VoiceHandle* resultHandle, const LoopControlState* controlState,
                            juce::String* error);
    // The most frames of a file a saved state could still carry in place of
    // `target`'s, with margins of `marginFrames` either side.
    juce::int64 savableImportFrames(yemt::VoiceHandle target, long long marginFrames) const;
    // Stops a background import's decoding and waits for its thread (message thread).
    void cancelBackgroundImport();
    // Hands buffers a loop had to loopBufferReaper, which frees them once no
    // copy of a loop is being made (message thread, not under the callback
    // lock: the engine must no longer read them).
    void freeLoopBuffers(yemt::LoopSamples& left, yemt::LoopSamples& right);
    // Both buffers of a new loop, zeroed; the status text of createLoop on failure.
    static juce::String allocateLoopBuffers(std::uint32_t frames, yemt::LoopSamples& left, yemt::LoopSamples& right);
    double stateSampleRate() const;
    // One decoded loop as a new loop with the given buffers (of its length);
    // the audio goes through the scratch pair.
    std::optional<yemt::VoiceHandle> restoreLoopFromStateRecord(const yemt::DecodedLoop& loop, int loopNumber,
                                                                yemt::LoopSamples&& left, yemt::LoopSamples&& right,
                                                                std::vector<double>& scratchLeft,
                                                                std::vector<double>& scratchRight, juce::String* why);
    // restoreStateChunk but the host parameters, while processing is suspended.
    StateRestoreResult restoreStateChunkSuspended(const void* data, std::size_t size);
    // Queues the control state of the chunk's main text as one full snapshot.
    void readStateJson(const yemt::DecodedState& decoded);
    // The outcome of a restore that changed nothing (logged), and of one that
    // made `restored` of the chunk's loops (logged; the waiting start-up
    // session is replaced for good).
    static StateRestoreResult refusedRestore(const juce::String& why);
    StateRestoreResult restoredResult(int decodedCount, int restored, const yemt::RestoreNotes& notes);
    // One that failed once the old loops were gone: what it made stays.
    StateRestoreResult partlyRestored(int decodedCount, const char* why);
    // The last steps of a restore, once its loops are made (in `kept`, with
    // their play flags): control state, routing, grid texts, transport.
    void finishRestoredSession(const yemt::DecodedState& decoded,
                               const std::vector<std::pair<yemt::VoiceHandle, bool>>& kept);
    // The background restore (YEMTProcessorStateRestore.cpp).
    struct StateRestoreJob;
    struct PreparedStateRestore;
    bool startStateRestore(StateChunkSource source, std::function<void(const StateRestoreResult&)> done, bool startup);
    void finishStateRestoreForQuit(yemt::BackgroundHandover::Deadline deadline, juce::StringArray& notKept);
    void runStateRestore(const std::shared_ptr<StateRestoreJob>& job);
    // The restore's thread: the chunk decoded, and each loop's buffers made and
    // filled, without touching the processor's loops. False when it is to go
    // over the old loops' buffers instead (the chunk is kept for that).
    static void prepareStateRestore(const juce::MemoryBlock& chunk, std::uint64_t memoryBudget,
                                    std::uint64_t currentBytes, PreparedStateRestore& prepared,
                                    const std::atomic<bool>& cancel);
    // The swap on the message thread; the old loops' buffers go to `discarded`.
    StateRestoreResult swapInPreparedState(PreparedStateRestore& prepared, std::vector<yemt::LoopSamples>& discarded);
    std::shared_ptr<const yemt::StateFingerprint>
    restoredFingerprint(const yemt::DecodedState& texts, const std::vector<std::pair<yemt::VoiceHandle, bool>>& kept,
                        const std::vector<yemt::StateLoopHeader>& headers) const;
    // Swaps the job's session in, if it is the running one and is built.
    // Taken by value: the caller may hand over `stateRestore` itself, which
    // this clears.
    void completeStateRestore(std::shared_ptr<StateRestoreJob> job);
    // Stops the running restore, if any, and waits for its thread.
    void cancelStateRestore();
    // removeAllLoops with the buffers handed to the caller, not freed: with
    // the callback lock held, freeing would wait for a loop copy that waits
    // for the lock.
    void releaseAllLoops(std::vector<yemt::LoopSamples>& buffers);
    // The loops and their MIDI channel modes to the MIDI input, before a
    // block's messages (audio thread).
    void syncMidiLoops();
    // yemt::ModulationHost (audio thread, control phase)
    yemt::LoopState loopState(yemt::VoiceHandle loop) override;
    bool applyLoopControls(yemt::VoiceHandle loop, const LoopControlValues& values, yemt::WindowChange window) override;
    int inputSlotLoopNumber(yemt::VoiceHandle loop, int slot) override;
    void applyGlobalValues(const yemt::GlobalControlValues& values) override;
    // yemt::MidiInput::ControlSink (audio thread)
    bool applyMidiControlChange(yemt::VoiceHandle loop, const yemt::MidiControlChange& change) override;
    // Members in construction order; destruction runs in reverse, so the grid
    // runtime goes first and the engine last.
    // Goes after every other member: the last instance's loop buffers are
    // gone before it ends the process-wide threads.
    yemt::PluginProcessShare processShare{effectiveWrapperType()};
    yemt::LoopEngine engine;
    std::atomic<bool> shuttingDown{false};
    // The thread inside processBlock, for the debug checks of the thread rules.
    yemt::AudioCallbackMark audioCallback;
    bool micPermissionNoted = false;
    bool engineReady = false;
    std::optional<yemt::VoiceHandle> firstRunImportTarget; // loop 1 as the bring-up made it
    yemt::LoopRegistry registry;
    // One engine copy of a loop at a time; a duplicate's copy runs on
    // duplicateWorker (joined by the destructor), and its hand-over is
    // dropped once processorAlive (message thread only) is false.
    std::mutex loopCopyLock;
    // The buffers of a loop deleted or replaced go to this thread to be freed.
    yemt::LoopBufferReaper loopBufferReaper{loopCopyLock};
    std::thread duplicateWorker;
    std::atomic<bool> duplicateRunning{false};
    // A script's duplicate copies on the interpreter's thread, which the
    // runtime may give up on at quit: the destructor waits for it.
    yemt::CopiesInFlight scriptCopies;
    // The duplicate being copied on duplicateWorker (message thread).
    struct BackgroundDuplicate;
    std::shared_ptr<BackgroundDuplicate> backgroundDuplicate;
    void completeBackgroundDuplicate(const std::shared_ptr<BackgroundDuplicate>& job);
    void finishDuplicateForQuit(yemt::BackgroundHandover::Deadline deadline, juce::StringArray& notKept);
    std::shared_ptr<bool> processorAlive = std::make_shared<bool>(true);
    // A background import decodes on importWorker (cancelled and joined by the
    // destructor); backgroundImport is its plan while it runs (message thread).
    struct BackgroundImport;
    std::thread importWorker;
    std::shared_ptr<BackgroundImport> backgroundImport;
    void completeBackgroundImport(const std::shared_ptr<BackgroundImport>& job);
    void finishImportForQuit(yemt::BackgroundHandover::Deadline deadline, juce::StringArray& notKept);
    std::vector<double> inputLeft, inputRight, outputLeft, outputRight;
    yemt::MidiInput midiInput{engine, *this};
    yemt::DeviceMidiQueue deviceMidi;
    // The one queue from outside the audio thread: values, and the record
    // controller's commands behind them.
    yemt::ControlExchange controlExchange;
    RecordSettingsView recordSettings{*this};
    yemt::RecordController recorder{engine, registry, controlExchange, recordSettings};

    yemt::OverviewPublisher overview;
    // The overview being built (message thread), kept here so a rebuild does
    // not put 8 KB on the stack.
    yemt::WaveformOverview overviewScratch;

    yemt::HostTransportFollower hostTransport;
    yemt::GlobalSettingsStore globalSettings;
    std::atomic<std::uint64_t> handledMidiEvents{0};
    // The clock the audio callback stamps its blocks with, in seconds; what
    // reads the stamps reads this clock too.
    static double blockClockSeconds();
    std::atomic<double> lastBlockStartSeconds{-1.0e9};
    std::atomic<double> lastBlockSeconds{0.0};
    juce::AudioProcessLoadMeasurer loadMeasurer;
    double nextOverrunReportTime = 0.0;
    double engineSampleRate = kEngineSampleRate;
    std::uint8_t controlProfile = 0;
    // The loop number behind each input slot of each loop (by voice slot),
    // worked out once per LFO pass instead of once per input LFO (audio thread).
    std::array<std::array<std::uint8_t, 15>, yemt::kLoopSlotCount> inputSlotNumbers{};
    bool inputSlotNumbersValid = false;
    bool startupPresetAutoApply = true;
    // The largest chunk a save may produce (the tests' probe lowers it).
    std::uint64_t maxStateChunkBytes = yemt::StateChunkFormat::kMaxChunkBytes;
    // Grid loops refused for the limit above since the editor last asked, and
    // the frames of the last one (the audio thread's count, read by the editor).
    std::atomic<std::uint32_t> gridLoopsRefused{0};
    std::atomic<std::int64_t> gridLoopRefusedFrames{0};
    std::optional<StateRestoreResult> startupRestore;
    std::shared_ptr<const yemt::StateFingerprint> startupFingerprint;
    std::optional<yemt::StartupStateReader> pendingStartupState;
    bool startupRestoreDue = false;
    // The running background restore (message thread) and its thread, which
    // ends once it has freed the old loops' buffers after the swap; joined
    // before the next one starts, and by the destructor.
    std::shared_ptr<StateRestoreJob> stateRestore;
    std::thread stateRestoreWorker;
    // The memory a background restore may take beside the old session (0:
    // three quarters of the machine's; the tests' probe lowers it).
    std::uint64_t stateRestoreMemoryBudget = 0;
    yemt::HostParameterBank hostParameters;
    // Grid modulation events taken in one block (audio thread).
    std::array<yemt::GridModulationEvent, yemt::GridModulationQueue::kCapacity> gridModulationScratch{};
    yemt::LoopParameterApplier loopApplier{engine, registry};
    yemt::RuntimeHostBridge runtimeHost;
    GridHostView gridHost{*this};
    yemt::GridController grid{engine, gridHost};
    const EditorMaker editorMaker;

    friend struct yemt::test::ProcessorProbe;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(YEMTProcessor)
};
