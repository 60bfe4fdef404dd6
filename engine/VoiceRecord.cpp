// The voice's record path around the gate and the writer: record start and end
// bookkeeping, the tail that continues the recorded stream after recording stops,
// and the seam mirroring that copies the window's first frames past its end.
// Audio thread only.

#include "engine/Voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yemt {

// Gives the tail setting as whole frames, never fewer than 1: zero, negative and NaN settings all
// fail the first test.
uint32_t Voice::tailFrames() const
{
    const double s = gate.tailSecondsSetting();
    if (!(s > 0.0) || !(sampleRate > 0.0))
        return 1;
    const double f = std::nearbyint(s * sampleRate);
    if (f < 1.0)
        return 1;
    // 0.01 s at 48000 Hz gives 480; the cap comes before the cast because converting an
    // out-of-range double to uint32_t is undefined.
    return f > 4294967295.0 ? 0xFFFFFFFFu : uint32_t(f);
}

// With hasLastWritten cleared, beginTail places its cursor from the head position; with
// mirrorFrames at 0, mirrorSeamSamples uses the current tail setting.
void Voice::clearRecordBookkeeping()
{
    wrappedWhileRecording = 0;
    recordReverse = 0;
    mirrorFrames = 0;
    edgeFlag = 0;
    edgeCount = 0;
    hasLastWritten = 0;
    lastWrittenIndex = 0;
}

// Grows the half-open written range to take in frame k. Gaps count as written: [10, 11) plus frame
// 20 becomes [10, 21).
void Voice::noteWritten(uint32_t k)
{
    writtenStart = std::min(writtenStart, k);
    writtenEnd = std::max(writtenEnd, std::min(bufferFrames, k + 1));
}

// Puts the tail cursor one frame behind the head in its direction of travel, wrapped into the loop
// window when there is one.
void Voice::resetWriteCursor(double position, bool reverse)
{
    if (bufferFrames == 0) {
        tailCursor = 0;
        return;
    }
    double x = reverse ? position + 1.0 : position - 1.0;
    if (windowEnd > windowStart)
        x = wrapToLoopWindow(x);
    double m = std::fmod(x, double(bufferFrames));
    if (m < 0.0)
        m += double(bufferFrames);
    // Adding bufferFrames to a tiny negative remainder can round up to bufferFrames itself; the
    // modulo turns that into frame 0.
    tailCursor = uint32_t(m) % bufferFrames;
}

void Voice::planSeamWrites(bool reverse)
{
    if (bufferFrames == 0 || windowEnd <= windowStart)
        return;
    const int64_t len = int64_t(windowEnd) - int64_t(windowStart);
    // Queues the seven frames behind the cursor, farthest first, wrapped inside the window.
    for (int k = 7; k >= 1; --k) {
        const int64_t rel = int64_t(tailCursor) + (reverse ? k : -k) - int64_t(windowStart);
        int64_t m = rel % len;
        if (m < 0)
            m += len;
        const int64_t frame = int64_t(windowStart) + m;
        if (frame >= 0 && frame < int64_t(bufferFrames) && seamCount < 8)
            seamIndices[seamCount++] = uint32_t(frame);
    }
}

void Voice::beginTail(double headPosition, bool reverse)
{
    seamNext = 0;
    seamCount = 0;
    edgeFlag = 0;
    edgeCount = 0;
    tailCursor = windowEnd;
    tailCursorActive = 1;
    tailReverse = reverse ? 1 : 0;
    contentStart = windowStart;
    contentEnd = windowEnd;
    hasContent = 1;
    recordReverse = tailReverse;
    // Fixed here, so a later change of the tail setting does not alter how much this take mirrors.
    mirrorFrames = tailFrames();
    // The cursor resumes eight frames past the last written one, and the seam list covers the
    // seven between. In window [100, 200), last frame 195 going forward gives cursor 103 and seam
    // frames 196 to 199, then 100 to 102.
    if (hasLastWritten && windowEnd > windowStart) {
        const int64_t len = int64_t(windowEnd) - int64_t(windowStart);
        int64_t m = (int64_t(lastWrittenIndex) + (tailReverse ? -8 : 8) - int64_t(windowStart)) % len;
        if (m < 0)
            m += len;
        tailCursor = uint32_t(int64_t(windowStart) + m);
    } else {
        resetWriteCursor(headPosition, tailReverse != 0);
    }
    planSeamWrites(tailReverse != 0);
    if (tailReverse)
        edgeFlag = tailCursor == windowStart ? 1 : 0;
    else
        edgeFlag = (windowEnd != 0 && tailCursor + 1 == windowEnd) ? 1 : 0;
}

// Copies just the frames the writer lists as written. With window [100, 200) and d = 10, forward
// recording copies 103 to 203 and reverse copies 195 to 95. Since d never exceeds the window
// length, a copy never lands on a source frame.
void Voice::mirrorSeamSamples()
{
    if (bufferLeft == nullptr || !wrappedWhileRecording || windowEnd <= windowStart)
        return;
    uint32_t d = mirrorFrames != 0 ? mirrorFrames : tailFrames();
    d = std::min(d, windowEnd - windowStart);
    uint32_t srcStart, srcEnd;
    int64_t shift;
    if (!recordReverse) {
        if (windowEnd >= bufferFrames)
            return;
        d = std::min(d, bufferFrames - windowEnd);
        srcStart = windowStart;
        srcEnd = windowStart + d;
        shift = int64_t(windowEnd) - int64_t(windowStart);
    } else {
        d = std::min(d, windowStart);
        srcStart = windowEnd - d;
        srcEnd = windowEnd;
        shift = int64_t(windowStart) - int64_t(d) - int64_t(srcStart);
    }
    const uint32_t count = recordWriter.writtenFrames();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t k = recordWriter.writtenFrame(i);
        if (k < srcStart || k >= srcEnd)
            continue;
        const int64_t t = int64_t(k) + shift;
        if (t < 0 || t >= int64_t(bufferFrames))
            continue;
        // Must run while the target frame still holds its old samples.
        recordWriter.beforeWrite(uint32_t(t));
        bufferLeft[t] = bufferLeft[k];
        bufferRight[t] = bufferRight[k];
        noteWritten(uint32_t(t));
    }
}

} // namespace yemt
