#pragma once
// A record or transport change made outside the audio thread: it travels in
// the control exchange's queue, behind the values queued before it, and the
// record controller carries it out (RecordController.h says what each does).
// Plain data, copied into the queue and out of it without the heap.

#include "engine/EngineTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace yemt {

enum class RecordArmKind : std::uint8_t; // processor/recording/RecordController.h
struct TransportChange;                  // processor/recording/TransportChange.h

enum class RecordCommandKind : std::uint8_t {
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

// A finished take's end, for cutting its window down (AutoTruncate).
struct RecordTakeEnd {
    const LoopState* state = nullptr;
    const LoopWindowResult* window = nullptr;
    std::uint64_t cycles = 0;
};

struct RecordCommand {
    RecordCommandKind kind = RecordCommandKind::Toggle;
    VoiceHandle loop = VoiceHandle::invalid();
    RecordArmKind armKind{};
    // The caller's data, alive while it waits for the result.
    const RecordTakeEnd* takeEnd = nullptr;
    TransportChange* changes = nullptr;
    std::size_t changeCount = 0;
    // Where the owner stores the result: -1 until done, then 0 or 1.
    std::atomic<int>* result = nullptr;
};

// How many commands may wait at once; one more is refused until a block takes
// them (the caller tries again).
constexpr std::size_t kQueuedRecordCommandCapacity = 64;

} // namespace yemt
