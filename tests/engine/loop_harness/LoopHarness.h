#pragma once
// A prepared engine with loop buffers the test owns, and helpers that render it
// in blocks of a chosen size.

#include "engine/LoopEngine.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace yemt::test {

struct StereoBuffer {
    std::vector<double> left;
    std::vector<double> right;
    explicit StereoBuffer(uint32_t frames = 0) : left(frames, 0.0), right(frames, 0.0) {}
    uint32_t frames() const { return uint32_t(left.size()); }
};

struct Rendered {
    std::vector<double> left;
    std::vector<double> right;
    size_t size() const { return left.size(); }
};

class LoopHarness {
public:
    static constexpr double kRate = 48000.0;

    explicit LoopHarness(uint32_t voices = 16, uint32_t maxBlock = 1024)
    {
        EngineConfig c;
        c.sampleRate = kRate;
        c.voiceCapacity = voices;
        c.maxBlockFrames = maxBlock;
        prepared = engine.prepare(c);
        buffers.reserve(64); // buffers must not move while loops use them
    }

    // A loop over a fresh buffer filled by fill(frame) (same on both channels,
    // the right channel negated so channel mix-ups show).
    VoiceHandle addLoop(uint32_t bufferFrames, double startSeconds, double lengthSeconds,
                        const std::function<double(uint32_t)>& fill, double fadeSeconds = 0.01)
    {
        buffers.emplace_back(bufferFrames);
        StereoBuffer& b = buffers.back();
        for (uint32_t i = 0; i < bufferFrames; ++i) {
            b.left[i] = fill(i);
            b.right[i] = -fill(i);
        }
        LoopCreateParams p;
        p.left = b.left.data();
        p.right = b.right.data();
        p.bufferFrames = bufferFrames;
        p.startSeconds = startSeconds;
        p.lengthSeconds = lengthSeconds;
        p.fadeSeconds = fadeSeconds;
        const HandleResult r = engine.createLoop(p);
        lastCreateStatus = r.status;
        return r.handle;
    }

    // Renders total frames in blocks of blockFrames with the given input (silence
    // when empty); before(frameIndex) runs ahead of each block.
    Rendered render(uint32_t total, uint32_t blockFrames, const std::vector<double>& inputLeft = {},
                    const std::vector<double>& inputRight = {}, const std::function<void(uint64_t)>& before = nullptr)
    {
        Rendered out;
        out.left.assign(total, 0.0);
        out.right.assign(total, 0.0);
        std::vector<double> zeros(blockFrames, 0.0);
        for (uint32_t pos = 0; pos < total; pos += blockFrames) {
            const uint32_t n = std::min(blockFrames, total - pos);
            if (before)
                before(pos);
            EngineAudioBlock b;
            b.inputLeft = inputLeft.empty() ? zeros.data() : inputLeft.data() + pos;
            b.inputRight = inputRight.empty() ? zeros.data() : inputRight.data() + pos;
            b.outputLeft = out.left.data() + pos;
            b.outputRight = out.right.data() + pos;
            b.frames = n;
            lastProcessStatus = engine.process(b);
        }
        return out;
    }

    LoopEngine engine;
    EngineStatus prepared = EngineStatus::ok;
    EngineStatus lastCreateStatus = EngineStatus::ok;
    EngineStatus lastProcessStatus = EngineStatus::ok;
    std::vector<StereoBuffer> buffers;
};

inline double largestStep(const std::vector<double>& x, size_t from = 1, size_t to = SIZE_MAX)
{
    double m = 0.0;
    to = std::min(to, x.size());
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
        m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

} // namespace yemt::test
