#pragma once
// The selected loop's waveform overview for the editor's footer: 2,048 points
// of its left channel, peak-normalised, with its window as fractions of the
// buffer, published in one of two slots.
//
// Threads
// * select: the message thread (editor) and the audio thread (grid keys).
//   Lock-free: the audio thread never takes the slots' lock, so clearing the
//   selection withdraws the published overview by an epoch counter instead.
// * noteAudioBlock: the audio thread, after every block. Lock-free.
// * beginRebuild, finishRebuild, publish, get: the message thread. publish
//   tries the slots' lock once and drops the overview when it is held; get
//   waits for it (it is held only for one 8 KB copy).
// * buildWaveformOverview reads a loop buffer that the audio thread may be
//   recording into, with word-sized loads: a rebuild racing a block may mix
//   samples from before and after it, but never reads a torn sample, and a
//   sample that is not finite counts as silence.

#include "engine/EngineTypes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace yemt {

struct WaveformOverview {
    static constexpr int kPoints = 2048;
    std::array<float, kPoints> points{}; // -1..1
    double sampleRate = 48000.0;
    float windowStart = 0.0f; // fraction 0..1 of the buffer
    float windowEnd = 1.0f;
};

// The loop's window and buffer length in seconds, when the engine knows them.
struct OverviewWindow {
    bool known = false;
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    double bufferSeconds = 0.0;
};

// Fills out from frames samples of left (no allocation); a null left stands
// for frames samples of silence, which are then not read. sampleRate is the
// host's rate (48000 when not above 0). Returns false, leaving out at its
// start values, when there are no frames.
bool buildWaveformOverview(WaveformOverview& out, const double* left, std::size_t frames, double sampleRate,
                           const OverviewWindow& window);

class OverviewPublisher {
public:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    // The loop key to follow, or kNone.
    void select(std::uint64_t loopKey);
    std::uint64_t selectedKey() const { return selected.load(); }
    std::int32_t revision() const { return revisionCounter.load(); }

    // Audio thread, after a block: the followed loop may have changed.
    void noteAudioBlock()
    {
        if (selected.load(std::memory_order_relaxed) != kNone)
            revisionCounter.fetch_add(1, std::memory_order_relaxed);
    }

    // A rebuild that is due now: at once for a new selection, otherwise at
    // most every 50 ms after the revision changed.
    struct Rebuild {
        std::uint64_t key = kNone;
        std::int32_t revision = 0;
        std::uint32_t epoch = 0;
    };
    std::optional<Rebuild> beginRebuild(double nowSeconds) const;
    // The selection as it stands, for a rebuild outside the schedule.
    Rebuild current() const { return {selected.load(), revisionCounter.load(), clearEpoch.load()}; }
    // Books the rebuild, whether or not it published anything.
    void finishRebuild(const Rebuild& rebuild, double nowSeconds);

    // Tries the slots' lock once; false (nothing published) when it is held.
    bool publish(const WaveformOverview& overview, const Rebuild& rebuild);

    // The published overview of that loop; empty when another loop's (or
    // none) is published, or the selection was cleared since.
    std::optional<WaveformOverview> get(std::uint64_t loopKey) const;

private:
    std::atomic<std::uint64_t> selected{kNone};
    std::atomic<std::int32_t> revisionCounter{0};
    std::atomic<std::uint32_t> clearEpoch{0};

    // Guarded by lock.
    mutable juce::SpinLock lock;
    std::array<WaveformOverview, 2> slots{};
    int slotIndex = 0;
    bool valid = false;
    std::uint64_t publishedKey = kNone;
    std::uint32_t publishedEpoch = 0;

    // Message thread only.
    std::uint64_t builtKey = kNone;
    std::int32_t builtRevision = 0;
    std::uint32_t builtEpoch = 0;
    double nextRebuildSeconds = 0.0;
};

} // namespace yemt
