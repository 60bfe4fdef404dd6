#pragma once
// The engine scenarios that the benchmarks time and the sound regression test
// fingerprints (tests/engine/sound_fingerprint_test.cpp): one definition, so the
// figures and the stored fingerprints always describe the same sound.
//
// - LoopScene: 16 loops of 80 s stereo buffers at 48 kHz playing at rates 1,
//   0.7937 and -1.26 with wrap crossfades and a seek on one loop every half
//   second; optionally eight of them overdubbing through a routing chain, and the
//   whole colour chain, reverb send with shimmer and note heads on top. Only
//   the seconds around each loop's window hold sound (see SceneBuffer).
// - NoteScene: loops playing 20 s windows with held note heads, 256-frame blocks.

#include "bench/AudioFingerprint.h"
#include "engine/LoopEngine.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace yemt::scenes {

constexpr double kRate = 48000.0;
constexpr uint32_t kLoops = 16;
constexpr uint32_t kBufferFrames = uint32_t(80 * kRate);

enum class Load { Stopped, Playing, Overdubbing, Full };

// A loop buffer as long as the looper's own, of which a scene writes only the
// part its loop can reach. The rest stays untouched: calloc hands a block this
// large over as fresh zero pages without writing them. A scene that wrote all
// of its sixteen loops' 80 s touched a gigabyte, which took a virtual machine
// seconds (ten on a busy one) before the first block was rendered.
class SceneBuffer {
public:
    explicit SceneBuffer(uint32_t frames) : data_(static_cast<double*>(std::calloc(frames, sizeof(double))))
    {
        if (data_ == nullptr)
            throw std::bad_alloc();
    }
    ~SceneBuffer() { std::free(data_); }
    SceneBuffer(const SceneBuffer&) = delete;
    SceneBuffer& operator=(const SceneBuffer&) = delete;
    double* data() const { return data_; }

private:
    double* data_;
};

// The buffers of a scene's loops, two a loop. Scenes follow one another (a
// benchmark, a test case): each takes the set the one before gave back, since
// a block freed and asked for again comes back zeroed in full, which costs as
// much as writing it. Loop i always gets the same two buffers, so the part a
// scene writes for it is the same every time and the rest stays zero.
struct LoopSceneBuffers {
    std::vector<std::unique_ptr<SceneBuffer>> channels;

    static std::unique_ptr<LoopSceneBuffers> take()
    {
        {
            std::lock_guard<std::mutex> lock(poolMutex());
            auto& spare = pool();
            if (!spare.empty()) {
                std::unique_ptr<LoopSceneBuffers> set = std::move(spare.back());
                spare.pop_back();
                return set;
            }
        }
        auto set = std::make_unique<LoopSceneBuffers>();
        for (uint32_t c = 0; c < 2 * kLoops; ++c)
            set->channels.push_back(std::make_unique<SceneBuffer>(kBufferFrames));
        return set;
    }
    static void giveBack(std::unique_ptr<LoopSceneBuffers> set)
    {
        std::lock_guard<std::mutex> lock(poolMutex());
        pool().push_back(std::move(set));
    }

private:
    static std::mutex& poolMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::unique_ptr<LoopSceneBuffers>>& pool()
    {
        static std::vector<std::unique_ptr<LoopSceneBuffers>> spare;
        return spare;
    }
};

struct LoopScene {
    LoopEngine engine;
    std::unique_ptr<LoopSceneBuffers> buffers = LoopSceneBuffers::take();
    std::vector<VoiceHandle> loops;
    std::vector<double> in, outL, outR;
    double inputNoise[1024] = {};
    uint64_t blocks = 0;
    uint32_t blockFrames;

    // `mixedRates` false plays every loop at rate 1 (the instruction-count scene
    // program's plain-playback case); the benchmarks and fingerprints use the mix.
    explicit LoopScene(uint32_t block, Load load = Load::Playing, bool mixedRates = true) : blockFrames(block)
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
            const double startSeconds = 10.0 + i;
            const double lengthSeconds = 0.8 + 0.1 * i;
            double* left = buffers->channels[2 * i]->data();
            double* right = buffers->channels[2 * i + 1]->data();
            // A sine per loop by recurrence, run from the buffer's start so
            // that every sample is the one the whole 80 s would hold, stored
            // from a second before the window to a second after it (seeks
            // stay inside the window; the margin covers crossfades).
            const auto reach = uint32_t((startSeconds + lengthSeconds + 1.0) * kRate);
            const auto from = uint32_t((startSeconds - 1.0) * kRate);
            const double w = 2.0 * M_PI * (110.0 + 37.0 * i) / kRate;
            double s0 = 0.0, s1 = std::sin(w);
            const double k = 2.0 * std::cos(w);
            for (uint32_t f = 0; f < reach; ++f) {
                if (f >= from) {
                    left[f] = 0.2 * s0;
                    right[f] = 0.2 * s1;
                }
                const double s2 = k * s1 - s0;
                s0 = s1;
                s1 = s2;
            }
            LoopCreateParams p;
            p.left = left;
            p.right = right;
            p.bufferFrames = kBufferFrames;
            p.startSeconds = startSeconds;
            p.lengthSeconds = lengthSeconds;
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
    // The engine, destroyed after this, reads no audio on its way out.
    ~LoopScene() { LoopSceneBuffers::giveBack(std::move(buffers)); }
    LoopScene(const LoopScene&) = delete;
    LoopScene& operator=(const LoopScene&) = delete;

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
