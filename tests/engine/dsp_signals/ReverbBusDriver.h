#pragma once
// Drives a reverb send bus the way the engine does, block by block, with one
// voice (slot 0) sending a signal, and records the mix the bus returns.

#include "engine/reverb/ReverbSendBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace yemt::test {

constexpr double kBusRate = 48000.0;
constexpr std::uint32_t kBusMaxBlock = 1024;
constexpr std::uint32_t kBusVoices = 4;

// Drives a bus like the engine does: one voice (slot 0) sends a signal.
class BusDriver {
public:
    explicit BusDriver(std::uint32_t block = 256) : block_(block), voice_(block), mixL_(block), mixR_(block)
    {
        bus.prepare(kBusRate, kBusMaxBlock, kBusVoices);
        bus.reset();
    }

    // Renders one block; `signal(frameIndex)` is the voice's sample. Returns
    // the mix after the bus (the voice itself is not added to it here).
    void block(const std::function<double(std::uint64_t)>& signal)
    {
        for (std::uint32_t i = 0; i < block_; ++i)
            voice_[i] = signal(frame_ + i);
        std::fill(mixL_.begin(), mixL_.end(), 0.0);
        std::fill(mixR_.begin(), mixR_.end(), 0.0);
        bus.beginBlock(block_);
        ASSERT_EQ(bus.addVoiceSend(0, voice_.data(), voice_.data(), block_), EngineStatus::ok);
        ASSERT_EQ(bus.process(mixL_.data(), mixR_.data(), block_), EngineStatus::ok);
        left.insert(left.end(), mixL_.begin(), mixL_.end());
        right.insert(right.end(), mixR_.begin(), mixR_.end());
        frame_ += block_;
    }

    void seconds(double s, const std::function<double(std::uint64_t)>& signal)
    {
        const auto blocks = std::uint64_t(std::ceil(s * kBusRate / block_));
        for (std::uint64_t b = 0; b < blocks; ++b)
            block(signal);
    }

    void clearRecording()
    {
        left.clear();
        right.clear();
    }

    double peak(std::size_t from = 0) const
    {
        double p = 0.0;
        for (std::size_t i = from; i < left.size(); ++i)
            p = std::max({p, std::fabs(left[i]), std::fabs(right[i])});
        return p;
    }

    ReverbSendBus bus;
    std::vector<double> left, right;

private:
    std::uint32_t block_;
    std::uint64_t frame_ = 0;
    std::vector<double> voice_, mixL_, mixR_;
};

inline double silence(std::uint64_t)
{
    return 0.0;
}

inline std::function<double(std::uint64_t)> noise(unsigned seed, double amplitude = 0.5)
{
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, amplitude](std::uint64_t) { return amplitude * (double((*rng)()) / 4294967295.0 * 2.0 - 1.0); };
}

inline std::function<double(std::uint64_t)> sine(double hz, double amplitude = 0.5)
{
    return [hz, amplitude](std::uint64_t i) {
        return amplitude * std::sin(6.283185307179586476925 * hz * double(i) / kBusRate);
    };
}

} // namespace yemt::test
