#pragma once
// The reverb send bus as the engine drives it, for the benchmarks and the sound
// regression test (tests/engine/sound_fingerprint_test.cpp): 16 voices sending
// at 0.3 into the plate with the shimmer at a chosen level, 48 kHz, in blocks of
// a chosen size.

#include "bench/AudioFingerprint.h"
#include "engine/reverb/ReverbSendBus.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace yemt::scenes {

constexpr double kBusRate = 48000.0;
constexpr std::uint32_t kBusVoices = 16;

struct BusScene {
    ReverbSendBus bus;
    std::uint32_t block;
    std::vector<std::vector<double>> voices;
    std::vector<double> mixL, mixR;
    std::mt19937 rng{42};

    BusScene(std::uint32_t blockFrames, double shimmerPercent)
        : block(blockFrames), voices(kBusVoices, std::vector<double>(blockFrames)), mixL(blockFrames), mixR(blockFrames)
    {
        bus.prepare(kBusRate, 1024, kBusVoices);
        bus.reset();
        for (std::uint32_t v = 0; v < kBusVoices; ++v)
            bus.setVoiceSendLevel(v, 0.3);
        bus.setShimmerPercent(shimmerPercent);
    }

    void fillNoise(double amplitude)
    {
        std::uniform_real_distribution<double> u(-amplitude, amplitude);
        for (auto& v : voices)
            for (auto& s : v)
                s = u(rng);
    }

    void fillSilence()
    {
        for (auto& v : voices)
            std::fill(v.begin(), v.end(), 0.0);
    }

    void run()
    {
        std::fill(mixL.begin(), mixL.end(), 0.0);
        std::fill(mixR.begin(), mixR.end(), 0.0);
        bus.beginBlock(block);
        for (std::uint32_t v = 0; v < kBusVoices; ++v)
            bus.addVoiceSend(v, voices[v].data(), voices[v].data(), block);
        bus.process(mixL.data(), mixR.data(), block);
    }

    // The first two seconds of noise at 0.2, as the benchmark fingerprints them.
    bench::SoundPrint renderTwoSeconds()
    {
        fillNoise(0.2);
        bench::SoundPrint print;
        const auto blocks = std::uint64_t(2 * kBusRate / block);
        for (std::uint64_t b = 0; b < blocks; ++b) {
            run();
            print.addStereo(mixL.data(), mixR.data(), block);
        }
        return print;
    }

    void runSeconds(double seconds)
    {
        const auto blocks = std::uint64_t(seconds * kBusRate / block);
        for (std::uint64_t b = 0; b < blocks; ++b)
            run();
    }
};

} // namespace yemt::scenes
