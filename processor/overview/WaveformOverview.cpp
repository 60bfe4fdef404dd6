/*
 * Reduces a loop's left channel to a fixed number of points and hands the result over through two
 * slots under a lock. The Rebuild from beginRebuild carries key, revision and epoch on to publish
 * and finishRebuild, so the result stays tied to the selection it was built for. Clearing the
 * selection only advances an epoch, and get then rejects what was published before.
 */
#include "processor/overview/WaveformOverview.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace {

// One sample of a buffer the audio thread may be writing. An aligned 8-byte
// load is one instruction, so the value is either the old or the new sample;
// the race with the engine's plain stores is deliberate, so the thread
// sanitizer is told not to watch this read.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("thread")))
#endif
float readSample(const double* sample)
{
    double value;
    __atomic_load(sample, &value, __ATOMIC_RELAXED);
    return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
}

} // namespace

bool buildWaveformOverview(WaveformOverview& out, const double* left, std::size_t frames, double sampleRate,
                           const OverviewWindow& window)
{
    out.points.fill(0.0f);
    out.sampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    out.windowStart = 0.0f;
    out.windowEnd = 1.0f;
    if (frames == 0)
        return false;
    // A single frame has no extent, so the default window shrinks to 0..0 unless a known window
    // replaces it below.
    if (frames == 1)
        out.windowEnd = 0.0f;

    if (window.known && window.bufferSeconds > 0.0 && std::isfinite(window.bufferSeconds)) {
        const double start = std::max(window.startSeconds, 0.0);
        // The end is kept from falling before the start: start 3 and end 1 in a 10 s buffer give
        // 0.3..0.3.
        const double end = std::max(window.endSeconds, start);
        if (std::isfinite(start) && std::isfinite(end)) {
            out.windowStart = static_cast<float>(std::clamp(start / window.bufferSeconds, 0.0, 1.0));
            out.windowEnd = static_cast<float>(std::clamp(end / window.bufferSeconds, 0.0, 1.0));
        }
    }

    if (left == nullptr)
        return true; // silence: every point 0, nothing to normalise
    const std::size_t last = frames - 1;
    // The first point falls on frame 0 and the last on the final frame. With 4095 frames the step
    // is 4094 / 2047 = 2, so point 10 reads frame 20.
    const double step = static_cast<double>(last) / (WaveformOverview::kPoints - 1);
    float peak = 0.0f;
    for (int i = 0; i < WaveformOverview::kPoints; ++i) {
        const double t = i * step;
        const std::size_t j = std::min(static_cast<std::size_t>(t), last);
        // At the final frame the neighbour is that frame itself, so nothing past the buffer is
        // read.
        const std::size_t k = std::min(j + 1, last);
        const float a = readSample(left + j);
        const float b = readSample(left + k);
        const float point = a + (b - a) * static_cast<float>(t - static_cast<double>(j));
        out.points[static_cast<std::size_t>(i)] = point;
        peak = std::max(peak, std::abs(point));
    }
    // Near silence is left as it is instead of being blown up to full scale.
    if (peak > 1e-6f) {
        const float scale = 1.0f / peak;
        for (auto& point : out.points)
            point = std::clamp(point * scale, -1.0f, 1.0f);
    }
    return true;
}

void OverviewPublisher::select(std::uint64_t loopKey)
{
    const auto old = selected.exchange(loopKey);
    if (old != loopKey)
        revisionCounter.fetch_add(1);
    // Selecting 7, then kNone, then 7 again ends with the same key but a higher epoch, so
    // beginRebuild treats it as a new selection.
    if (loopKey == kNone)
        clearEpoch.fetch_add(1);
}

std::optional<OverviewPublisher::Rebuild> OverviewPublisher::beginRebuild(double nowSeconds) const
{
    Rebuild rebuild;
    rebuild.key = selected.load();
    if (rebuild.key == kNone)
        return std::nullopt;
    // Taken before the samples are read: a block that arrives during the build leaves the counter
    // ahead and leads to another rebuild.
    rebuild.revision = revisionCounter.load();
    rebuild.epoch = clearEpoch.load();
    const bool sameSelection = rebuild.key == builtKey && rebuild.epoch == builtEpoch;
    if (sameSelection && (rebuild.revision == builtRevision || nextRebuildSeconds > nowSeconds))
        return std::nullopt;
    return rebuild;
}

void OverviewPublisher::finishRebuild(const Rebuild& rebuild, double nowSeconds)
{
    builtKey = rebuild.key;
    builtRevision = rebuild.revision;
    builtEpoch = rebuild.epoch;
    nextRebuildSeconds = nowSeconds + 0.05;
}

bool OverviewPublisher::publish(const WaveformOverview& overview, const Rebuild& rebuild)
{
    const juce::SpinLock::ScopedTryLockType attempt(lock);
    if (!attempt.isLocked())
        return false;
    // The copy goes into the slot not in use, and index, key and epoch change under the same lock,
    // so get sees them together.
    const int next = 1 - slotIndex;
    slots[static_cast<std::size_t>(next)] = overview;
    slotIndex = next;
    valid = true;
    publishedKey = rebuild.key;
    publishedEpoch = rebuild.epoch;
    return true;
}

std::optional<WaveformOverview> OverviewPublisher::get(std::uint64_t loopKey) const
{
    const juce::SpinLock::ScopedLockType hold(lock);
    if (!valid || publishedKey != loopKey || publishedEpoch != clearEpoch.load())
        return std::nullopt;
    return slots[static_cast<std::size_t>(slotIndex)];
}

} // namespace yemt
