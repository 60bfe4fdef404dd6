#pragma once
// The record controller: record arms (waiting for the input threshold or
// starting a record chain), where each take began, the record chain's cursor,
// and cutting a finished take's window down to what was recorded.
//
// Threads
// * The arms, take starts, chain cursor and the records' recordArmed flags
//   have one owner at a time, and no lock: the audio thread while it renders
//   a block (AudioBlock), or a thread that keeps the audio callback out (it
//   holds the processor's callback lock: Exclusive, or processing is not
//   running), or the thread that renders the blocks itself (tests).
// * Every public operation called by any other thread while the callback runs
//   is queued as a command; the audio thread carries it out at the start of
//   its next block and the caller waits for the result (at most a block, plus
//   a poll; should the callback stop meanwhile, the caller takes the callback
//   lock and carries out what is queued itself). The audio thread therefore
//   never waits for a record operation of another thread.
// * Readers (isLoopRecordArmed, hasRecordArms, getRecordChainLoop) read what
//   the owner published after each change, without waiting.
// * Engine calls are lock-free.

#include "engine/BoundedQueue.h"
#include "engine/LoopEngine.h"
#include "processor/loops/LoopRegistry.h"
#include "processor/loops/LoopSlotTable.h"
#include "processor/recording/TransportChange.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include <juce_core/juce_core.h>

namespace yemt {

// Where a take began, for cutting the window down to it afterwards.
struct RecordTakeStart {
    bool valid = false;
    double startSeconds = 0.0;
    std::uint64_t cycleCount = 0;
    bool forward = true;
};

// What an armed loop waits for.
enum class RecordArmKind : std::uint8_t {
    threshold = 0, // the input to reach the record threshold
    chain = 1      // its turn as the first loop of a record chain
};

struct RecordArm {
    VoiceHandle loop = VoiceHandle::invalid();
    RecordArmKind kind = RecordArmKind::threshold;
};

// What the controller reads of the rest of the processor (any thread).
class RecordSettings {
public:
    virtual ~RecordSettings() = default;
    virtual bool engineReady() const = 0;
    virtual bool recordChainEnabled() const = 0;
    virtual bool autoTruncationEnabled() const = 0;
    // Held to its range: -120 (off) .. 0 dB.
    virtual double thresholdDb() const = 0;
    virtual double engineSampleRate() const = 0;
    virtual double hostSampleRate() const = 0;
    // Whether the audio callback is kept from rendering, and the lock it
    // renders under.
    virtual bool processingSuspended() const = 0;
    virtual const juce::CriticalSection& callbackLock() const = 0;
};

class RecordController {
public:
    RecordController(LoopEngine& engine, LoopRegistry& registry, const RecordSettings& settings);

    bool toggleRecord(VoiceHandle id);
    bool startRecording(VoiceHandle id);
    bool stopRecording(VoiceHandle id);
    bool forceRecordOff(VoiceHandle id);
    bool armRecording(VoiceHandle id);
    bool armChainedRecording(VoiceHandle id);
    bool cancelRecordArm(VoiceHandle id);
    bool cancelChainedRecordArm(VoiceHandle id);
    void resetRecordChain();
    void clearRecordArmsOfKind(RecordArmKind kind);
    void clearRecordArmFlags();
    void pruneRecordArms();
    void startArmedRecordings();
    void drainEngineEvents();
    bool prepareRecordStart(VoiceHandle id);
    std::uint64_t recordLengthFrames(VoiceHandle id) const;
    bool autoTruncateRecordedTake(VoiceHandle id, const LoopState& state, const LoopWindowResult& window,
                                  std::uint64_t cycles);
    // Play, stop, rate, jump and clear travel the same queue as the record
    // operations, so that a record key and a play key reach the engine in the
    // order they were pressed, and never from the caller's thread while the
    // callback runs. Each change gets its status; false when one was refused.
    bool changeTransport(TransportChange* changes, std::size_t count);
    bool isLoopRecordArmed(VoiceHandle id) const;
    // Whether the loop is armed, as last published. A loop that has been
    // forgotten reads false.
    bool isLoopRecordArmedPublished(VoiceHandle id) const;
    bool isRecordThresholdActive() const;
    double getRecordThresholdGain() const;
    RecordMode getLoopRecordMode(VoiceHandle id) const;
    bool hasRecordArms() const;
    // The chain's current loop while a chained take runs.
    std::optional<VoiceHandle> getRecordChainLoop() const;
    // Operations other threads queued that no owner has carried out yet (a
    // moment below 0 while an owner takes one just queued).
    std::int32_t queuedOperationCount() const { return queuedCount.load(std::memory_order_acquire); }

    // A loop goes away: its take start and arm go, and the chain ends when it
    // ran through this loop.
    void forgetLoop(VoiceHandle id);
    // Every arm and take start goes (all loops removed).
    void clearAll();
    // Back to the state of a fresh processor (engine bring-up).
    void reset();

    // The audio thread owns the record state while one lives (one per block):
    // it first carries out the commands queued since the last block.
    class AudioBlock {
    public:
        explicit AudioBlock(RecordController& controller);
        ~AudioBlock();
        AudioBlock(const AudioBlock&) = delete;
        AudioBlock& operator=(const AudioBlock&) = delete;

    private:
        RecordController& controller;
        const RecordController* previous;
    };

    // For a thread that holds the callback lock (the loop hand-overs): record
    // operations run on it directly, since no block can render meanwhile.
    class Exclusive {
    public:
        explicit Exclusive(const RecordController& controller);
        ~Exclusive();
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        const RecordController* previous;
    };

private:
    enum class CommandKind : std::uint8_t {
        Toggle,
        Start,
        Stop,
        ForceOff,
        Arm,
        ArmChained,
        CancelArm,
        CancelChainedArm,
        ResetChain,
        ClearArmsOfKind,
        ClearArmFlags,
        Prune,
        StartArmed,
        DrainEvents,
        AutoTruncate,
        Transport,
        Forget,
        ClearAll,
        Reset,
    };
    struct AutoTruncateArguments {
        const LoopState* state;
        const LoopWindowResult* window;
        std::uint64_t cycles;
    };
    struct Command {
        CommandKind kind = CommandKind::Toggle;
        VoiceHandle loop = VoiceHandle::invalid();
        RecordArmKind armKind = RecordArmKind::threshold;
        const AutoTruncateArguments* truncate = nullptr;
        // The caller's changes (Transport), alive while it waits.
        TransportChange* changes = nullptr;
        std::size_t changeCount = 0;
        // Where the owner stores the result: -1 until done, then 0 or 1.
        std::atomic<int>* result = nullptr;
    };

    // Runs the command on this thread when it may own the record state, else
    // queues it for the audio thread and waits.
    bool run(const Command& command);
    bool execute(const Command& command);
    // Carries out the queued commands (the owner).
    void executeQueued();
    // Blocks are being rendered: the audio thread will take queued commands.
    bool callbackRunning() const;

    bool toggleRecordNow(VoiceHandle id);
    bool startRecordingNow(VoiceHandle id);
    bool stopRecordingNow(VoiceHandle id);
    bool forceRecordOffNow(VoiceHandle id);
    bool armRecordingNow(VoiceHandle id);
    bool armChainedRecordingNow(VoiceHandle id);
    bool cancelRecordArmNow(VoiceHandle id);
    bool cancelChainedRecordArmNow(VoiceHandle id);
    void resetRecordChainNow();
    void clearRecordArmsOfKindNow(RecordArmKind kind);
    void clearRecordArmFlagsNow();
    void pruneRecordArmsNow();
    void startArmedRecordingsNow();
    void drainEngineEventsNow();
    bool autoTruncateRecordedTakeNow(VoiceHandle id, const LoopState& state, const LoopWindowResult& window,
                                     std::uint64_t cycles);
    bool changeTransportNow(TransportChange* changes, std::size_t count);
    void forgetLoopNow(VoiceHandle id);
    void clearAllNow();
    void resetNow();

    // Helpers; the caller owns the record state.
    void publishSummary();
    void dropTakeStart(VoiceHandle id);
    void setRecordArmedFlag(VoiceHandle id, bool armed);
    void publishArmed(VoiceHandle id, bool armed);
    void clearChainCursor();

    LoopEngine& engine;
    LoopRegistry& registry;
    const RecordSettings& settings;
    LoopSlotTable<RecordTakeStart> recordStartSnapshots;
    LoopSlotTable<RecordArm> recordArms;
    BoundedQueue<Command, 64> commands;
    std::atomic<std::int32_t> queuedCount{0};
    // The thread of the last block, and when that block began (high-resolution
    // ticks): whether blocks are being rendered, and by whom.
    std::atomic<std::thread::id> audioThread{};
    std::atomic<juce::int64> lastBlockTicks{0};
    std::atomic<bool> inBlock{false};
    bool recordChainActive = false;
    VoiceHandle recordChainLoop = VoiceHandle::invalid();
    bool recordChainTaking = false;
    std::array<EngineEvent, 64> engineEventScratch{};
    // Per voice slot, the packed handle of the loop armed there (the invalid
    // handle when none): a stale handle of a reused slot never reads as armed.
    std::array<std::atomic<std::uint64_t>, kLoopSlotCount> publishedArms;
    std::atomic<std::uint32_t> publishedArmCount{0};
    std::atomic<std::uint64_t> publishedChainLoop{VoiceHandle::invalid().packed()};
};

} // namespace yemt
