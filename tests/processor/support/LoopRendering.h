#pragma once
// Renders known input through a real processor block by block and keeps what
// came out, with the engine's global gains set so that loop content is easy to
// read back: input at unity, the dry path muted, the loops at unity.
#include "processor/YEMTProcessor.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace yemt::test {

// Distinct, non-zero values: a sample taken one frame early or late differs.
inline float takeSample(long frame)
{
    return 0.1f + 0.5f * static_cast<float>((frame * 7919) % 1000) / 1000.0f;
}

inline void setUnityGains(YEMTProcessor& processor)
{
    auto& engine = processor.getEngine();
    engine.setInputGainRampSeconds(0.0);
    engine.setDryGainRampSeconds(0.0);
    engine.setWetGainRampSeconds(0.0);
    engine.setInputGainDb(0.0);
    engine.setDryGainDb(-std::numeric_limits<double>::infinity());
    engine.setWetGainDb(0.0);
}

struct Render {
    std::vector<float> left, right;
};

// Feeds input(frame) (both channels) for `frames` frames in blocks of
// blockFrames, starting at absolute frame `first`; onBlock runs before each block
// with its first frame and may add MIDI events.
inline Render renderBlocks(YEMTProcessor& processor, long first, long frames, int blockFrames,
                           const std::function<float(long)>& input,
                           const std::function<void(long, juce::MidiBuffer&)>& onBlock = {})
{
    Render out;
    out.left.reserve(static_cast<std::size_t>(frames));
    out.right.reserve(static_cast<std::size_t>(frames));
    juce::AudioBuffer<float> buffer(2, blockFrames);
    juce::MidiBuffer midi;
    for (long done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<long>(blockFrames, frames - done));
        buffer.setSize(2, n, false, false, true);
        for (int i = 0; i < n; ++i) {
            const float x = input ? input(first + done + i) : 0.0f;
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        midi.clear();
        if (onBlock)
            onBlock(first + done, midi);
        processor.processBlock(buffer, midi);
        for (int i = 0; i < n; ++i) {
            out.left.push_back(buffer.getSample(0, i));
            out.right.push_back(buffer.getSample(1, i));
        }
        done += n;
    }
    return out;
}

inline void renderSilence(YEMTProcessor& processor, long frames, int blockFrames = 256)
{
    renderBlocks(processor, 0, frames, blockFrames, {});
}

// Applies values to the loop's voice and keeps the loop's control state in
// step, as the editor does: the control phase pushes a loop's control state
// to the engine whenever it changes or leaves the recorded content, so values
// applied behind its back would not last.
inline bool applyValues(YEMTProcessor& processor, VoiceHandle loop, const YEMTProcessor::LoopControlValues& values,
                        int windowMode)
{
    auto state = makeDefaultLoopControlState(values);
    // The window parts the mode leaves alone keep what the engine has.
    const auto window = processor.getEngine().loopWindowSeconds(loop);
    if (window.status == EngineStatus::ok) {
        if (windowMode != 1 && windowMode != 3)
            state.loopStartSeconds = window.start;
        if (windowMode != 2 && windowMode != 3)
            state.loopLengthSeconds = window.end - window.start;
    }
    const bool applied =
        processor.applyLoopControlsToEngine(loop, values, static_cast<WindowChange>(windowMode), true, nullptr);
    processor.setLoopControlState(loop, state);
    return applied;
}

// A short window [startSeconds, startSeconds + lengthSeconds) with no crossfade,
// applied with every value (so the loop's fade and record tail are 0), then a
// block so the window is in force, and the play head put at its start.
inline void useShortWindow(YEMTProcessor& processor, VoiceHandle loop, double startSeconds, double lengthSeconds,
                           double fadeSeconds = 0.0)
{
    YEMTProcessor::LoopControlValues values;
    values.loopStartSeconds = startSeconds;
    values.loopLengthSeconds = lengthSeconds;
    values.fadeTimeSeconds = fadeSeconds;
    applyValues(processor, loop, values, 3);
    renderSilence(processor, 256);
    processor.getEngine().seekToSeconds(loop, startSeconds);
    renderSilence(processor, 256);
}

} // namespace yemt::test
