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

namespace {

// The library call of windowRemainder, out of line: a call in the writer's loops
// would make the compiler save every live vector register around them.
__attribute__((noinline, cold)) double farRemainder(double y, double len)
{
    return std::fmod(y, len);
}

// fmod of a value already inside (-len, len) is that value: the library call is
// only needed for the rare position a whole window or more away.
inline double windowRemainder(double y, double len)
{
    return std::fabs(y) < len ? y : farRemainder(y, len);
}

// The writer's place in the window, held in locals over a call (the buffer
// stores could otherwise alias the members and force them through memory). Its
// steps are always inline: a call in the writer's loops makes the compiler save
// every live vector register around it.
struct WriterCursor {
    double position;
    double direction;
    bool valid;
    double windowStart;
    double length;
    uint32_t windowEnd;

    __attribute__((always_inline)) double wrap(double x) const
    {
        // Inside the window already: ws + (x - ws) is x exactly (both steps are
        // exact for frame positions), so x comes back as it is.
        const double inside = x - windowStart;
        if (inside >= 0.0 && inside < length)
            return x;
        double m = windowRemainder(inside, length);
        if (m < 0.0)
            m += length;
        return windowStart + m;
    }

    // Eight frames behind the head at p moving in direction d, unless the writer
    // is within two frames of there already.
    __attribute__((always_inline)) void follow(double p, double d)
    {
        // The common case first: head target and writer inside the window, in step.
        const double target = p - 8.0 * d;
        const double targetInside = target - windowStart;
        const double positionInside = position - windowStart;
        if (valid && d == direction && targetInside >= 0.0 && targetInside < length && positionInside >= 0.0
            && positionInside < length) {
            // Both inside: the general form below finds f = target - position,
            // and within two frames it is left as it is.
            const double f = target - position;
            if (!(f > length / 2.0) && !(f < -length / 2.0) && !(std::fabs(f) > 2.0))
                return;
        }
        const double g = wrap(p - 8.0 * d);
        const double q = wrap(position);
        double f = windowRemainder(g - q, length);
        if (f > length / 2.0)
            f -= length;
        else if (f < -length / 2.0)
            f += length;
        if (!valid || d != direction || std::fabs(f) > 2.0) {
            position = g;
            direction = d;
            valid = true;
        }
    }

    // follow() once the writer is valid and moving in direction d (as any
    // follow() leaves it), with back = 8 d: the common case's checks without
    // those that cannot fail there. In a window of four frames or more, within
    // two frames is within half the window.
    __attribute__((always_inline)) void followInStep(double p, double d, double back, bool wide)
    {
        const double target = p - back;
        const double targetInside = target - windowStart;
        const double positionInside = position - windowStart;
        if (wide && targetInside >= 0.0 && targetInside < length && positionInside >= 0.0 && positionInside < length
            && !(std::fabs(target - position) > 2.0))
            return;
        follow(p, d);
    }

    __attribute__((always_inline)) uint32_t frame() const
    {
        const uint32_t k = uint32_t(wrap(position));
        return k >= windowEnd ? windowEnd - 1 : k;
    }
};

} // namespace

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
    const double len = double(windowEnd) - double(windowStart);
    if (!(len > 0.0))
        return;
    WriterCursor cursor{writePosition, writeDirection, writePositionValid != 0, double(windowStart), len, windowEnd};
    cursor.follow(p, d);
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t k = cursor.frame();
        if (writtenCount < kWrittenCapacity)
            writtenIndices[writtenCount++] = k;
        else
            writtenOverflow = 1;
        overdubFrame(k, resamplerLeft.output(j), resamplerRight.output(j), gains);
        cursor.position += d;
    }
    writePosition = cursor.wrap(cursor.position);
    writeDirection = cursor.direction;
    writePositionValid = 1;
}

RecordRunResult RecordWriter::writeRun(const double* inLeft, const double* inRight, uint32_t count,
                                       const OverdubGains& gains, double position, double r, uint32_t firstSample,
                                       const LoopSpan& span, const SeamMirror& mirror, WrittenRange& written)
{
    RecordRunResult result;
    const double len = double(windowEnd) - double(windowStart);
    const double keep = clamp0To1(gains.keep);
    const double write = clamp0To1(gains.write);
    const bool replace = keep <= 0.0;
    const bool filterOff = isKeepFilterOff(gains.keepFilterCutoffHz);
    if (bufferLeft == nullptr || bufferRight == nullptr || bufferFrames == 0 || !(len > 0.0)
        || !CubicResampler::inStep(resamplerLeft, resamplerRight)
        || (!replace && !filterOff && !keepFilter.bothPrimed()))
        return result;
    const double absRate = std::fabs(r);
    if (absRate > 1.0)
        antiAlias.setCutoff(sampleRate * 0.5 / std::max(absRate, 0.000001));
    resamplerLeft.setRate(absRate);
    resamplerRight.setRate(absRate);
    const double d = r >= 0.0 ? 1.0 : -1.0;
    const bool mirroring = mirror.sourceStart < mirror.sourceEnd;
    StereoResamplerRun resamplers(resamplerLeft, resamplerRight);
    WriterCursor cursor{writePosition, writeDirection, writePositionValid != 0, double(windowStart), len, windowEnd};
    // The keep filter is set up as the first frame written sets it up; its state
    // then stays in `state` until the run ends.
    bool keepReady = false;
    double alpha = 1.0;
    StereoLanes state{0.0, 0.0};
    double* const left = bufferLeft;
    double* const right = bufferRight;
    NoteBlockJournal* const notes = journal;
    const bool marks = writeMap != nullptr || zeroing != nullptr;
    // A chunk of samples at a time, each step over the whole chunk before the
    // next (few values live in each loop, so they stay in registers): the
    // anti-alias filter, the resamplers, where each output goes, then the writes
    // in the order sample by sample writing makes them.
    constexpr uint32_t kChunk = 32;
    static constexpr double kSilence[kChunk] = {};
    StereoLanes inputs[kChunk];
    uint8_t counts[kChunk];
    uint32_t frames[kChunk * 8];
    StereoLanes outputs[kChunk * 8];
    double p = position;
    bool inStep = cursor.valid && cursor.direction == d;
    const double back = 8.0 * d;
    const bool wide = len >= 4.0;
    for (uint32_t chunkStart = 0; chunkStart < count; chunkStart += kChunk) {
        const uint32_t chunk = std::min(kChunk, count - chunkStart);
        antiAlias.processRun(inLeft != nullptr ? inLeft + chunkStart : kSilence,
                             inRight != nullptr ? inRight + chunkStart : kSilence, chunk, inputs, absRate <= 1.0);
        const StereoLanes* values = outputs;
        uint32_t entries = chunk;
        if (resamplers.passesThrough()) {
            resamplers.passThrough(inputs, chunk);
            std::fill(counts, counts + chunk, uint8_t(1));
            values = inputs;
        } else {
            entries = resamplers.pushRun(inputs, chunk, outputs, counts);
        }
        uint32_t lowest = windowEnd, highest = 0;
        for (uint32_t s = 0, e = 0; s < chunk; ++s) {
            const uint32_t n = counts[s];
            if (n != 0) {
                if (inStep) {
                    cursor.followInStep(p, d, back, wide);
                } else {
                    cursor.follow(p, d);
                    inStep = true;
                }
                for (uint32_t j = 0; j < n; ++j, ++e) {
                    const uint32_t k = cursor.frame();
                    frames[e] = k;
                    lowest = std::min(lowest, k);
                    highest = std::max(highest, k);
                    cursor.position += d;
                }
                cursor.position = cursor.wrap(cursor.position);
            }
            p += r;
        }
        if (chunkStart + chunk == count) {
            // The frames the last sample wrote, as the per-sample path leaves them.
            const uint32_t last = counts[chunk - 1];
            writtenOverflow = 0;
            writtenCount = last;
            for (uint32_t j = 0; j < last; ++j)
                writtenIndices[j] = frames[entries - last + j];
        }
        if (entries == 0)
            continue;
        wrote = 1; // the fast paths below write without beforeWrite
        if (!replace && !keepReady) {
            if (filterOff) {
                if (keepFilter.cutoff() != 0.0)
                    keepFilter.setCutoff(0.0);
            } else if (gains.keepFilterCutoffHz != keepFilter.cutoff()) {
                keepFilter.setCutoff(gains.keepFilterCutoffHz);
            }
            alpha = keepFilter.coefficient();
            state = keepFilter.pairState();
            keepReady = true;
        }
        auto mix = [&](uint32_t e) {
            const uint32_t k = frames[e];
            StereoLanes mixed;
            if (replace) {
                mixed = write * values[e];
            } else {
                const StereoLanes old{left[k], right[k]};
                // Filter off, the state follows the old samples.
                state = filterOff ? old : state + (old - state) * alpha;
                mixed = state * keep + values[e] * write;
            }
            left[k] = mixed[0];
            right[k] = mixed[1];
        };
        // Nothing to tell before a write and no frame to mirror: the writes alone.
        const bool mirrorsHere = mirroring && lowest < mirror.sourceEnd && highest >= mirror.sourceStart;
        if (!marks && !mirrorsHere && (notes == nullptr || !notes->watchesAnyOf(lowest, highest))) {
            if (replace) {
                for (uint32_t e = 0; e < entries; ++e) {
                    const StereoLanes mixed = write * values[e];
                    left[frames[e]] = mixed[0];
                    right[frames[e]] = mixed[1];
                }
            } else if (filterOff) {
                for (uint32_t e = 0; e < entries; ++e) {
                    const uint32_t k = frames[e];
                    const StereoLanes old{left[k], right[k]};
                    const StereoLanes mixed = old * keep + values[e] * write;
                    state = old;
                    left[k] = mixed[0];
                    right[k] = mixed[1];
                }
            } else {
                for (uint32_t e = 0; e < entries; ++e)
                    mix(e);
            }
        } else {
            for (uint32_t s = 0, e = 0; s < chunk; ++s) {
                if (notes != nullptr)
                    notes->setRate(firstSample + chunkStart + s, r);
                const uint32_t sampleStart = e;
                for (uint32_t j = 0; j < counts[s]; ++j, ++e) {
                    beforeWrite(frames[e]);
                    mix(e);
                }
                if (mirrorsHere)
                    for (uint32_t j = sampleStart; j < e; ++j)
                        mirrorFrame(span, mirror, written, frames[j]);
            }
        }
        result.wrote = true;
        result.lastFrame = frames[entries - 1];
    }
    if (notes != nullptr)
        notes->setRates(firstSample, count, r);
    writePosition = cursor.position;
    writeDirection = cursor.direction;
    writePositionValid = cursor.valid ? 1 : 0;
    resamplers.finish();
    if (keepReady)
        keepFilter.setPairState(state);
    result.done = true;
    return result;
}

} // namespace yemt
