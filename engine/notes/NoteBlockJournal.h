#pragma once
// What note heads need to render a whole block after the voice's sample loop has
// run, and still hear the buffer exactly as they would have sample by sample: the
// voice's rate at every sample, and every buffer frame the record path overwrote in
// the block with the value it held before (so a read for sample i of a frame that
// sample j > i overwrote gets the older value).
//
// Threads: constructed (it allocates) off the audio thread; beginBlock, setRate,
// beforeWrite and every read run on the audio thread only and never allocate.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yemt {

class NoteBlockJournal {
public:
    // maxFrames: the longest block; writesPerFrame: the most buffer frames the
    // record path may overwrite per sample, on average over a block.
    explicit NoteBlockJournal(uint32_t maxFrames = 1024, uint32_t writesPerFrame = 8);

    uint32_t maxFrames() const { return uint32_t(rates_.size()); }

    // Start of a block: the loop buffer that the block writes, emptied journal.
    void beginBlock(const double* left, const double* right, uint32_t bufferFrames);
    // The voice's rate of sample i (after the tape-stop factor).
    void setRate(uint32_t sampleIndex, double rate)
    {
        currentSample_ = sampleIndex;
        if (sampleIndex < rates_.size())
            rates_[sampleIndex] = rate;
    }
    // The same rate for samples first .. first + count - 1, as setRate of each in
    // turn leaves it.
    void setRates(uint32_t first, uint32_t count, double rate)
    {
        if (count == 0)
            return;
        currentSample_ = first + count - 1;
        const std::size_t size = rates_.size();
        const std::size_t end = std::min<std::size_t>(size, std::size_t(first) + count);
        if (first < end)
            std::fill(rates_.begin() + first, rates_.begin() + std::ptrdiff_t(end), rate);
    }
    const double* rates() const { return rates_.data(); }
    // Said before the samples run when every sample of the block plays at one
    // rate (no rate glide, no tape-stop ramp): the heads then need not scan the
    // rates. Forgotten at the next beginBlock.
    void declareSteadyRate(double rate)
    {
        steadyRate_ = rate;
        steadyRateDeclared_ = 1;
    }
    bool steadyRateDeclared() const { return steadyRateDeclared_ != 0; }
    double steadyRate() const { return steadyRate_; }

    // Call before sample sampleIndex overwrites buffer frame `frame` (one or both
    // channels). Past the capacity further writes are not remembered and
    // overflowed() turns true: note heads then hear those frames as already written.
    void beforeWrite(uint32_t frame, uint32_t sampleIndex);
    // The same for the sample named by the last setRate, for write sites that do
    // not know the sample index themselves (the voice sets the rate first).
    void beforeWrite(uint32_t frame)
    {
        if (watches(frame)) // inline: most writes are to frames no head reads
            beforeWrite(frame, currentSample_);
    }

    // The frames note heads may read in this block: writes elsewhere keep no older
    // value, since no head can hear it. Every frame is watched after beginBlock;
    // watchNone() and watch() narrow it. Past the interval capacity a new interval
    // widens the nearest one, so the watched set only grows.
    void watchNone();
    void watch(int64_t firstFrame, int64_t lastFrame);
    // Whether any frame of [firstFrame, lastFrame] is watched: a writer that
    // knows where a run of writes falls can skip asking frame by frame.
    bool watchesAnyOf(int64_t firstFrame, int64_t lastFrame) const
    {
        for (uint32_t i = 0; i < watchedCount_; ++i)
            if (watched_[i].first <= lastFrame && watched_[i].last >= firstFrame)
                return true;
        return false;
    }
    bool watches(uint32_t frame) const
    {
        const int64_t f = frame;
        if (f >= segmentFirst_ && f <= segmentLast_)
            return segmentWatched_ != 0;
        return locateSegment(f);
    }

    bool empty() const { return count_ == 0; }
    bool overflowed() const { return overflowed_ != 0; }
    uint32_t entryCount() const { return count_; }

    // Frame value as sample sampleIndex saw it (after that sample's own writes).
    double valueAt(int channel, uint32_t frame, uint32_t sampleIndex) const;
    // Both channels of a frame with one lookup.
    void valuesAt(uint32_t frame, uint32_t sampleIndex, double& left, double& right) const;
    // The same, once the block's writes are all in: the first read indexes the
    // journalled ranges frame by frame (when they fit), so most reads take a frame's
    // first and last write from there instead of its chain.
    void valuesSeen(uint32_t frame, uint32_t sampleIndex, double& left, double& right) const;
    // valuesSeen of the four frames first .. first + 3 (a cubic read's taps),
    // looking their range up once.
    void fourValuesSeen(uint32_t first, uint32_t sampleIndex, double (&left)[4], double (&right)[4]) const;

    // Whether any journalled frame lies in [firstFrame, lastFrame] (inclusive).
    bool touches(int64_t firstFrame, int64_t lastFrame) const;

    // Journalled frame ranges, merged as they grow (at most kMaxRanges).
    struct Range {
        int64_t first;
        int64_t last;
    };
    static constexpr uint32_t kMaxRanges = 8;
    uint32_t rangeCount() const { return rangeCount_; }
    const Range& range(uint32_t i) const { return ranges_[i]; }

private:
    struct Entry {
        uint32_t frame;
        uint32_t sample;
        uint32_t next; // next entry of the same frame, later in the block
        double before[2];
    };
    struct Slot {
        uint32_t stamp;
        uint32_t frame;
        uint32_t first;
        uint32_t last;
        // Where the last lookup stopped: a head asks for ever later samples, so a
        // frame rewritten at every sample (a crawling writer) is walked once per
        // head, not once per read.
        uint32_t cursorSample;
        uint32_t cursorEntry;
    };

    // A journalled frame as the index holds it: its first entry (none: never
    // written) and the sample of its last write.
    struct IndexedFrame {
        uint32_t firstEntry;
        uint32_t lastSample;
    };

    uint32_t slotFor(uint32_t frame) const;
    void resolveIndexed(const IndexedFrame& f, uint32_t frame, uint32_t sampleIndex, double& left, double& right) const;
    bool buildIndex() const;
    // The entry holding the frame's value as the sample saw it (none: the buffer's).
    uint32_t entryAt(uint32_t frame, uint32_t sampleIndex) const;
    bool locateSegment(int64_t frame) const;
    void watchAll();
    void addToRanges(int64_t frame);

    std::vector<double> rates_;
    std::vector<Entry> entries_;
    mutable std::vector<Slot> slots_;
    uint32_t slotMask_ = 0;
    uint32_t stamp_ = 1;
    uint32_t count_ = 0;
    uint32_t currentSample_ = 0;
    uint8_t overflowed_ = 0;
    uint8_t steadyRateDeclared_ = 0;
    // The frame index over the ranges: 0 not built yet in this block, 1 built,
    // 2 the ranges did not fit.
    mutable uint8_t indexState_ = 0;
    mutable std::vector<IndexedFrame> index_;
    mutable uint32_t indexOffset_[kMaxRanges] = {};
    double steadyRate_ = 0.0;
    const double* channels_[2] = {nullptr, nullptr};
    uint32_t bufferFrames_ = 0;
    Range ranges_[kMaxRanges] = {};
    uint32_t rangeCount_ = 0;
    static constexpr uint32_t kMaxWatched = 16;
    Range watched_[kMaxWatched] = {};
    uint32_t watchedCount_ = 0;
    // The stretch of frames around the last one asked about that is watched (or
    // not) as a whole: a writer moves on frame by frame, so most asks stop here.
    mutable int64_t segmentFirst_ = 0;
    mutable int64_t segmentLast_ = -1;
    mutable uint8_t segmentWatched_ = 0;
};

} // namespace yemt
