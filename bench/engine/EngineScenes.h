#pragma once
// The engine scenarios that the benchmarks time and the sound regression test
// fingerprints (tests/engine/sound_fingerprint_test.cpp): one definition, so the
// figures and the stored fingerprints always describe the same sound.
//
// - LoopScene: 16 loops of 80 s stereo buffers at 48 kHz playing at rates 1,
//   0.7937 and -1.26 with wrap crossfades and a seek on one loop every half
//   second; optionally eight of them overdubbing through a routing chain, and the
//   whole colour chain, reverb send with shimmer and note heads on top.
// - NoteScene: loops playing 20 s windows with held note heads, 256-frame blocks.

#include "bench/AudioFingerprint.h"
#include "engine/LoopEngine.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace yemt::scenes {

constexpr double kRate = 48000.0;
constexpr uint32_t kLoops = 16;
constexpr uint32_t kBufferFrames = uint32_t(80 * kRate);

enum class Load { Stopped, Playing, Overdubbing, Full };

struct LoopScene {
    LoopEngine engine;
    std::vector<std::vector<double>> left, right;
    std::vector<VoiceHandle> loops;
    std::vector<double> in, outL, outR;
    double inputNoise[1024] = {};
    uint64_t blocks = 0;
    uint32_t blockFrames;

    // `mixedRates` false plays every loop at rate 1 (the instruction-count scene
    // program's plain-playback case); the benchmarks and fingerprints use the mix.
    explicit LoopScene(uint32_t block, Load load = Load::Playing, bool mixedRates = true)
        : left(kLoops), right(kLoops), blockFrames(block)
    {
        const bool overdub = load == Load::Overdubbing || load == Load::Full;
        const bool full = load == Load::Full;
        EngineConfig c;
        c.sampleRate = kRate;
        c.voiceCapacity = kLoops;
        c.maxBlockFrames = 1024;
        engine.prepare(c);
        const double rates[3] = {1.0, 0.7937, -1.26};
        for (uint32_t i = 0; i < kLoops; ++i) {
            left[i].resize(kBufferFrames);
            right[i].resize(kBufferFrames);
            // A sine per loop by recurrence (cheap to fill 80 s).
            const double w = 2.0 * M_PI * (110.0 + 37.0 * i) / kRate;
            double s0 = 0.0, s1 = std::sin(w);
            const double k = 2.0 * std::cos(w);
            for (uint32_t f = 0; f < kBufferFrames; ++f) {
                left[i][f] = 0.2 * s0;
                right[i][f] = 0.2 * s1;
                const double s2 = k * s1 - s0;
                s0 = s1;
                s1 = s2;
            }
            LoopCreateParams p;
            p.left = left[i].data();
            p.right = right[i].data();
            p.bufferFrames = kBufferFrames;
            p.startSeconds = 10.0 + i;
            p.lengthSeconds = 0.8 + 0.1 * i;
            p.fadeSeconds = 0.01;
            loops.push_back(engine.createLoop(p).handle);
            engine.setRate(loops.back(), mixedRates ? rates[i % 3] : 1.0);
            engine.setPan(loops.back(), -0.8 + 0.1 * i, 0.0);
            if (overdub && i % 2 == 0) {
                // Eight loops overdub the live input and the loop before them.
                engine.setLiveInputGain(loops.back(), 1.0, 1.0);
                engine.setKeepGain(loops.back(), 0.7);
                engine.setKeepFilterCutoff(loops.back(), 3000.0);
                if (i >= 2)
                    engine.setRouteGain(loops[i - 2], loops.back(), 0.5, 0.5);
                engine.applyTransport(loops.back(), TransportAction::PlayAndRecord);
            } else {
                engine.applyTransport(loops.back(),
                                      load == Load::Stopped ? TransportAction::Stop : TransportAction::Play);
            }
            if (full) {
                const VoiceHandle h = loops.back();
                engine.setPostHighpassHz(h, 80.0);
                engine.setPostLowpassHz(h, 12000.0);
                engine.setTapePregain(h, 4.0);
                engine.setTapeBias(h, 0.5);
                engine.setTapeBassBoostDb(h, 6.0);
                engine.setReverbSend(h, 0.3);
                for (uint8_t n = 0; n < 4; ++n)
                    engine.noteOn(h, uint8_t(48 + 7 * n + i % 5), 100);
            }
        }
        if (full)
            engine.setReverbShimmerPercent(100.0);
        if (overdub)
            for (uint32_t f = 0; f < 1024; ++f)
                inputNoise[f] = 0.1 * std::sin(0.031 * f) + 0.05 * std::sin(0.27 * f);
        in.assign(inputNoise, inputNoise + 1024);
        outL.assign(1024, 0.0);
        outR.assign(1024, 0.0);
    }

    void renderBlock()
    {
        const uint64_t frame = blocks * blockFrames;
        if (frame % 24000 < blockFrames) {
            const uint32_t l = uint32_t((frame / 24000) % kLoops);
            engine.seekToSeconds(loops[l], 10.0 + l + double((frame / 24000) % 7) * 0.1); // inside its window
        }
        EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), blockFrames};
        engine.process(b);
        ++blocks;
    }

    // The first two seconds, as the benchmark fingerprints them.
    bench::SoundPrint renderTwoSeconds()
    {
        bench::SoundPrint print;
        for (uint32_t i = 0; i < uint32_t(2 * kRate) / blockFrames; ++i) {
            renderBlock();
            print.addStereo(outL.data(), outR.data(), blockFrames);
        }
        return print;
    }
};

struct NoteScene {
    static constexpr uint32_t kBlock = 256;
    LoopEngine engine;
    std::vector<std::vector<double>> buffers;
    std::vector<VoiceHandle> handles;
    std::vector<double> in, outL, outR;

    NoteScene(uint32_t loops, uint32_t notes) : buffers(2 * loops), in(kBlock, 0.0), outL(kBlock), outR(kBlock)
    {
        const uint32_t frames = 30 * uint32_t(kRate);
        EngineConfig c;
        c.sampleRate = kRate;
        c.voiceCapacity = 16;
        c.maxBlockFrames = 1024;
        engine.prepare(c);
        for (uint32_t l = 0; l < loops; ++l) {
            auto& left = buffers[2 * l];
            auto& right = buffers[2 * l + 1];
            left.resize(frames);
            right.resize(frames);
            for (uint32_t f = 0; f < frames; ++f) {
                left[f] = 0.2 * std::sin(0.01 * f + l);
                right[f] = 0.2 * std::sin(0.013 * f + l);
            }
            LoopCreateParams p;
            p.left = left.data();
            p.right = right.data();
            p.bufferFrames = frames;
            p.startSeconds = 5.0;
            p.lengthSeconds = 20.0;
            handles.push_back(engine.createLoop(p).handle);
            engine.setRate(handles.back(), l % 2 ? 0.7937 : 1.0);
            engine.applyTransport(handles.back(), TransportAction::Play);
            for (uint32_t n = 0; n < notes; ++n)
                engine.noteOn(handles.back(), uint8_t((36 + n * 5) % 96), 100);
        }
    }

    void renderBlock()
    {
        EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), kBlock};
        engine.process(b);
    }

    bench::SoundPrint renderTwoSeconds()
    {
        bench::SoundPrint print;
        for (uint32_t i = 0; i < 375; ++i) {
            renderBlock();
            print.addStereo(outL.data(), outR.data(), kBlock);
        }
        return print;
    }
};

} // namespace yemt::scenes
