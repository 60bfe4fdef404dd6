#pragma once
// The record controller: record arms (waiting for the input threshold or
// starting a record chain), where each take began, the record chain's cursor,
// and cutting a finished take's window down to what was recorded.
//
// Threads
// * toggleRecord and the start, stop and arm operations run on the message
//   thread (editor, host API) or inside the audio callback (grid).
// * startArmedRecordings and drainEngineEvents run on the audio thread.
// * The arms, take starts, chain cursor and the records' recordArmed flags are
//   touched only under recordLock, which every public operation takes once for
//   its whole run (it is re-entrant, so the operations may call one another).
//   Engine calls are lock-free.
// * isLoopRecordArmedPublished reads a copy of the armed flags that the writers
//   publish under recordLock, without taking it: for readers that poll often
//   and must never make the audio thread wait (the editor's loop rings).

#include "engine/LoopEngine.h"
#include "processor/loops/LoopRegistry.h"
#include "processor/loops/LoopSlotTable.h"
#include "processor/recording/RecordStateLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace yemt {

// Where a take began, for cutting the window down to it afterwards.
struct RecordTakeStart {
    bool valid = false;
    double startSeconds = 0.0;
    std::uint64_t cycleCount = 0;
    bool forward = true;
};

// kind 0: waits for the record threshold; kind 1: first loop of a record chain.
struct RecordArm {
    VoiceHandle loop = VoiceHandle::invalid();
    std::uint8_t kind = 0;
};

// What the controller reads of the rest of the processor (any thread).
class RecordSettings {
public:
    virtual ~RecordSettings() = default;
    virtual bool engineReady() const = 0;
    virtual bool recordChainEnabled() const = 0;
    virtual bool autoTruncationEnabled() const = 0;
    virtual double recordThresholdDb() const = 0;
    virtual double engineSampleRate() const = 0;
    virtual double hostSampleRate() const = 0;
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
    void clearRecordArmsOfKind(std::uint8_t kind);
    void clearRecordArmFlags();
    void pruneRecordArms();
    void startArmedRecordings();
    void drainEngineEvents();
    bool prepareRecordStart(VoiceHandle id);
    std::uint64_t recordLengthFrames(VoiceHandle id) const;
    bool autoTruncateRecordedTake(VoiceHandle id, const LoopState& state, const LoopWindowResult& window,
                                  std::uint64_t cycles);
    bool isLoopRecordArmed(VoiceHandle id) const;
    // Lock-free: whether the loop is armed, as last published. A loop that has
    // been forgotten reads false.
    bool isLoopRecordArmedPublished(VoiceHandle id) const;
    bool isRecordThresholdActive() const;
    double getRecordThresholdGain() const;
    std::int32_t getLoopRecordMode(VoiceHandle id) const;
    bool hasRecordArms() const;
    // The chain's current loop while a chained take runs.
    std::optional<VoiceHandle> getRecordChainLoop() const;

    // A loop goes away: its take start and arm go, and the chain ends when it
    // ran through this loop.
    void forgetLoop(VoiceHandle id);
    // Every arm and take start goes (all loops removed).
    void clearAll();
    // Back to the state of a fresh processor (engine bring-up).
    void reset();

private:
    // Helpers; the caller holds recordLock.
    void dropTakeStart(VoiceHandle id);
    void setRecordArmedFlag(VoiceHandle id, bool armed);
    void publishArmed(VoiceHandle id, bool armed);
    void clearChainCursor();

    LoopEngine& engine;
    LoopRegistry& registry;
    const RecordSettings& settings;
    LoopSlotTable<RecordTakeStart> recordStartSnapshots;
    LoopSlotTable<RecordArm> recordArms;
    mutable RecordStateLock recordLock;
    bool recordChainActive = false;
    VoiceHandle recordChainLoop = VoiceHandle::invalid();
    bool recordChainTaking = false;
    std::array<EngineEvent, 64> engineEventScratch{};
    // Per voice slot, the packed handle of the loop armed there (the invalid
    // handle when none): a stale handle of a reused slot never reads as armed.
    std::array<std::atomic<std::uint64_t>, kLoopSlotCount> publishedArms;
};

} // namespace yemt
