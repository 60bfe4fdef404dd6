#pragma once
// Writes the record input into the loop buffer eight frames behind the active play
// head, resampled to the play rate (anti-aliased above rate 1), mixing it with the
// kept material through the keep filter. Remembers which frames it wrote in the
// current sample so the voice can mirror them.
//
// Thread: audio thread only (inside Voice::render).

#include "engine/BufferWriteMap.h"
#include "engine/PendingZeroing.h"
#include "engine/RecordFilters.h"
#include "engine/RecordSpan.h"
#include "engine/notes/NoteBlockJournal.h"

#include <cstdint>

namespace yemt {

struct OverdubGains {
    double keep = 1.0;
    double write = 0.0;
    double keepFilterCutoffHz = 0.0;
};

// What a run of writeRun did.
struct RecordRunResult {
    bool done = false;      // false: nothing happened, the samples take the per-sample path
    bool wrote = false;     // at least one frame was written
    uint32_t lastFrame = 0; // the last frame written
};

class RecordWriter {
public:
    static constexpr uint32_t kWrittenCapacity = 2048;

    void prepare(double* left, double* right, uint32_t frames, uint32_t windowStart, uint32_t windowEnd,
                 double sampleRate);
    void setWindow(uint32_t start, uint32_t end); // bound clamp applied
    // Other arrays of the same length (adopted audio); the filters keep their state.
    void rebind(double* left, double* right)
    {
        bufferLeft = left;
        bufferRight = right;
    }
    void setRate(double r) { rate = r; }

    // One sample of writing at head position p moving at rate r (both as they were
    // before the heads advanced).
    void write(double inLeft, double inRight, const OverdubGains& gains, double p, double r);
    // New value of frame k of both channels as an overdub of the input.
    void overdubFrame(uint32_t k, double inLeft, double inRight, const OverdubGains& gains);
    // `count` samples of a take at rate r, every one at the same gains (the gate's
    // steady state), the head at `position` for the first and stepped by r after
    // each: what write() and the seam mirroring after it do sample by sample, in
    // the same order (the same bits), with the filters and resamplers held in
    // locals. While note heads listen, each sample gives the journal its index
    // (from firstSample on) and rate before it writes. Missing inputs read as
    // silence. Nothing happens where this form does not apply: the resamplers out
    // of step, the keep filter on but not yet primed, no buffer.
    RecordRunResult writeRun(const double* inLeft, const double* inRight, uint32_t count, const OverdubGains& gains,
                             double position, double r, uint32_t firstSample, const LoopSpan& span,
                             const SeamMirror& mirror, WrittenRange& written);
    // Copies frame k of both channels to its mirror past the window when the plan
    // covers it.
    void mirrorFrame(const LoopSpan& span, const SeamMirror& plan, WrittenRange& written, uint32_t k)
    {
        if (k < plan.sourceStart || k >= plan.sourceEnd)
            return;
        const int64_t t = int64_t(k) + plan.shift;
        if (t < 0 || t >= int64_t(span.bufferFrames))
            return;
        beforeWrite(uint32_t(t));
        span.left[t] = span.left[k];
        span.right[t] = span.right[k];
        written.include(uint32_t(t), span.bufferFrames);
    }

    void beginSample()
    {
        writtenCount = 0;
        writtenOverflow = 0;
    }
    uint32_t writtenFrames() const { return writtenCount; }
    uint32_t writtenFrame(uint32_t i) const { return writtenIndices[i]; }
    bool overflowed() const { return writtenOverflow != 0; }
    void invalidatePosition() { writePositionValid = 0; }
    // Whether the buffer was written since the last call.
    bool takeWrote()
    {
        const bool any = wrote != 0;
        wrote = 0;
        return any;
    }
    // While note heads sound, every overwritten frame is journalled first.
    void setJournal(NoteBlockJournal* j) { journal = j; }
    NoteBlockJournal* blockJournal() const { return journal; }
    // While frames of the buffer wait to be zeroed, every frame is claimed from
    // them before it is written, so the clearing never erases what was recorded.
    void setZeroing(PendingZeroing* z) { zeroing = z; }
    // While a copy of the loop is being made, every written frame is marked.
    void setWriteMap(BufferWriteMap* map) { writeMap = map; }
    // Before any write into frame k of the buffer (the writer's own and the voice's).
    void beforeWrite(uint32_t k)
    {
        wrote = 1;
        if (writeMap != nullptr)
            writeMap->mark(k);
        if (zeroing != nullptr)
            zeroing->claim(k);
        if (journal != nullptr)
            journal->beforeWrite(k);
    }

private:
    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    uint32_t bufferFrames = 0;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 1;
    double sampleRate = 48000.0;
    double rate = 1.0;
    double writePosition = 0.0;
    double writeDirection = 1.0;
    uint8_t writePositionValid = 0;
    AntiAliasFilter antiAlias;
    KeepFilter keepFilter;
    CubicResampler resamplerLeft;
    CubicResampler resamplerRight;
    uint32_t writtenIndices[kWrittenCapacity];
    uint32_t writtenCount = 0;
    uint8_t writtenOverflow = 0;
    uint8_t wrote = 0;
    NoteBlockJournal* journal = nullptr;
    PendingZeroing* zeroing = nullptr;
    BufferWriteMap* writeMap = nullptr;
};

} // namespace yemt
