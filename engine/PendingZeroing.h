#pragma once
// Frames of a loop buffer that must read as silence but are zeroed a bounded
// amount per block, so that no block pays for clearing 60 MB at once: a cleared
// loop, or the frames a widened window exposed. Ranges are worked off in order,
// each in the direction the play head will reach its frames.
//
// A frame the record path writes while it is still pending is claimed first: it
// is zeroed now and taken out of the pending ranges, so the take starts over
// silence and the clearing that follows never erases it.
//
// Thread: audio thread only (inside the voice's block and the operations the
// engine applies at the start of a block). Fixed size, never allocates.

#include "engine/BufferWriteMap.h"

#include <cstdint>

namespace yemt {

class PendingZeroing {
public:
    static constexpr uint32_t kMaxRanges = 8;

    void attach(double* left, double* right, uint32_t frames);
    // While a copy of the loop is being made, every zeroed frame is marked.
    void setWriteMap(BufferWriteMap* map) { writeMap = map; }
    // Forgets every pending range (the buffer's content was replaced).
    void reset() { count = 0; }
    bool pending() const { return count != 0; }
    // Calls f(low, high) for each pending range [low, high).
    template <class F>
    void forEachPending(F&& f) const
    {
        for (uint32_t i = 0; i < count; ++i)
            f(ranges[i].low, ranges[i].high);
    }
    // Whether any frame was zeroed since the last call.
    bool takeZeroed()
    {
        const bool any = zeroed != 0;
        zeroed = 0;
        return any;
    }

    // Adds [start, end) to be zeroed after the ranges already pending; descending
    // ranges are zeroed from their end down. With no room left the range is zeroed
    // at once.
    void schedule(uint32_t start, uint32_t end, bool descending);
    // Zeroes up to budget frames, first range first.
    void step(uint32_t budget);
    // Zeroes everything still pending.
    void finish() { step(0xFFFFFFFFu); }
    // Before frame k is written: zeroes it if it is pending and takes it out.
    void claim(uint32_t k)
    {
        for (uint32_t i = 0; i < count; ++i)
            if (k >= ranges[i].low && k < ranges[i].high) {
                claimIn(i, k);
                return;
            }
    }
    // A play head will read from position on, in its direction: the frames there
    // are zeroed first (the few under it at once, the rest from the next step on).
    void prioritise(double position, bool descending);

private:
    struct Range {
        uint32_t low = 0; // pending frames are [low, high)
        uint32_t high = 0;
        uint8_t descending = 0;
    };
    void zero(uint32_t from, uint32_t to);
    void claimIn(uint32_t index, uint32_t k);
    void insert(uint32_t index, const Range& range);
    void removeAt(uint32_t index);

    double* left = nullptr;
    double* right = nullptr;
    uint32_t frames = 0;
    Range ranges[kMaxRanges];
    uint32_t count = 0;
    uint8_t zeroed = 0;
    BufferWriteMap* writeMap = nullptr;
};

} // namespace yemt
