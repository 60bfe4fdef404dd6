#pragma once
// Loop buffers for the grid's loop creation and deletion, which run inside
// the audio callback: a new loop's tens of megabytes are allocated and zeroed
// on the message thread and handed in once ready, and a deleted loop's
// buffers are handed out to be freed there. The audio thread only swaps
// vectors, so the other loops play on without a gap.
//
// Every press that asks for a missing loop is kept: creations queue, one slot
// per loop number, and are handed in in the order they were asked for, so the
// assignment of the last press lands last. A second press for a loop already
// on its way re-aims it (its tile and time) instead of making it twice.
//
// The audio thread never frees: the trash holds every pair it can hand out
// while the message thread does not come round (16 loops deleted, 16 more
// made from buffers that were ready, and deleted in turn), and where even
// that is full the caller waits (canDiscard) instead of freeing.
//
// Threads: request, take, canDiscard and discard on the audio thread; service
// on the message thread (the grid controller's timer).

#include "processor/loops/LoopSamples.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace yemt::grid {

struct GridCreateRequest {
    std::uint32_t loopNumber = 0;
    std::uint32_t tile = 0;
    double timeSeconds = 0.0;
    std::uint32_t frames = 0;
};

class GridLoopHandoff {
public:
    // One slot per loop number: the queue holds every loop that can be missing.
    static constexpr std::size_t kCreateSlots = 16;
    // The loops there are, and as many again made from buffers ready before
    // the message thread stalled.
    static constexpr std::size_t kTrashSlots = 2 * kCreateSlots;

    // Audio thread. False only for a request without frames or when every
    // slot is taken by other loop numbers (more than the loops there are).
    bool request(const GridCreateRequest& request);
    // Audio thread: the oldest request and its zeroed buffers, swapped into
    // the given empty vectors, once the message thread made them. A later
    // request never overtakes an earlier one still being made.
    bool take(GridCreateRequest& request, LoopSamples& left, LoopSamples& right);
    // Audio thread: moves the buffers out to be freed on the message thread;
    // false (the vectors untouched) when every slot is still full.
    bool discard(LoopSamples& left, LoopSamples& right);
    // Audio thread: whether a discard would find a slot now. Only the audio
    // thread fills slots, so the answer holds until it discards.
    bool canDiscard() const;

    // Message thread: allocates what was requested, frees what was discarded.
    // A creation that finds no memory is dropped and logged.
    void service();
    // Discarded buffers are freed only while this lock is held (a copy of a
    // loop being made elsewhere holds it while it reads a loop's buffers).
    void guardFrees(std::mutex& lock) { freeLock = &lock; }

private:
    enum Stage : int { idle = 0, requested = 1, ready = 2 };
    struct CreateSlot {
        std::atomic<int> stage{idle};
        std::uint32_t frames = 0;     // read by the message thread once requested
        std::uint32_t loopNumber = 0; // likewise, for its log line
        GridCreateRequest request;    // audio thread only
        std::uint64_t order = 0;      // audio thread only
        LoopSamples left;
        LoopSamples right;
    };
    struct TrashSlot {
        std::atomic<bool> full{false};
        LoopSamples left;
        LoopSamples right;
    };

    std::array<CreateSlot, kCreateSlots> creates;
    std::uint64_t nextOrder = 1; // audio thread only
    std::array<TrashSlot, kTrashSlots> trash;
    std::mutex* freeLock = nullptr;
};

} // namespace yemt::grid
