// Note heads of one loop at 48 kHz in 256-frame blocks, rendered as the voice does:
// the block's rates into the journal, then every head over the block. Arguments:
// sounding heads (0, 16, 128) and whether the loop records meanwhile (each sample
// overwrites a frame at the play position, so heads near it read through the
// journal).

#include "bench/bench_support.h"
#include "engine/notes/NoteBlockJournal.h"
#include "engine/notes/NoteHeadBank.h"

#include <cmath>
#include <vector>

namespace {

constexpr double kSampleRate = 48000.0;
constexpr uint32_t kBlock = 256;
constexpr uint32_t kBufferFrames = 80 * 48000;
constexpr uint32_t kWindowStart = 10 * 48000;
constexpr uint32_t kWindowEnd = 70 * 48000;

void noteHeads(benchmark::State& state)
{
    const int heads = int(state.range(0));
    const bool recording = state.range(1) != 0;
    std::vector<double> left(kBufferFrames), right(kBufferFrames);
    for (uint32_t i = 0; i < kBufferFrames; ++i) {
        left[i] = std::sin(i * 0.0123) * 0.5;
        right[i] = std::sin(i * 0.0171) * 0.5;
    }
    yemt::NoteHeadBank bank;
    bank.seedRandom(0);
    bank.reset(kWindowStart);
    yemt::NoteBlockJournal journal(kBlock, 8);
    yemt::NoteRenderSettings settings;
    settings.sampleRate = kSampleRate;
    settings.envelope.releaseSeconds = 0.1;
    // Start mode 0 with full spread: heads all over the window, every pitch.
    for (int k = 0; k < heads; ++k)
        bank.noteOn(uint8_t((k * 37) % 128),
                    yemt::NoteStartContext{0.0, 1.0, kWindowStart, kWindowEnd, 0, 100.0});
    const yemt::NoteBufferView view{left.data(), right.data(), kBufferFrames, kWindowStart, kWindowEnd, false};
    std::vector<double> outLeft(kBlock), outRight(kBlock);
    std::vector<float> mixed(kBlock * 2);
    double writePosition = kWindowStart + 12345.0;
    yemt::bench::AudioFingerprint fingerprint;
    uint64_t blocks = 0;

    for (auto _ : state) {
        journal.beginBlock(left.data(), right.data(), kBufferFrames);
        for (uint32_t i = 0; i < kBlock; ++i) {
            journal.setRate(i, 1.0);
            if (recording) {
                const uint32_t f = uint32_t(writePosition);
                journal.beforeWrite(f, i);
                left[f] = 0.7 * left[f] + 0.1;
                right[f] = 0.7 * right[f] - 0.1;
                writePosition += 1.0;
                if (writePosition >= kWindowEnd)
                    writePosition = kWindowStart;
            }
            outLeft[i] = outRight[i] = 0.0;
        }
        bank.renderBlock(view, settings, journal, kBlock, outLeft.data(), outRight.data());
        benchmark::DoNotOptimize(outLeft.data());
        if (++blocks <= 64) {
            for (uint32_t i = 0; i < kBlock; ++i) {
                mixed[2 * i] = float(outLeft[i]);
                mixed[2 * i + 1] = float(outRight[i]);
            }
            fingerprint.add(mixed.data(), mixed.size());
        }
    }
    state.counters["sounding_heads"] = double(bank.activeCount());
    fingerprint.report(state);
    yemt::bench::setCoreShare(state, kBlock / kSampleRate);
}

} // namespace

BENCHMARK(noteHeads)
    ->ArgNames({"heads", "recording"})
    ->Args({0, 0})
    ->Args({16, 0})
    ->Args({128, 0})
    ->Args({16, 1})
    ->Args({128, 1});
