#include "engine/RecordWriter.h"

#include "engine/Clamp.h"

#include <algorithm>
#include <cmath>

namespace yemt {

void RecordWriter::prepare(double* left, double* right, uint32_t frames, uint32_t start, uint32_t end, double rate_)
{
    bufferLeft = left;
    bufferRight = right;
    bufferFrames = frames;
    sampleRate = rate_ > 0.0 ? rate_ : 48000.0;
    windowStart = 0;
    windowEnd = 1;
    setWindow(start, end);
    writePosition = 0.0;
    rate = 1.0;
    writeDirection = 1.0;
    writePositionValid = 0;
    writtenCount = 0;
    writtenOverflow = 0;
    antiAlias.prepare(sampleRate);
    keepFilter.prepare(sampleRate);
    resamplerLeft.clear();
    resamplerRight.clear();
}

void RecordWriter::setWindow(uint32_t start, uint32_t end)
{
    const FrameWindow w = clampWindowToBuffer(start, end, bufferFrames);
    windowStart = w.start;
    windowEnd = w.end;
}

void RecordWriter::overdubFrame(uint32_t k, double inLeft, double inRight, const OverdubGains& g)
{
    const double keep = clamp0To1(g.keep);
    const double write = clamp0To1(g.write);
    beforeWrite(k);
    double* channels[2] = {bufferLeft, bufferRight};
    const double input[2] = {inLeft, inRight};
    if (keep <= 0.0) {
        for (int c = 0; c < 2; ++c)
            channels[c][k] = write * input[c];
        return;
    }
    if (isKeepFilterOff(g.keepFilterCutoffHz)) {
        if (keepFilter.cutoff() != 0.0)
            keepFilter.setCutoff(0.0);
        for (int c = 0; c < 2; ++c) {
            const double old = channels[c][k];
            keepFilter.follow(c, old);
            channels[c][k] = old * keep + input[c] * write;
        }
        return;
    }
    if (g.keepFilterCutoffHz != keepFilter.cutoff()) // the same cutoff keeps the coefficient
        keepFilter.setCutoff(g.keepFilterCutoffHz);
    if (keepFilter.bothPrimed()) {
        const StereoLanes filtered = keepFilter.filterPair(StereoLanes{bufferLeft[k], bufferRight[k]});
        const StereoLanes mixed = filtered * keep + StereoLanes{inLeft, inRight} * write;
        bufferLeft[k] = mixed[0];
        bufferRight[k] = mixed[1];
        return;
    }
    for (int c = 0; c < 2; ++c) {
        const double filtered = keepFilter.filter(c, channels[c][k]);
        channels[c][k] = filtered * keep + input[c] * write;
    }
}

void RecordWriter::write(double inLeft, double inRight, const OverdubGains& gains, double p, double r)
{
    if (bufferLeft == nullptr || bufferRight == nullptr || bufferFrames == 0)
        return;
    const double absRate = std::fabs(r);
    double fl = inLeft, fr = inRight;
    if (absRate > 1.0)
        antiAlias.setCutoff(sampleRate * 0.5 / std::max(absRate, 0.000001));
    antiAlias.process(fl, fr);
    if (absRate <= 1.0) {
        fl = inLeft;
        fr = inRight;
    }
    resamplerLeft.setRate(absRate);
    resamplerRight.setRate(absRate);
    const uint32_t n = CubicResampler::pushPair(resamplerLeft, resamplerRight, fl, fr);
    if (n == 0)
        return;
    const double d = r >= 0.0 ? 1.0 : -1.0;
    const double ws = windowStart;
    const double len = double(windowEnd) - double(windowStart);
    if (!(len > 0.0))
        return;
    // fmod of a value already inside (-len, len) is that value: the library call
    // is only needed for the rare position a whole window or more away.
    auto remainder = [len](double y) { return std::fabs(y) < len ? y : std::fmod(y, len); };
    auto wrapInto = [&](double x) {
        // Inside the window already: ws + (x - ws) is x exactly (both steps are
        // exact for frame positions), so x comes back as it is.
        const double inside = x - ws;
        if (inside >= 0.0 && inside < len)
            return x;
        double m = remainder(inside);
        if (m < 0.0)
            m += len;
        return ws + m;
    };
    const double target = p - 8.0 * d;
    const double g = wrapInto(target);
    const double q = wrapInto(writePosition);
    double f = remainder(g - q);
    if (f > len / 2.0)
        f -= len;
    else if (f < -len / 2.0)
        f += len;
    if (!writePositionValid || d != writeDirection || std::fabs(f) > 2.0) {
        writePosition = g;
        writeDirection = d;
        writePositionValid = 1;
    }
    for (uint32_t j = 0; j < n; ++j) {
        double kf = wrapInto(writePosition);
        uint32_t k = uint32_t(kf);
        if (k >= windowEnd)
            k = windowEnd - 1;
        if (writtenCount < kWrittenCapacity)
            writtenIndices[writtenCount++] = k;
        else
            writtenOverflow = 1;
        overdubFrame(k, resamplerLeft.output(j), resamplerRight.output(j), gains);
        writePosition += d;
    }
    writePosition = wrapInto(writePosition);
}

} // namespace yemt
