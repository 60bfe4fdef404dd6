#include "engine/PendingZeroing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yemt {

namespace {
// Frames zeroed at once on each side of a play head that jumps into pending frames:
// more than a 1,024-frame block reads at rate 4.
constexpr uint32_t kNearHeadFrames = 8192;
} // namespace

void PendingZeroing::attach(double* l, double* r, uint32_t n)
{
    left = l;
    right = r;
    frames = n;
    count = 0;
}

void PendingZeroing::zero(uint32_t from, uint32_t to)
{
    if (to <= from || left == nullptr || right == nullptr)
        return;
    zeroed = 1;
    if (writeMap != nullptr)
        writeMap->markRange(from, to);
    std::memset(left + from, 0, sizeof(double) * (to - from));
    std::memset(right + from, 0, sizeof(double) * (to - from));
}

void PendingZeroing::insert(uint32_t index, const Range& range)
{
    for (uint32_t i = count; i > index; --i)
        ranges[i] = ranges[i - 1];
    ranges[index] = range;
    ++count;
}

void PendingZeroing::removeAt(uint32_t index)
{
    for (uint32_t i = index + 1; i < count; ++i)
        ranges[i - 1] = ranges[i];
    --count;
}

void PendingZeroing::schedule(uint32_t start, uint32_t end, bool descending)
{
    end = std::min(end, frames);
    if (start >= end)
        return;
    if (count == kMaxRanges) {
        zero(start, end);
        return;
    }
    insert(count, Range{start, end, uint8_t(descending ? 1 : 0)});
}

void PendingZeroing::step(uint32_t budget)
{
    while (budget > 0 && count > 0) {
        Range& r = ranges[0];
        const uint32_t n = std::min(budget, r.high - r.low);
        if (r.descending) {
            zero(r.high - n, r.high);
            r.high -= n;
        } else {
            zero(r.low, r.low + n);
            r.low += n;
        }
        budget -= n;
        if (r.low >= r.high)
            removeAt(0);
    }
}

void PendingZeroing::claimIn(uint32_t index, uint32_t k)
{
    zero(k, k + 1);
    Range& r = ranges[index];
    if (k == r.low) {
        ++r.low;
    } else if (k + 1 == r.high) {
        r.high = k;
    } else {
        // The written frame splits the range. Without room for the second part,
        // that part is zeroed now.
        const Range upper{k + 1, r.high, r.descending};
        r.high = k;
        if (count == kMaxRanges)
            zero(upper.low, upper.high);
        else
            insert(index + 1, upper);
        return;
    }
    if (r.low >= r.high)
        removeAt(index);
}

void PendingZeroing::prioritise(double position, bool descending)
{
    if (count == 0 || !std::isfinite(position) || frames == 0)
        return;
    const double clamped = std::min(std::max(position, 0.0), double(frames - 1));
    const uint32_t p = uint32_t(clamped);
    // The frames around the head now (behind it too: the outgoing head of its
    // crossfade and the cubic read).
    const uint32_t nearLow = p > kNearHeadFrames ? p - kNearHeadFrames : 0;
    const uint32_t nearHigh = uint32_t(std::min<uint64_t>(frames, uint64_t(p) + kNearHeadFrames));
    for (uint32_t i = 0; i < count; ++i) {
        Range& r = ranges[i];
        if (nearHigh <= r.low || nearLow >= r.high)
            continue;
        // Split the range at the near part: what lies beyond it in the head's
        // direction moves to the front, what lies behind stays where it was.
        const uint32_t from = std::max(nearLow, r.low), to = std::min(nearHigh, r.high);
        zero(from, to);
        const Range below{r.low, from, r.descending};
        const Range above{to, r.high, r.descending};
        removeAt(i);
        const Range ahead = descending ? Range{below.low, below.high, 1} : Range{above.low, above.high, 0};
        const Range behind = descending ? above : below;
        if (behind.low < behind.high) {
            if (count == kMaxRanges)
                zero(behind.low, behind.high);
            else
                insert(i, behind);
        }
        if (ahead.low < ahead.high) {
            if (count == kMaxRanges)
                zero(ahead.low, ahead.high);
            else
                insert(0, ahead);
        }
        return;
    }
}

} // namespace yemt
