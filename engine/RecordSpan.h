#pragma once
// The loop buffer as the record path sees it, the frames recording touched and
// where a take's first frames are mirrored past the window. Plain data.

#include <cstdint>

namespace yemt {

// The loop buffer and its window, as the record path sees them.
struct LoopSpan {
    double* left = nullptr;
    double* right = nullptr;
    uint32_t bufferFrames = 0;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
};

// Where a take's frames at the window's start (at its end, in reverse) are copied
// past the window: frames in [sourceStart, sourceEnd) go to frame + shift. An empty
// source range copies nothing.
struct SeamMirror {
    uint32_t sourceStart = 0;
    uint32_t sourceEnd = 0;
    int64_t shift = 0;
};

// Frames touched by recording: [start, end).
struct WrittenRange {
    uint32_t start = 0;
    uint32_t end = 0;

    void include(uint32_t k, uint32_t bufferFrames)
    {
        start = k < start ? k : start;
        const uint32_t past = k + 1 < bufferFrames ? k + 1 : bufferFrames;
        end = past > end ? past : end;
    }
};

} // namespace yemt
