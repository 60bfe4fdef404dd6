#pragma once
// The voice's record bookkeeping around the gate and the writer: where a take's
// tail goes on writing after recording stops (one frame per sample from the frame
// after the last one written, after seven seam frames that join it to the recorded
// stream), how far the written range grows when the tail starts at the window's
// edge, and the mirroring of the window's first frames past its end from the
// second pass of a take on, which a head wrapping at the window end reads while it
// fades out.
//
// Thread: audio thread only (inside Voice::render and the voice operations the
// engine applies at the start of a block).

#include "engine/RecordWriter.h"

#include <cstdint>

namespace yemt {

class RecordTail {
public:
    // Tail off, seam empty, bookkeeping cleared (attach, clear, new audio).
    void reset(uint32_t windowEnd);
    // End of a take, a new record request, a window change.
    void clearBookkeeping();
    // The gate began recording; tailFrames is the tail length in frames (at least 1).
    void recordStarted(bool reverse, uint32_t tailFrames);
    // The play position wrapped while recording: the seam mirroring starts.
    void loopWrapped() { wrappedWhileRecording = 1; }
    // The gate entered its tail this sample; headPosition is the active head's
    // position at the sample's start.
    void begin(const LoopSpan& span, double headPosition, bool reverse, uint32_t tailFrames);
    // A window change moved the head while the tail runs: the cursor starts again
    // one frame behind the head.
    void restartAt(const LoopSpan& span, double headPosition, bool reverse);

    // Tail samples, before the heads move: the edge extension and one seam write.
    // Returns whether a seam frame was written.
    bool writeEdgeAndSeam(const LoopSpan& span, WrittenRange& written, RecordWriter& writer, double inLeft,
                          double inRight, const OverdubGains& gains);
    // Tail samples, after the heads moved: the cursor write once the seam is done.
    void writeCursor(const LoopSpan& span, WrittenRange& written, RecordWriter& writer, double inLeft, double inRight,
                     const OverdubGains& gains, bool seamWrote);
    // Recording samples, after the writer: remembers the last frame written and
    // mirrors the frames written at the window's start past its end.
    void afterRecordingSample(const LoopSpan& span, WrittenRange& written, RecordWriter& writer, uint32_t tailFrames)
    {
        const uint32_t count = writer.writtenFrames();
        if (count > 0 && !writer.overflowed()) {
            lastWrittenIndex = writer.writtenFrame(count - 1);
            hasLastWritten = 1;
        }
        if (wrappedWhileRecording)
            mirrorSeamSamples(span, written, writer, tailFrames);
    }
    // The mirroring afterRecordingSample does, as it stands now (it changes only
    // with the window, the tail length and the take's bookkeeping).
    SeamMirror mirrorPlan(const LoopSpan& span, uint32_t tailFrames) const;
    // A run of recording samples wrote frame k last.
    void noteLastWritten(uint32_t k)
    {
        lastWrittenIndex = k;
        hasLastWritten = 1;
    }

private:
    void resetWriteCursor(const LoopSpan& span, double position, bool reverse);
    void planSeamWrites(const LoopSpan& span, bool reverse);
    void mirrorSeamSamples(const LoopSpan& span, WrittenRange& written, RecordWriter& writer, uint32_t tailFrames);

    uint8_t cursorActive = 0;
    uint8_t tailReverse = 0;
    uint32_t cursor = 0;
    uint32_t seamIndices[8] = {};
    uint32_t seamNext = 0;
    uint32_t seamCount = 0;
    // The tail began at the window's edge: the written range grows a frame a sample.
    uint8_t edgeFlag = 0;
    uint32_t edgeCount = 0;
    uint8_t wrappedWhileRecording = 0;
    uint8_t recordReverse = 0;
    // Length of the mirrored seam region; 0 = the tail length.
    uint32_t mirrorFrames = 0;
    uint8_t hasLastWritten = 0;
    uint32_t lastWrittenIndex = 0;
};

} // namespace yemt
