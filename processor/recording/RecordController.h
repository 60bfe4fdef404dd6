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
//   is queued as a command in the control exchange's queue, the one way in
//   from outside the audio thread, behind the values queued before it. The
//   audio thread takes the queue at the start of its next block and, once the
//   block's control phase has brought the values into force, carries out the
//   commands in the order they were queued (AudioBlock::runCommands). The
//   caller waits for the result: at most a block, plus a poll. Should the
//   callback stop meanwhile, the caller takes the callback lock and takes the
//   queue itself, in the same order: the values into force, then the
//   commands. With no callback rendering when it is called, an operation
//   runs on its caller at once, keeping the callback out, after any commands
//   still queued (and the values before them); values queued with no command
//   waiting are left to the next block. The audio thread therefore never
//   waits for a record operation of another thread.
// * Readers (isLoopRecordArmed, hasRecordArms, getRecordChainLoop) read what
//   the owner published after each change, without waiting.
// * Engine calls are lock-free.

#include "engine/LoopEngine.h"
#include "processor/exchange/ControlExchange.h"
#include "processor/exchange/RecordCommand.h"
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

// What the controller reads of the rest of the processor (any thread), and
// the one step of the processor's it takes.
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
    // For a thread that keeps the callback out and takes the queue itself:
    // the queued values taken and brought into force, as a block's control
    // phase does; the commands stay queued.
    virtual void bringQueuedValuesIntoForce() const = 0;
};

class RecordController {
public:
    RecordController(LoopEngine& engine, LoopRegistry& registry, ControlExchange& queue,
                     const RecordSettings& settings);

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
    // Play, stop, rate, jump and clear travel as the record operations do, so
    // that a record key and a play key reach the engine in the order they were
    // pressed, and never from the caller's thread while the callback runs.
    // Each change gets its status; false when one was refused.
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

    // The audio thread owns the record state while one lives (one per block).
    class AudioBlock {
    public:
        explicit AudioBlock(RecordController& controller);
        ~AudioBlock();
        AudioBlock(const AudioBlock&) = delete;
        AudioBlock& operator=(const AudioBlock&) = delete;

        // The commands this block's drain took, in the order they were
        // queued; called once the control phase has brought the values queued
        // with them into force.
        void runCommands();

    private:
        RecordController& controller;
        const RecordController* previous;
        const RecordController* previousBlock;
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
    using CommandKind = RecordCommandKind;
    using Command = RecordCommand;

    // Runs the command on this thread when it may own the record state, else
    // queues it for the audio thread and waits.
    bool run(const Command& command);
    bool execute(const Command& command);
    // Carries out the commands a drain took, storing each result (the owner).
    void runTaken();
    // An owner outside a block takes the queue as a block would when commands
    // wait in it: the values into force, then the commands in their order.
    void takeQueue();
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
    ControlExchange& queue;
    std::atomic<std::int32_t> queuedCount{0};
    // An owner taking the queue: a record operation its values cause (the
    // chain switched off) runs at once instead of taking the queue again.
    bool takingQueue = false;
    // The block being rendered has run the commands it took (AudioBlock).
    bool commandPointPassed = false;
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
