/*
 * Logs the old value of a watched buffer frame just before it is overwritten, and later answers
 * what a given sample would have read there. Entries sit in one array in write order; a hash table
 * of slots links those of the same frame into a chain, and a few merged ranges summarise where
 * writes fell. A read takes the first chain entry written after its sample, or the buffer itself
 * when there is none. The order is beginBlock, narrowing the watched set, all writes, then the
 * indexed reads: the index is built once per block and does not see later writes. Const reads
 * still move cursors and build that index, so they are not free of shared state.
 */
#include "engine/notes/NoteBlockJournal.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace yemt {
namespace {

constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
// Frames closer than this to a journalled range join it: the ranges only steer
// note heads off their fast path, so a few unwritten frames inside one cost little.
constexpr int64_t kRangeJoinFrames = 64;

// A power of two, so a mask can replace the modulo, and at least twice the entries, so probing
// meets an unused slot. The default 1024 * 8 = 8192 entries give 16384 slots.
uint32_t slotCountFor(uint32_t entries)
{
    uint32_t n = 16;
    while (n < entries * 2u)
        n <<= 1;
    return n;
}

} // namespace

NoteBlockJournal::NoteBlockJournal(uint32_t maxFrames, uint32_t writesPerFrame)
{
    if (maxFrames == 0)
        maxFrames = 1;
    if (writesPerFrame == 0)
        writesPerFrame = 1;
    rates_.assign(maxFrames, 0.0);
    entries_.resize(std::size_t(maxFrames) * writesPerFrame);
    // Stamp 0 marks a slot as unused; the block stamp starts at 1 and skips 0 when it wraps.
    slots_.assign(slotCountFor(uint32_t(entries_.size())), Slot{0, 0, kNoEntry, kNoEntry, 0, kNoEntry});
    slotMask_ = uint32_t(slots_.size()) - 1;
    // Twice the entry count, because ranges also cover unwritten frames between the written ones.
    index_.resize(std::size_t(2) * entries_.size());
}

void NoteBlockJournal::beginBlock(const double* left, const double* right, uint32_t bufferFrames)
{
    // Only the pointers are kept, so both arrays must stay alive until the block's last read.
    channels_[0] = left;
    channels_[1] = right;
    bufferFrames_ = bufferFrames;
    count_ = 0;
    currentSample_ = 0;
    overflowed_ = 0;
    steadyRateDeclared_ = 0;
    indexState_ = 0;
    rangeCount_ = 0;
    watchAll();
    // A new stamp empties the whole table without touching it. When the counter wraps, the slots
    // are cleared, or ones from a much earlier block could match again.
    if (++stamp_ == 0) {
        for (Slot& s : slots_)
            s.stamp = 0;
        stamp_ = 1;
    }
}

void NoteBlockJournal::watchAll()
{
    watched_[0] = Range{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    watchedCount_ = 1;
    segmentFirst_ = watched_[0].first;
    segmentLast_ = watched_[0].last;
    segmentWatched_ = 1;
}

void NoteBlockJournal::watchNone()
{
    watchedCount_ = 0;
    segmentFirst_ = std::numeric_limits<int64_t>::min();
    segmentLast_ = std::numeric_limits<int64_t>::max();
    segmentWatched_ = 0;
}

// Widens an overlapping interval, or adds a separate one while there is room. With [10, 20]
// watched, [15, 30] makes it [10, 30], while [40, 50] has a gap of 20 and gets its own entry.
void NoteBlockJournal::watch(int64_t first, int64_t last)
{
    if (first > last)
        return;
    uint32_t nearest = 0;
    // Negative means no interval looked at yet, so the first watch after watchNone adds an entry.
    int64_t nearestGap = -1;
    for (uint32_t i = 0; i < watchedCount_; ++i) {
        Range& r = watched_[i];
        if (first >= r.first && last <= r.last)
            return;
        const int64_t gap = last < r.first ? r.first - last : (first > r.last ? first - r.last : 0);
        if (nearestGap < 0 || gap < nearestGap) {
            nearestGap = gap;
            nearest = i;
        }
    }
    if (watchedCount_ < kMaxWatched && nearestGap != 0) {
        watched_[watchedCount_++] = Range{first, last};
    } else {
        Range& r = watched_[nearest];
        r.first = std::min(r.first, first);
        r.last = std::max(r.last, last);
    }
    // The cached segment may now be partly watched: look again at the next ask.
    segmentFirst_ = 0;
    segmentLast_ = -1;
}

// Caches the widest stretch around the frame that shares its answer. With [100, 199] and [300,
// 399] watched, frame 250 caches [200, 299] as unwatched.
bool NoteBlockJournal::locateSegment(int64_t frame) const
{
    int64_t below = std::numeric_limits<int64_t>::min();
    int64_t above = std::numeric_limits<int64_t>::max();
    for (uint32_t i = 0; i < watchedCount_; ++i) {
        const Range& r = watched_[i];
        if (frame >= r.first && frame <= r.last) {
            segmentFirst_ = r.first;
            segmentLast_ = r.last;
            segmentWatched_ = 1;
            return true;
        }
        if (r.last < frame)
            below = std::max(below, r.last + 1);
        else
            above = std::min(above, r.first - 1);
    }
    segmentFirst_ = below;
    segmentLast_ = above;
    segmentWatched_ = 0;
    return false;
}

// Linear probing that ends on the frame's slot or on the first one not used in this block. Slots
// are not freed within a block, so an unused one proves the frame is absent.
uint32_t NoteBlockJournal::slotFor(uint32_t frame) const
{
    uint32_t k = (frame * 2654435761u) & slotMask_;
    while (slots_[k].stamp == stamp_ && slots_[k].frame != frame)
        k = (k + 1) & slotMask_;
    return k;
}

// Must run before the store, since it copies the buffer's current value. Samples must arrive in
// ascending order, because lookups rely on each chain being sorted by sample.
void NoteBlockJournal::beforeWrite(uint32_t frame, uint32_t sampleIndex)
{
    if (frame >= bufferFrames_ || channels_[0] == nullptr || channels_[1] == nullptr || !watches(frame))
        return;
    const uint32_t k = slotFor(frame);
    Slot& slot = slots_[k];
    const bool known = slot.stamp == stamp_;
    // Only the value before a sample's first write to a frame matters.
    if (known && entries_[slot.last].sample == sampleIndex)
        return;
    // Checked after the repeat test, so a second write by the same sample does not count as
    // overflow.
    if (count_ >= entries_.size()) {
        overflowed_ = 1;
        return;
    }
    const uint32_t e = count_++;
    entries_[e] = Entry{frame, sampleIndex, kNoEntry, {channels_[0][frame], channels_[1][frame]}};
    if (known) {
        entries_[slot.last].next = e;
        slot.last = e;
        // A cursor that had run off the chain must point at the new entry, or later lookups would
        // start past it and return the overwritten buffer value.
        if (slot.cursorEntry == kNoEntry)
            slot.cursorEntry = e;
    } else {
        slot = Slot{stamp_, frame, e, e, 0, e};
    }
    addToRanges(frame);
}

// With a range [100, 120], frame 184 is 64 away and extends it to [100, 184]; frame 185 would open
// a new range. Once all ranges are taken, the nearest one is stretched however far it is.
void NoteBlockJournal::addToRanges(int64_t frame)
{
    uint32_t nearest = 0;
    int64_t nearestGap = -1;
    for (uint32_t i = 0; i < rangeCount_; ++i) {
        Range& r = ranges_[i];
        const int64_t gap = frame < r.first ? r.first - frame : (frame > r.last ? frame - r.last : 0);
        if (gap <= kRangeJoinFrames) {
            if (frame < r.first)
                r.first = frame;
            if (frame > r.last)
                r.last = frame;
            return;
        }
        if (nearestGap < 0 || gap < nearestGap) {
            nearestGap = gap;
            nearest = i;
        }
    }
    if (rangeCount_ < kMaxRanges) {
        ranges_[rangeCount_++] = Range{frame, frame};
        return;
    }
    Range& r = ranges_[nearest];
    if (frame < r.first)
        r.first = frame;
    if (frame > r.last)
        r.last = frame;
}

// Works on ranges, so it can be true for unwritten frames lying between written ones; false means
// no logged frame is there.
bool NoteBlockJournal::touches(int64_t firstFrame, int64_t lastFrame) const
{
    for (uint32_t i = 0; i < rangeCount_; ++i)
        if (ranges_[i].first <= lastFrame && ranges_[i].last >= firstFrame)
            return true;
    return false;
}

// Finds the first entry later than the sample. For a frame written by samples 5 and 9, sample 3
// gets the entry of 5, samples 5 to 8 that of 9, and from 9 on none, meaning the buffer.
uint32_t NoteBlockJournal::entryAt(uint32_t frame, uint32_t sampleIndex) const
{
    if (count_ == 0)
        return kNoEntry;
    Slot& slot = slots_[slotFor(frame)];
    if (slot.stamp != stamp_)
        return kNoEntry;
    // Entries before the cursor were written no later than cursorSample.
    uint32_t e = sampleIndex >= slot.cursorSample ? slot.cursorEntry : slot.first;
    while (e != kNoEntry && entries_[e].sample <= sampleIndex)
        e = entries_[e].next;
    // Saved for the next lookup; one for an earlier sample restarts at the head of the chain.
    slot.cursorSample = sampleIndex;
    slot.cursorEntry = e;
    return e;
}

// The frame is not checked against the buffer length; the caller must keep it in range.
double NoteBlockJournal::valueAt(int channel, uint32_t frame, uint32_t sampleIndex) const
{
    const uint32_t e = entryAt(frame, sampleIndex);
    return e != kNoEntry ? entries_[e].before[channel] : channels_[channel][frame];
}

void NoteBlockJournal::valuesAt(uint32_t frame, uint32_t sampleIndex, double& left, double& right) const
{
    const uint32_t e = entryAt(frame, sampleIndex);
    left = e != kNoEntry ? entries_[e].before[0] : channels_[0][frame];
    right = e != kNoEntry ? entries_[e].before[1] : channels_[1][frame];
}

bool NoteBlockJournal::buildIndex() const
{
    uint64_t span = 0;
    for (uint32_t i = 0; i < rangeCount_; ++i) {
        // Ranges are laid end to end: [100, 109] and [500, 519] get offsets 0 and 10, so frame 503
        // is cell 13.
        indexOffset_[i] = uint32_t(span);
        span += uint64_t(ranges_[i].last - ranges_[i].first + 1);
        if (span > index_.size()) {
            // This state lasts until the next beginBlock, so reads use the chains without trying
            // to build again.
            indexState_ = 2;
            return false;
        }
    }
    std::fill(index_.begin(), index_.begin() + std::ptrdiff_t(span), IndexedFrame{kNoEntry, 0});
    for (uint32_t e = 0; e < count_; ++e) {
        const Entry& entry = entries_[e];
        for (uint32_t i = 0; i < rangeCount_; ++i) {
            const Range& r = ranges_[i];
            if (int64_t(entry.frame) < r.first || int64_t(entry.frame) > r.last)
                continue;
            IndexedFrame& f = index_[indexOffset_[i] + uint32_t(int64_t(entry.frame) - r.first)];
            // Entries are visited in write order, so the first one met holds the value from the
            // start of the block.
            if (f.firstEntry == kNoEntry)
                f.firstEntry = e;
            f.lastSample = std::max(f.lastSample, entry.sample);
            // A frame covered by two ranges is recorded under the first; valuesSeen scans in the
            // same order and reaches the same cell.
            break;
        }
    }
    indexState_ = 1;
    return true;
}

// The value of an indexed frame as the sample saw it.
__attribute__((always_inline)) inline void NoteBlockJournal::resolveIndexed(const IndexedFrame& f, uint32_t frame,
                                                                            uint32_t sampleIndex, double& left,
                                                                            double& right) const
{
    // With writes at samples 5 and 9, sample 3 takes the first entry, sample 7 walks the chain,
    // and sample 9 reads the buffer.
    if (f.firstEntry != kNoEntry && f.lastSample > sampleIndex) {
        const Entry& first = entries_[f.firstEntry];
        if (first.sample <= sampleIndex) {
            // Written both before and after this sample: the chain says which.
            valuesAt(frame, sampleIndex, left, right);
            return;
        }
        // Every write to it comes later: the value the block began with.
        left = first.before[0];
        right = first.before[1];
        return;
    }
    // No write after this sample (or none at all): the buffer holds it.
    left = channels_[0][frame];
    right = channels_[1][frame];
}

void NoteBlockJournal::valuesSeen(uint32_t frame, uint32_t sampleIndex, double& left, double& right) const
{
    if (indexState_ == 0)
        buildIndex();
    if (indexState_ == 1) {
        for (uint32_t i = 0; i < rangeCount_; ++i) {
            const Range& r = ranges_[i];
            if (int64_t(frame) < r.first || int64_t(frame) > r.last)
                continue;
            resolveIndexed(index_[indexOffset_[i] + uint32_t(int64_t(frame) - r.first)], frame, sampleIndex, left,
                           right);
            return;
        }
        // Each logged frame lies in some range, so one outside them all still has its value in the
        // buffer.
        left = channels_[0][frame];
        right = channels_[1][frame];
        return;
    }
    valuesAt(frame, sampleIndex, left, right);
}

void NoteBlockJournal::fourValuesSeen(uint32_t first, uint32_t sampleIndex, double (&left)[4], double (&right)[4]) const
{
    if (indexState_ == 0)
        buildIndex();
    // Signed 64-bit, so adding 3 cannot wrap and the bounds compare directly with the ranges.
    const int64_t lo = first;
    const int64_t hi = lo + 3;
    if (indexState_ == 1) {
        bool straddles = false;
        for (uint32_t i = 0; i < rangeCount_; ++i) {
            const Range& r = ranges_[i];
            if (hi < r.first || lo > r.last)
                continue;
            if (lo >= r.first && hi <= r.last) {
                const IndexedFrame* f = &index_[indexOffset_[i] + uint32_t(lo - r.first)];
                for (uint32_t k = 0; k < 4; ++k)
                    resolveIndexed(f[k], first + k, sampleIndex, left[k], right[k]);
                return;
            }
            straddles = true;
        }
        if (!straddles) {
            // In no journalled range: the buffer holds all four.
            for (uint32_t k = 0; k < 4; ++k) {
                left[k] = channels_[0][first + k];
                right[k] = channels_[1][first + k];
            }
            return;
        }
    }
    // Reached when the index did not fit, or when the four frames cross a range's edge, such as
    // 119 to 122 against [100, 120].
    for (uint32_t k = 0; k < 4; ++k)
        valuesSeen(first + k, sampleIndex, left[k], right[k]);
}

} // namespace yemt
