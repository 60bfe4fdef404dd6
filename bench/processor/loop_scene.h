#pragma once
// The sixteen playing loops the processor benchmarks share: loop i holds a
// tone of its own (110 + 37 i Hz, sine on the left, cosine on the right) and
// plays its own window of it at one of three rates, panned across the field.
#include "processor/YEMTProcessor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yemt::bench {

constexpr double kSceneSampleRate = 48000.0;
constexpr int kSceneLoops = 16;

// Loads each loop of `loops` with its tone, `frames` long.
inline void loadSceneTones(YEMTProcessor& processor, const std::vector<yemt::VoiceHandle>& loops, int frames)
{
    std::vector<double> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < loops.size(); ++i) {
        const double w = 2.0 * M_PI * (110.0 + 37.0 * static_cast<double>(i)) / kSceneSampleRate;
        for (int f = 0; f < frames; ++f) {
            left[static_cast<std::size_t>(f)] = 0.2 * std::sin(w * f);
            right[static_cast<std::size_t>(f)] = 0.2 * std::cos(w * f);
        }
        processor.getEngine().loadLoopAudio(
            loops[i], {left.data(), right.data(), static_cast<std::uint32_t>(frames), kSceneSampleRate});
    }
}

// The window, rate, pan and fade of loop `index` (a control state or values).
template <class Values>
void setSceneWindow(Values& values, int index)
{
    const double rates[3] = {1.0, 0.7937, -1.26};
    values.loopStartSeconds = 0.05 * index;
    values.loopLengthSeconds = 0.8 + 0.05 * index;
    values.playbackRate = rates[index % 3];
    values.pan = -0.8 + 0.1 * index;
    values.fadeTimeSeconds = 0.01;
}

} // namespace yemt::bench
