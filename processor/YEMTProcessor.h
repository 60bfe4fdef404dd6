#pragma once
// YEMTProcessor: the looper's plug-in processor, run by JUCE's stand-alone wrapper.
//
// Threads
// -------
// * Message thread: construction, destruction, prepareToPlay, releaseResources,
//   createEditor, the wrapper policies, parameter setters and gestures, and the
//   loop operations (which run while processing is suspended).
// * Audio thread: processBlock. It owns the working control state (loopControls,
//   controls, the active loop) and is the only thread that touches it, except a
//   message-thread operation that holds processing suspended. It never allocates,
//   waits on a mutex or does I/O: control changes reach it through `pending`
//   (a spin lock it only ever tries), snapshots leave it through a preallocated
//   pool, and every per-loop table it writes is a fixed table of 16 slots.
// * Any thread: the queue operations (setActiveLoop, setLoopControlState...), the
//   snapshot readers and getVoiceHandles.

#include "engine/LoopEngine.h"
#include "processor/ControlSnapshot.h"
#include "processor/ControlSnapshotPool.h"
#include "processor/ControlState.h"
#include "processor/GridHookState.h"
#include "processor/HostParameterTable.h"
#include "processor/LoopParameters.h"
#include "processor/LoopSlotTable.h"
#include "processor/RecordStateLock.h"
#include "processor/state/StateChunk.h"
#include "processor/midi/MidiInput.h"
#include "processor/modulation/Modulation.h"
#include "processor/overview/WaveformOverview.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class VovaRuntimeHost;
class MonomeRuntime;

// JUCE deletes the processor with a plain delete, so the alignment comes from the
// type: new and delete then agree on the aligned form.
class alignas(64) YEMTProcessor : public juce::AudioProcessor,
                                   private yemt::ModulationHost,
                                   private yemt::MidiInput::ControlSink {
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

    struct LoopRecord {
        yemt::VoiceHandle id = yemt::VoiceHandle::invalid();
        std::uint8_t loopNumber = 0;
        std::vector<double> left;
        std::vector<double> right;
        std::int32_t midiChannelMode = 0;
        std::int32_t noteMode = 0;
        bool recordArmed = false;
    };

    // Where a take began, for cutting the window down to it afterwards.
    struct RecordTakeStart {
        bool valid = false;
        double startSeconds = 0.0;
        std::uint64_t cycleCount = 0;
        bool forward = true;
    };

    // kind 0: waits for the record threshold; kind 1: first loop of a record chain.
    struct RecordArm {
        yemt::VoiceHandle loop = yemt::VoiceHandle::invalid();
        std::uint8_t kind = 0;
    };

    // Window modes: 0 leave, 1 start only, 2 length only, 3 both.
    struct LoopApplyRequest {
        LoopControlValues values;
        std::int32_t windowMode = 0;
        bool applyAll = false;
    };

    struct PresetLoop {
        double allocationSeconds = 0.0;
        LoopControlValues values;
    };

    struct ActiveLoop {
        yemt::VoiceHandle id{0, 0};
        bool valid = false;
    };

    struct GridStatus {
        bool connected = false;
        std::int32_t columns = 0;
        std::int32_t rows = 0;
        juce::String text;
    };

    static constexpr double kEngineSampleRate = 48000.0;
    static constexpr int kEngineMaxBlockFrames = 1024;

    YEMTProcessor();
    ~YEMTProcessor() override;

    // ---- juce::AudioProcessor ----
    const juce::String getName() const override { return "YEMT"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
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
    bool consumeStartupPresetAutoApply();
    bool isVovaRuntimeAllowed() const;
    void noteMicPermissionRequest();
    void maybeStartVovaRuntime();
    juce::String getRuntimeWebUiUrl();
    void ensureGridRuntimeStarted();
    bool isShuttingDown() const { return shuttingDown.load(); }

    // ---- accessors ----
    yemt::LoopEngine& getEngine() { return engine; }
    const yemt::LoopEngine& getEngine() const { return engine; }
    std::vector<yemt::VoiceHandle> getVoiceHandles() const;
    yemt::VoiceHandleList loadVoiceHandles() const;
    std::optional<LoopParameters> getLoopParameters(yemt::VoiceHandle id) const;
    GlobalSettings getGlobalSettings() const;
    double getLoadPercentage() const;
    float getParameterValue(std::uint8_t index) const;
    float getPanParameterValue() const { return getParameterValue(0); }
    float getVolumeParameterValue() const { return getParameterValue(1); }
    void setParameterValue(std::uint8_t index, double value);
    void setPanAndVolumeParameters(double pan, double volumeDb);
    void beginParameterGesture(std::uint8_t index);
    void endParameterGesture(std::uint8_t index);
    void beginPanVolumeGesture();
    void endPanVolumeGesture();
    bool isEngineReady() const { return engineReady; }

    // ---- control state: queue operations (any thread) ----
    void setActiveLoop(ActiveLoop loop);
    void setGlobalControlState(const ControlBlock& block);
    void setLoopControlState(yemt::VoiceHandle id, const LoopControlState& state);
    void queueLoopControlState(yemt::VoiceHandle id, const LoopControlState& state);
    void removeLoopControlState(yemt::VoiceHandle id);
    void installLoopControlState(yemt::VoiceHandle id, const LoopControlValues& values);
    void queueControlSnapshot(const PublishedControlState& snapshot);

    // ---- control state: audio side ----
    bool drainPendingControlUpdates();
    void markControlStateDirty() { publishPending.store(true); }
    // False when the snapshot could not be published now (it stays pending).
    bool publishControlState();
    void drainAndPublishControlState();
    std::optional<LoopControlValues> makeLoopControlsFromParameters(yemt::VoiceHandle id) const;
    bool applyHostParameterChanges();
    // Control phase, audio thread: queued grid modulation, then the LFOs of
    // every loop and of the globals (processor/modulation).
    bool applyGridModulationEvents(double now);
    bool applyModulation(double sampleRate);

    // ---- control state: readers (any thread) ----
    std::shared_ptr<const PublishedControlState> loadPublishedControlState() const;
    ActiveLoop getPublishedActiveLoop() const;
    ControlBlock getPublishedGlobalControls() const;
    std::optional<LoopControlState> getPublishedLoopControlState(yemt::VoiceHandle id) const;
    bool isRecordChainEnabled() const;
    bool isAutoTruncationEnabled() const;
    double getRecordThresholdDb() const;
    std::uint64_t getControlPublicationCount() const { return snapshotPool->publicationCount(); }
    // Every queue operation gets the next sequence number; a snapshot carries
    // the number of the latest one it includes. A caller that queued number n
    // sees its change reflected once the published number reaches n.
    std::uint64_t getLastQueuedControlSequence() const;
    std::uint64_t getPublishedControlSequence() const;

    // ---- global settings ----
    void applyGlobalSettingsPatch(const GlobalSettingsPatch& patch);
    void setRecordChainEnabled(bool enabled);
    void setAutoTruncationEnabled(bool enabled);
    void setRecordThresholdDb(double db);

    // ---- loops (message thread with processing suspended, or the audio thread) ----
    bool prepareEngineAndDefaults(double sampleRate, int blockSize);
    bool replaceLoopsFromPreset(const std::vector<PresetLoop>& presetLoops, juce::String* report);
    std::optional<yemt::VoiceHandle> createLoop(std::uint32_t frames, juce::String* status,
                                                std::optional<double> lengthSeconds,
                                                std::optional<double> startOffsetSeconds,
                                                std::optional<int> loopNumber);
    // These three suspend processing themselves (message thread).
    std::optional<yemt::VoiceHandle> createNewLoop();
    std::optional<yemt::VoiceHandle> duplicateLoop(yemt::VoiceHandle source);
    bool deleteLoop(yemt::VoiceHandle id);
    void removeAllLoops();
    void forgetLoopState(yemt::VoiceHandle id);
    const LoopRecord* findLoopRecord(yemt::VoiceHandle id) const;
    std::optional<int> getLoopNumber(yemt::VoiceHandle id) const;
    std::optional<int> lookupLoopNumber(yemt::VoiceHandle id) const { return getLoopNumber(id); }
    std::optional<yemt::VoiceHandle> findLoopIdByNumber(int loopNumber) const;
    bool isLoopNumberInUse(int loopNumber) const { return findLoopIdByNumber(loopNumber).has_value(); }
    std::optional<int> getInputSlotLoopNumber(yemt::VoiceHandle id, int slot) const;
    void sortLoopRecords();
    int getLoopCount() const { return static_cast<int>(loops.size()); }
    // The loop's buffer (null when the loop has no record). Message thread.
    const std::vector<double>* getLoopBuffer(yemt::VoiceHandle id, int channel) const;

    // ---- loop parameters (message or audio thread) ----
    void patchLoopParameters(yemt::VoiceHandle id, const yemt::LoopParametersPatch& patch);
    bool applyLoopParameters(yemt::VoiceHandle id, const LoopApplyRequest& request, juce::String* status);
    bool applyLoopControlsToEngine(yemt::VoiceHandle id, const LoopControlValues& values, std::int32_t windowMode,
                                   bool applyAll, juce::String* status);
    void applyLoopInputRouting(yemt::VoiceHandle id, const LoopControlValues& values);
    void reapplyLoopRouting();

    // ---- audio file import (message thread) ----
    bool importAudioFile(const juce::File& file, yemt::VoiceHandle target, yemt::VoiceHandle* resultHandle,
                         const LoopControlState* controlState, juce::String* error);
    bool importAudioIntoLoop(juce::AudioFormatReader& reader, yemt::VoiceHandle target, yemt::VoiceHandle* resultHandle,
                             const LoopControlState* controlState, juce::String* error);

    // ---- record arming and chain ----
    bool toggleRecord(yemt::VoiceHandle id);
    bool startRecording(yemt::VoiceHandle id);
    bool stopRecording(yemt::VoiceHandle id);
    bool forceRecordOff(yemt::VoiceHandle id);
    bool armRecording(yemt::VoiceHandle id);
    bool armChainedRecording(yemt::VoiceHandle id);
    bool cancelRecordArm(yemt::VoiceHandle id);
    bool cancelChainedRecordArm(yemt::VoiceHandle id);
    void resetRecordChain();
    void clearRecordArmsOfKind(std::uint8_t kind);
    void clearRecordArmFlags();
    void pruneRecordArms();
    void startArmedRecordings();
    void drainEngineEvents();
    void syncLoopsToHostTransport();
    bool prepareRecordStart(yemt::VoiceHandle id);
    std::uint64_t recordLengthFrames(yemt::VoiceHandle id) const;
    bool autoTruncateRecordedTake(yemt::VoiceHandle id, const yemt::LoopState& state, const yemt::LoopWindowResult& window,
                                  std::uint64_t cycles);
    bool isLoopRecordArmed(yemt::VoiceHandle id) const;
    bool isRecordThresholdActive() const;
    double getRecordThresholdGain() const;
    std::int32_t getLoopRecordMode(yemt::VoiceHandle id) const;
    bool hasRecordArms() const;
    // The chain's current loop while a chained take runs.
    std::optional<yemt::VoiceHandle> getRecordChainLoop() const;

    // ---- MIDI (audio thread; processor/midi) ----
    // True when the message changed control state.
    bool handleMidiMessage(const juce::uint8* data, int size, int samplePosition);
    std::uint64_t getHandledMidiEventCount() const { return handledMidiEvents.load(std::memory_order_relaxed); }
    const yemt::MidiInput& getMidiInput() const { return midiInput; }

    // ---- host state chunk (message thread) ----
    struct StateRestoreResult {
        bool changed = false;  // false: the looper is as it was
        int restored = 0;
        int skipped = 0;
        juce::String message;  // one sentence for the user
    };
    // getStateInformation with the reason of a failure (the block is then empty).
    bool saveStateChunk(juce::MemoryBlock& destination, juce::String* error);
    bool encodeStateChunk(juce::MemoryBlock& destination, juce::String* error);
    // setStateInformation for chunks of any size, with the outcome.
    StateRestoreResult restoreStateChunk(const void* data, std::size_t size);
    juce::String writeStateJson() const;
    bool hasLoops() const { return !loops.empty(); }
    // The stand-alone app's saved session, restored as the processor is made;
    // its outcome is kept for the app to show once its window is up.
    void restoreStartupState(const juce::MemoryBlock& chunk) { startupRestore = restoreStateChunk(chunk.getData(), chunk.getSize()); }
    std::optional<StateRestoreResult> takeStartupRestoreResult() { return std::exchange(startupRestore, std::nullopt); }
    // The largest chunk a save may produce (tests lower it).
    void setMaxStateChunkBytes(std::uint64_t bytes) { maxStateChunkBytes = bytes; }

    // ---- grid texts of the state chunk ----
    juce::var gridPatternsToVar() const;
    juce::var monomeLoopAssignmentsToVar() const;
    void setGridPatternsFromVar(const juce::var& value);
    void setMonomeLoopAssignmentsFromVar(const juce::var& value);

    // ---- waveform overview (processor/overview) ----
    // select: message thread or audio thread (grid keys), lock-free. The
    // others: message thread; rebuilds never wait for the audio thread.
    void selectOverviewLoop(std::optional<yemt::VoiceHandle> loop);
    void updateOverview();
    void rebuildOverview();
    std::optional<yemt::WaveformOverview> getOverview(yemt::VoiceHandle loop) const;
    std::uint64_t getOverviewRevision() const { return static_cast<std::uint32_t>(overview.revision()); }

    // ---- grid hooks ----
    void publishVoiceHandles();
    void queueGridModulationEvent(const yemt::GridModulationEvent& event) { gridModulationQueue.push(event); }
    int takeGridModulationEvents(std::array<yemt::GridModulationEvent, yemt::GridModulationQueue::kCapacity>& out)
    {
        return gridModulationQueue.takeAll(out);
    }
    void releaseGridNotesForVoice(yemt::VoiceHandle id);
    void clearMonomeEnvelopeBindings();
    void eraseMonomeEnvelopeBindingsForVoice(std::uint64_t loopKey);
    void updateGridHeldNotesFlag();
    void updateGridPatternPlayingFlag();
    GridStatus getGridStatus() const;
    bool hasGridRuntime() const { return gridRuntime != nullptr; }
    bool hasVovaRuntimeHost() const { return vovaRuntimeHost != nullptr; }

private:
    void registerHostParameters();
    // Renders [begin, end) of the device block through the engine in pieces the
    // engine takes; false when the engine refused one (the rest keeps its input).
    bool renderRange(juce::AudioBuffer<float>& buffer, int begin, int end);
    int findRecordTrigger(const juce::AudioBuffer<float>& buffer, int frames) const;
    void reportOverrun(double startSeconds, int frames, double sampleRate);
    void importFirstRunSample();
    // Record-state helpers; the caller holds recordLock.
    void dropTakeStart(yemt::VoiceHandle id);
    void setRecordArmedFlag(yemt::VoiceHandle id, bool armed);
    void clearChainCursor();
    LoopRecord* findLoopRecordMutable(yemt::VoiceHandle id);
    // Steps of createLoop after the buffers exist: the engine voice, parameters,
    // control state and record.
    std::optional<yemt::VoiceHandle> installNewLoop(int number, std::vector<double>&& left, std::vector<double>&& right,
                                                    juce::String* status, std::optional<double> lengthSeconds,
                                                    std::optional<double> startOffsetSeconds);
    // Edits the loop's stored parameters in place (an entry with the defaults
    // is made first when missing), optionally copying the two MIDI modes to its record.
    template <typename Edit>
    void editLoopParameters(yemt::VoiceHandle id, bool copyModesToRecord, Edit&& edit);
    // Erase the record, sort, publish the handles and prune the arms.
    void eraseLoopRecord(yemt::VoiceHandle id);
    // Release, forget and erase one loop record (processing suspended or audio thread).
    void discardLoop(yemt::VoiceHandle id, bool releaseGridNotes);
    void syncGridConnection();
    double stateSampleRate() const;
    bool captureLoopStateRecord(const LoopRecord& record, yemt::StateLoopHeader& header) const;
    // One decoded loop as a new loop with the given buffers (of its length);
    // the audio goes through the scratch pair.
    std::optional<yemt::VoiceHandle> restoreLoopFromStateRecord(const yemt::DecodedLoop& loop, int loopNumber,
                                                                std::vector<double>&& left, std::vector<double>&& right,
                                                                std::vector<double>& scratchLeft,
                                                                std::vector<double>& scratchRight, juce::String* why);
    // Queues the control state of the chunk's main text as one full snapshot.
    void readStateJson(const yemt::DecodedState& decoded);
    // The loops and their MIDI channel modes to the MIDI input, before a
    // block's messages (audio thread).
    void syncMidiLoops();
    // yemt::ModulationHost (audio thread, control phase)
    yemt::LoopState loopState(yemt::VoiceHandle loop) override;
    bool applyLoopControls(yemt::VoiceHandle loop, const LoopControlValues& values, std::int32_t windowMode) override;
    int inputSlotLoopNumber(yemt::VoiceHandle loop, int slot) override;
    void applyGlobalValues(const yemt::GlobalControlValues& values) override;
    // yemt::MidiInput::ControlSink (audio thread)
    bool applyMidiControlChange(yemt::VoiceHandle loop, const yemt::MidiControlChange& change) override;
    void dispatchGridEvents() {}
    void updateGridLoopDeleteHold(double) {}
    void advanceGridPatternPlayback(double) {}
    // The applied value, overridden by the published snapshot's globals and then
    // by pending ones (see isRecordChainEnabled).
    template <typename Value>
    Value readGlobalSetting(Value applied, std::optional<Value> yemt::GlobalControlValues::*field) const;

    // Members in construction order; destruction runs in reverse, so the grid
    // runtime goes first and the engine last.
    yemt::LoopEngine engine;
    std::atomic<bool> shuttingDown{false};
    bool micPermissionNoted = false;
    bool engineReady = false;
    std::vector<LoopRecord> loops;
    std::vector<double> inputLeft, inputRight, outputLeft, outputRight;
    std::array<yemt::EngineEvent, 64> engineEventScratch{};
    yemt::MidiInput midiInput{engine, *this};
    yemt::LoopSlotTable<LoopParameters> loopParameters;
    mutable juce::SpinLock loopParametersLock;  // whole records only; short copies
    // Record arms, take starts and the chain cursor: written by the message
    // thread's record operations and read and cleared by the audio thread. One
    // short spin lock (re-entrant on its owning thread) guards all of them.
    yemt::LoopSlotTable<RecordTakeStart> recordStartSnapshots;
    yemt::LoopSlotTable<RecordArm> recordArms;
    mutable yemt::RecordStateLock recordLock;

    // grid controller state
    yemt::SeqlockValue<yemt::VoiceHandleList> publishedVoiceHandles;
    yemt::GridModulationQueue gridModulationQueue;
    yemt::GridRuntimeFlags gridFlags;
    juce::SpinLock gridStateLock;
    int gridLastColumns = 0;
    int gridLastRows = 0;

    yemt::OverviewPublisher overview;
    // The overview being built (message thread), kept here so a rebuild does
    // not put 8 KB on the stack.
    yemt::WaveformOverview overviewScratch;

    // host transport follower (audio thread)
    bool hostWasPlaying = false;
    bool hostTransportKnown = false;

    GlobalSettings globalSettings;
    mutable juce::SpinLock globalSettingsLock;  // whole-field copies only
    bool recordChainActive = false;
    yemt::VoiceHandle recordChainLoop = yemt::VoiceHandle::invalid();
    bool recordChainTaking = false;
    std::atomic<std::uint64_t> handledMidiEvents{0};
    juce::AudioProcessLoadMeasurer loadMeasurer;
    double nextOverrunReportTime = 0.0;
    double engineSampleRate = kEngineSampleRate;
    yemt::LoopSlotTable<LoopControlState> loopControls;
    ControlBlock controls;
    yemt::VoiceHandle activeLoopId{0, 0};
    bool activeLoopValid = false;
    // Non-null only on the audio thread during its control phase: the processor
    // whose control phase runs there. Direct changes to the audio side's tables
    // are allowed only then; every other caller, on any thread, queues. (A plain
    // member flag would let a message-thread caller that happens to run during
    // the control phase write the audio thread's tables.)
    static thread_local const YEMTProcessor* controlPhaseOwner;
    bool inAudioCallback() const { return controlPhaseOwner == this; }
    std::uint8_t controlProfile = 0;
    double nextPublishTime = 0.0;
    mutable juce::SpinLock pendingLock;
    // Double-buffered queue: producers fill *pending under the lock; the drain
    // swaps the two pointers under the lock and works on the other buffer.
    std::unique_ptr<PendingControlUpdate> pendingStorage[2];
    PendingControlUpdate* pending = nullptr;
    PendingControlUpdate* draining = nullptr;
    std::shared_ptr<yemt::ControlSnapshotPool> snapshotPool;
    std::atomic<bool> publishPending{true};
    bool hostParameterSnapshotTaken = false;
    std::uint64_t controlQueueSequence = 0;    // under pendingLock
    std::uint64_t appliedControlSequence = 0;  // audio side
    float lastHostParameterValues[yemt::kHostParameterCount] = {};
    yemt::LoopSlotTable<double> lastWindowApplyTimes;
    yemt::LoopSlotTable<yemt::WindowSeconds> lastAppliedWindows;
    // The loop number behind each input slot of each loop (by voice slot),
    // worked out once per LFO pass instead of once per input LFO (audio thread).
    std::array<std::array<std::uint8_t, 15>, yemt::kLoopSlotCount> inputSlotNumbers{};
    bool inputSlotNumbersValid = false;
    // Grid modulation events taken in one block (audio thread).
    std::array<yemt::GridModulationEvent, yemt::GridModulationQueue::kCapacity> gridModulationScratch{};
    bool startupPresetAutoApply = true;
    std::uint64_t maxStateChunkBytes = yemt::StateChunkFormat::kMaxChunkBytes;
    std::optional<StateRestoreResult> startupRestore;
    juce::AudioParameterFloat* parameters[yemt::kHostParameterCount] = {};
    std::unique_ptr<VovaRuntimeHost> vovaRuntimeHost;
    std::unique_ptr<MonomeRuntime> gridRuntime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(YEMTProcessor)
};

// "vst", "vst3", "au", "auv3", "aax", "standalone", "unity", "lv2", else "undefined".
juce::String wrapperTypeNameOf(juce::AudioProcessor::WrapperType type);
