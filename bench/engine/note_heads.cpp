// Note heads at 48 kHz in 256-frame blocks, rendered as the voice does:
// the block's rates into the journal, then every head over the block. One loop:
// sounding heads (0, 16, 128) and whether the loop records meanwhile (each sample
// overwrites a frame at the play position, so heads near it read through the
// journal); and sixteen loops with sixteen heads each.

#include "bench/bench_support.h"
#include "engine/notes/NoteBlockJournal.h"
#include "engine/notes/NoteHeadBank.h"

#include <cmath>
#include <vector>

namespace note_heads {

constexpr double kSampleRate = 48000.0;
constexpr uint32_t kBlock = 256;
constexpr uint32_t kBufferFrames = 80 * 48000;
// The 60 s window leaves 10 s of buffer on either side, so its bounds never meet the buffer's
// ends.
constexpr uint32_t kWindowStart = 10 * 48000;
constexpr uint32_t kWindowEnd = 70 * 48000;

void noteHeads(benchmark::State& state)
{
    // At most 128 heads keep distinct notes below: 37 and 128 share no factor, so k = 0, 1, 2, 3,
    // 4 gives 0, 37, 74, 111, 20, and 128 heads take each note once.
    const int heads = int(state.range(0));
    const bool recording = state.range(1) != 0;
    std::vector<double> left(kBufferFrames), right(kBufferFrames);
    for (uint32_t i = 0; i < kBufferFrames; ++i) {
        left[i] = std::sin(i * 0.0123) * 0.5;
        right[i] = std::sin(i * 0.0171) * 0.5;
    }
    yemt::NoteHeadBank bank;
    // A fixed seed, set before the first noteOn, lets runs with the same arguments give comparable
    // fingerprints.
    bank.seedRandom(0);
    bank.reset(kWindowStart);
    yemt::NoteBlockJournal journal(kBlock, 8);
    yemt::NoteRenderSettings settings;
    settings.sampleRate = kSampleRate;
    settings.envelope.releaseSeconds = 0.1;
    // Start mode 0 with full spread: heads all over the window, every pitch.
    for (int k = 0; k < heads; ++k)
        bank.noteOn(uint8_t((k * 37) % 128), yemt::NoteStartContext{0.0, 1.0, kWindowStart, kWindowEnd, 0, 100.0});
    // The view points into the same vectors the recording branch writes to, so they must not be
    // resized while it is in use.
    const yemt::NoteBufferView view{left.data(), right.data(), kBufferFrames, kWindowStart, kWindowEnd, false};
    std::vector<double> outLeft(kBlock), outRight(kBlock);
    std::vector<float> mixed(kBlock * 2);
    double writePosition = kWindowStart + 12345.0;
    yemt::bench::AudioFingerprint fingerprint;
    uint64_t blocks = 0;

    for (auto _ : state) {
        // The journal is pointed at the buffer first, then takes a rate for each frame of the
        // block; renderBlock reads it only once all 256 are in.
        journal.beginBlock(left.data(), right.data(), kBufferFrames);
        for (uint32_t i = 0; i < kBlock; ++i) {
            journal.setRate(i, 1.0);
            if (recording) {
                const uint32_t f = uint32_t(writePosition);
                // Must come before the two writes below: afterwards the frame's old samples are
                // gone from the buffer and the journal could no longer keep them.
                journal.beforeWrite(f, i);
                // Repeated passes stay bounded: a left sample of 0.5 becomes 0.45, then 0.415, and
                // settles towards 1/3 (the right towards -1/3).
                left[f] = 0.7 * left[f] + 0.1;
                right[f] = 0.7 * right[f] - 0.1;
                writePosition += 1.0;
                // The window's end is exclusive: the last frame written is 3,359,999, then writing
                // goes on at 480,000.
                if (writePosition >= kWindowEnd)
                    writePosition = kWindowStart;
            }
            outLeft[i] = outRight[i] = 0.0;
        }
        bank.renderBlock(view, settings, journal, kBlock, outLeft.data(), outRight.data());
        benchmark::DoNotOptimize(outLeft.data());
        // Only the first 64 blocks (16,384 frames, about 0.34 s) are fingerprinted, so the result
        // does not depend on how many iterations run beyond that.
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

// Sixteen loops with sixteen heads each, every loop on its own 10 s buffer.
void noteHeadsSixteenLoops(benchmark::State& state)
{
    constexpr int kLoops = 16;
    constexpr uint32_t kFrames = 10 * 48000;
    // Each loop keeps its own audio and heads from block to block, while the journal, settings and
    // output are shared by all.
    struct LoopNotes {
        std::vector<double> left, right;
        yemt::NoteHeadBank bank;
    };
    std::vector<LoopNotes> loops(kLoops);
    yemt::NoteBlockJournal journal(kBlock, 8);
    yemt::NoteRenderSettings settings;
    settings.sampleRate = kSampleRate;
    for (int l = 0; l < kLoops; ++l) {
        LoopNotes& loop = loops[size_t(l)];
        loop.left.resize(kFrames);
        loop.right.resize(kFrames);
        for (uint32_t i = 0; i < kFrames; ++i) {
            loop.left[i] = std::sin(i * 0.0123 * (1 + l)) * 0.5;
            loop.right[i] = std::sin(i * 0.0171 * (1 + l)) * 0.5;
        }
        loop.bank.seedRandom(uint32_t(l));
        loop.bank.reset(0.0);
        for (int k = 0; k < 16; ++k)
            loop.bank.noteOn(uint8_t(36 + (k * 5 + l) % 60), yemt::NoteStartContext{0.0, 1.0, 0, kFrames, 0, 100.0});
    }
    std::vector<double> outLeft(kBlock), outRight(kBlock);
    std::vector<float> mixed(kBlock * 2);
    yemt::bench::AudioFingerprint fingerprint;
    uint64_t blocks = 0;
    for (auto _ : state) {
        // Counts passes over all sixteen loops, so 64 passes add 1,024 loop blocks to the
        // fingerprint, one loop after another and not as a mix.
        const bool fingerprinted = ++blocks <= 64;
        for (LoopNotes& loop : loops) {
            // One journal serves every loop because each loop's block is rendered before the next
            // loop begins its own.
            journal.beginBlock(loop.left.data(), loop.right.data(), kFrames);
            for (uint32_t i = 0; i < kBlock; ++i) {
                journal.setRate(i, 0.7937);
                outLeft[i] = outRight[i] = 0.0;
            }
            const yemt::NoteBufferView view{loop.left.data(), loop.right.data(), kFrames, 0, kFrames, false};
            loop.bank.renderBlock(view, settings, journal, kBlock, outLeft.data(), outRight.data());
            benchmark::DoNotOptimize(outLeft.data());
            if (fingerprinted) {
                for (uint32_t i = 0; i < kBlock; ++i) {
                    mixed[2 * i] = float(outLeft[i]);
                    mixed[2 * i + 1] = float(outRight[i]);
                }
                fingerprint.add(mixed.data(), mixed.size());
            }
        }
    }
    fingerprint.report(state);
    // The sixteen loops sound over the same 256 frames, so an iteration stands for 5.33 ms of
    // audio, not sixteen times that.
    yemt::bench::setCoreShare(state, kBlock / kSampleRate);
}

BENCHMARK(noteHeadsSixteenLoops);

BENCHMARK(noteHeads)
    ->ArgNames({"heads", "recording"})
    ->Args({0, 0})
    ->Args({16, 0})
    ->Args({128, 0})
    ->Args({16, 1})
    ->Args({128, 1});

} // namespace note_heads
