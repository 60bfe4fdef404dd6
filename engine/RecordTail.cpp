/*
 * Picks the buffer frames a take's tail writes and those copied past the window. During recording
 * the last frame written is remembered; begin sets the cursor eight frames further on and lists
 * the seven between as the seam. Each tail sample then calls writeEdgeAndSeam and passes its
 * result to writeCursor, so the two write one frame at most. The seam wraps inside the window,
 * while the cursor runs on to the buffer's edge and stops there.
 */
#include "engine/RecordTail.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace {
// fmod keeps the sign of its first argument, so a negative remainder is moved up by one length: in
// the window 100 to 200, 95 becomes 195.
double wrapIntoWindow(const LoopSpan& s, double x)
{
    const double len = double(s.windowEnd) - double(s.windowStart);
    if (!(len > 0.0))
        return s.windowStart;
    double m = std::fmod(x - double(s.windowStart), len);
    if (m < 0.0)
        m += len;
    return double(s.windowStart) + m;
}
} // namespace

void RecordTail::reset(uint32_t windowEnd)
{
    cursorActive = 0;
    tailReverse = 0;
    cursor = windowEnd;
    seamNext = seamCount = 0;
    clearBookkeeping();
}

// Leaves the cursor and the seam alone, so a tail already running goes on writing, though the edge
// no longer widens the written range.
void RecordTail::clearBookkeeping()
{
    wrappedWhileRecording = 0;
    recordReverse = 0;
    mirrorFrames = 0;
    edgeFlag = 0;
    edgeCount = 0;
    hasLastWritten = 0;
    lastWrittenIndex = 0;
}

void RecordTail::recordStarted(bool reverse, uint32_t tailFrames)
{
    wrappedWhileRecording = 0;
    edgeFlag = 0;
    edgeCount = 0;
    hasLastWritten = 0;
    lastWrittenIndex = 0;
    recordReverse = reverse ? 1 : 0;
    mirrorFrames = tailFrames;
}

void RecordTail::resetWriteCursor(const LoopSpan& s, double position, bool reverse)
{
    if (s.bufferFrames == 0) {
        cursor = 0;
        return;
    }
    // One frame behind the head in its direction of travel: at position 100 that is 99 forward and
    // 101 in reverse.
    double x = reverse ? position + 1.0 : position - 1.0;
    if (s.windowEnd > s.windowStart)
        x = wrapIntoWindow(s, x);
    double m = std::fmod(x, double(s.bufferFrames));
    if (m < 0.0)
        m += double(s.bufferFrames);
    // Adding the length to a tiny negative remainder can round to bufferFrames itself; the modulo
    // brings that back to 0.
    cursor = uint32_t(m) % s.bufferFrames;
}

void RecordTail::planSeamWrites(const LoopSpan& s, bool reverse)
{
    if (s.bufferFrames == 0 || s.windowEnd <= s.windowStart)
        return;
    const int64_t len = int64_t(s.windowEnd) - int64_t(s.windowStart);
    // Lists the frames in stream order. Forward, with a window of 0 to 100 and the last write at
    // 95, the cursor is at 3 and the seam is 96 to 99, then 0 to 2.
    for (int k = 7; k >= 1; --k) {
        const int64_t rel = int64_t(cursor) + (reverse ? k : -k) - int64_t(s.windowStart);
        int64_t m = rel % len;
        if (m < 0)
            m += len;
        const int64_t frame = int64_t(s.windowStart) + m;
        if (frame >= 0 && frame < int64_t(s.bufferFrames) && seamCount < 8)
            seamIndices[seamCount++] = uint32_t(frame);
    }
}

void RecordTail::begin(const LoopSpan& s, double headPosition, bool reverse, uint32_t tailFrames)
{
    seamNext = 0;
    seamCount = 0;
    edgeFlag = 0;
    edgeCount = 0;
    cursor = s.windowEnd;
    cursorActive = 1;
    tailReverse = reverse ? 1 : 0;
    recordReverse = tailReverse;
    mirrorFrames = tailFrames;
    if (hasLastWritten && s.windowEnd > s.windowStart) {
        // Eight frames past the last one written: the seam fills the seven between.
        const int64_t len = int64_t(s.windowEnd) - int64_t(s.windowStart);
        int64_t m = (int64_t(lastWrittenIndex) + (tailReverse ? -8 : 8) - int64_t(s.windowStart)) % len;
        if (m < 0)
            m += len;
        cursor = uint32_t(int64_t(s.windowStart) + m);
    } else {
        resetWriteCursor(s, headPosition, tailReverse != 0);
    }
    planSeamWrites(s, tailReverse != 0);
    if (tailReverse)
        edgeFlag = cursor == s.windowStart ? 1 : 0;
    else
        edgeFlag = (s.windowEnd != 0 && cursor + 1 == s.windowEnd) ? 1 : 0;
}

void RecordTail::restartAt(const LoopSpan& s, double headPosition, bool reverse)
{
    seamNext = seamCount = 0;
    edgeFlag = 0;
    edgeCount = 0;
    cursor = s.windowEnd;
    cursorActive = 1;
    tailReverse = reverse ? 1 : 0;
    resetWriteCursor(s, headPosition, reverse);
}

bool RecordTail::writeEdgeAndSeam(const LoopSpan& s, WrittenRange& written, RecordWriter& writer, double inL,
                                  double inR, const OverdubGains& gains)
{
    // Seam samples count too: with the window's end at 200 in a buffer of 1000, the third tail
    // sample takes the range to at least 203. The sum is made in 64 bits so that it cannot
    // overflow before it is limited to the buffer.
    if (edgeFlag) {
        ++edgeCount;
        if (!tailReverse) {
            if (s.windowEnd < s.bufferFrames)
                written.end = std::max(written.end,
                                       uint32_t(std::min<uint64_t>(s.bufferFrames, uint64_t(s.windowEnd) + edgeCount)));
        } else {
            written.start = std::min(written.start, s.windowStart - std::min(s.windowStart, edgeCount));
        }
    }
    if (seamNext >= seamCount)
        return false;
    const uint32_t k = seamIndices[seamNext++];
    if (k < s.bufferFrames) {
        writer.overdubFrame(k, inL, inR, gains);
        written.include(k, s.bufferFrames);
    }
    return true;
}

void RecordTail::writeCursor(const LoopSpan& s, WrittenRange& written, RecordWriter& writer, double inL, double inR,
                             const OverdubGains& gains, bool seamWrote)
{
    // seamWrote holds the cursor back in the sample that used the last seam entry, when seamNext
    // has already reached seamCount.
    if (seamWrote || seamNext < seamCount || !cursorActive)
        return;
    if (cursor < s.bufferFrames) {
        writer.overdubFrame(cursor, inL, inR, gains);
        written.include(cursor, s.bufferFrames);
    }
    // Not wrapped into the window: a tail that starts near the window's end runs
    // on into the frames after it.
    if (!tailReverse) {
        if (cursor + 1 < s.bufferFrames)
            ++cursor;
        else
            cursorActive = 0;
    } else {
        if (cursor > 0)
            --cursor;
        else
            cursorActive = 0;
    }
}

SeamMirror RecordTail::mirrorPlan(const LoopSpan& s, uint32_t tailFrames) const
{
    SeamMirror plan;
    if (s.left == nullptr || !wrappedWhileRecording || s.windowEnd <= s.windowStart)
        return plan;
    uint32_t d = mirrorFrames != 0 ? mirrorFrames : tailFrames;
    d = std::min(d, s.windowEnd - s.windowStart);
    // With d = 30, a window of 100 to 200 and room on both sides, forward copies 100 to 129 onto
    // 200 to 229, and reverse copies 170 to 199 onto 70 to 99.
    if (!recordReverse) {
        if (s.windowEnd >= s.bufferFrames)
            return plan;
        d = std::min(d, s.bufferFrames - s.windowEnd);
        plan.sourceStart = s.windowStart;
        plan.sourceEnd = s.windowStart + d;
        plan.shift = int64_t(s.windowEnd) - int64_t(s.windowStart);
    } else {
        // A window that starts at frame 0 has no room before it: d becomes 0 and the source range
        // is empty.
        d = std::min(d, s.windowStart);
        plan.sourceStart = s.windowEnd - d;
        plan.sourceEnd = s.windowEnd;
        plan.shift = int64_t(s.windowStart) - int64_t(d) - int64_t(plan.sourceStart);
    }
    return plan;
}

void RecordTail::mirrorSeamSamples(const LoopSpan& s, WrittenRange& written, RecordWriter& writer, uint32_t tailFrames)
{
    const SeamMirror plan = mirrorPlan(s, tailFrames);
    const uint32_t count = writer.writtenFrames();
    for (uint32_t i = 0; i < count; ++i)
        writer.mirrorFrame(s, plan, written, writer.writtenFrame(i));
}

} // namespace yemt
