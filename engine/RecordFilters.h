#pragma once
// The record path's small filters and resampler. Audio thread only; plain data.
//  - AntiAliasFilter: two-pole low-pass on the input written above rate 1;
//  - KeepFilter: one-pole low-pass over the kept (old) samples in the order the
//    writes visit them, so each overdub pass can darken the material;
//  - CubicResampler: turns one input sample into about |rate| output samples.

#include "engine/CubicRead.h"

#include <algorithm>
#include <cstdint>

namespace yemt {

class AntiAliasFilter {
public:
    void prepare(double sampleRate);
    void setCutoff(double hz);
    // Inline: it runs for every recorded sample.
    // Both channels in the two lanes of a vector, each lane the operations of
    // the one-channel form in the same order.
    void process(double& left, double& right)
    {
        const StereoLanes x{left, right};
        const StereoLanes previousInput{channels[0].previousInput, channels[1].previousInput};
        const StereoLanes s1{channels[0].s1, channels[1].s1};
        const StereoLanes s2{channels[0].s2, channels[1].s2};
        const StereoLanes a = x + previousInput - 2.0 * s2;
        const StereoLanes newS1 = s1 + g1 * a - g2 * s1;
        const StereoLanes y = s2 + g3 * a + g4 * s1;
        channels[0] = Channel{x[0], newS1[0], y[0]};
        channels[1] = Channel{x[1], newS1[1], y[1]};
        left = y[0];
        right = y[1];
    }
    // process() of n samples in turn (inputs left[i], right[i]), the state held
    // in locals. out[i] gets the filtered pair, or the input itself when
    // passInput (the filter then only keeps its state moving).
    void processRun(const double* left, const double* right, uint32_t n, StereoLanes* out, bool passInput)
    {
        StereoLanes previousInput{channels[0].previousInput, channels[1].previousInput};
        StereoLanes s1{channels[0].s1, channels[1].s1};
        StereoLanes s2{channels[0].s2, channels[1].s2};
        const double c1 = g1, c2 = g2, c3 = g3, c4 = g4;
        for (uint32_t i = 0; i < n; ++i) {
            const StereoLanes x{left[i], right[i]};
            const StereoLanes a = x + previousInput - 2.0 * s2;
            const StereoLanes newS1 = s1 + c1 * a - c2 * s1;
            const StereoLanes y = s2 + c3 * a + c4 * s1;
            previousInput = x;
            s1 = newS1;
            s2 = y;
            out[i] = passInput ? x : y;
        }
        channels[0] = Channel{previousInput[0], s1[0], s2[0]};
        channels[1] = Channel{previousInput[1], s1[1], s2[1]};
    }
    double cutoff() const { return cutoffHz; }

private:
    struct Channel {
        double previousInput = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
    };
    Channel channels[2];
    double g1 = 0.0, g2 = 0.0, g3 = 0.0, g4 = 0.0;
    double sampleRate = 48000.0;
    double cutoffHz = 0.0;
};

class KeepFilter {
public:
    void prepare(double sampleRate);
    void setCutoff(double hz);
    // Returns the filtered old sample of a channel (0 left, 1 right).
    double filter(int channel, double old)
    {
        double filtered;
        if (!primed[channel]) {
            primed[channel] = 1;
            filtered = old;
        } else {
            filtered = state[channel] + (old - state[channel]) * alpha;
        }
        state[channel] = filtered;
        return filtered;
    }
    // Both channels at once in the two lanes of a vector (each lane the
    // operations of filter()); only once both are primed.
    bool bothPrimed() const { return primed[0] && primed[1]; }
    StereoLanes filterPair(StereoLanes old)
    {
        const StereoLanes s{state[0], state[1]};
        const StereoLanes filtered = s + (old - s) * alpha;
        state[0] = filtered[0];
        state[1] = filtered[1];
        return filtered;
    }
    // Filter off: the state follows the old samples so switching on starts smoothly.
    void follow(int channel, double old)
    {
        state[channel] = old;
        primed[channel] = 1;
    }
    double cutoff() const { return cutoffHz; }
    double coefficient() const { return alpha; }
    // Both channels' state, for a run that filters in locals and hands it back
    // (which leaves both primed).
    StereoLanes pairState() const { return StereoLanes{state[0], state[1]}; }
    void setPairState(StereoLanes s)
    {
        state[0] = s[0];
        state[1] = s[1];
        primed[0] = primed[1] = 1;
    }

private:
    double state[2] = {0.0, 0.0};
    uint8_t primed[2] = {0, 0};
    double sampleRate = 48000.0;
    double cutoffHz = 0.0;
    double alpha = 1.0;
};

class CubicResampler {
public:
    void clear();
    void setRate(double absoluteRate)
    {
        if (absoluteRate == rate) // a rate at rest keeps its inverse
            return;
        rate = absoluteRate;
        inverseRate = absoluteRate <= 1e-12 ? 0.0 : 1.0 / absoluteRate;
    }
    uint32_t push(double x);
    // Pushes one input into each of two resamplers that have seen the same inputs
    // count and rates (a stereo pair): the pair's outputs are interpolated together,
    // each lane with the operations of push. Returns the smaller output count.
    static uint32_t pushPair(CubicResampler& left, CubicResampler& right, double xLeft, double xRight);
    double output(uint32_t i) const { return out[i]; }
    // Both have seen the same number of inputs at the same rates: pushPair then
    // interpolates the pair together.
    static bool inStep(const CubicResampler& a, const CubicResampler& b)
    {
        return a.newest == b.newest && a.filled == b.filled && a.phase == b.phase && a.rate == b.rate
               && a.inverseRate == b.inverseRate;
    }

private:
    friend class StereoResamplerRun;
    double history[4] = {0.0, 0.0, 0.0, 0.0};
    double out[8] = {};
    uint64_t newest = 0;
    uint32_t filled = 0;
    double phase = 0.0;
    double rate = 1.0;
    double inverseRate = 1.0;
};

// Inline: it runs for every recorded sample.
inline uint32_t CubicResampler::push(double x)
{
    newest = (newest + 1) % 4;
    history[newest] = x;
    filled = std::min<uint32_t>(filled + 1, 4);
    // A head that does not move passes no frame: nothing to write.
    if (rate <= 1e-12)
        return 0;
    // Rate 1 on whole frames passes the input through: what the interpolation
    // below gives there too (t = 1 takes the input), without reading the history.
    if (rate == 1.0 && phase == 0.0) {
        out[0] = x;
        return 1;
    }
    const double acc = phase + rate;
    const int64_t m = int64_t(acc);
    const double y0 = history[(newest + 1) % 4];
    const double y1 = history[(newest + 2) % 4];
    const double y2 = history[(newest + 3) % 4];
    const double y3 = history[newest];
    if (rate > 1.0) {
        if (m <= 0) {
            phase = acc;
            return 0;
        }
        const uint32_t c = uint32_t(std::min<int64_t>(m, 8));
        if (filled < 4) {
            for (uint32_t j = 0; j < c; ++j)
                out[j] = x;
        } else {
            double t = (1.0 - phase) * inverseRate;
            for (uint32_t j = 0; j < c; ++j) {
                out[j] = cubicInterpolate(y0, y1, y2, y3, t);
                t += inverseRate;
            }
        }
        phase = acc - double(m);
        return c;
    }
    if (m <= 0) {
        phase = acc;
        return 0;
    }
    out[0] = x;
    if (filled >= 4) {
        const double t = (1.0 - phase) * inverseRate;
        if (t > 1e-9 && t < 1.0 - 1e-9)
            out[0] = cubicInterpolate(y0, y1, y2, x, t);
    }
    phase = acc - double(m);
    return 1;
}

// A stereo pair of resamplers in step (CubicResampler::inStep) over a run of
// pushes at one rate, the last four inputs held in locals instead of the rings:
// each push does, lane by lane, the operations of push() in the same order (the
// same outputs), and finish() leaves each resampler as that many pushes would.
class StereoResamplerRun {
public:
    StereoResamplerRun(CubicResampler& left, CubicResampler& right)
        : left(left), right(right), rate(left.rate), inverseRate(left.inverseRate)
    {
        const uint64_t w = left.newest;
        state.newest = w;
        state.filled = left.filled;
        state.phase = left.phase;
        state.y0 = StereoLanes{left.history[(w + 1) % 4], right.history[(w + 1) % 4]};
        state.y1 = StereoLanes{left.history[(w + 2) % 4], right.history[(w + 2) % 4]};
        state.y2 = StereoLanes{left.history[(w + 3) % 4], right.history[(w + 3) % 4]};
        state.y3 = StereoLanes{left.history[w], right.history[w]};
    }

    // Returns how many outputs the input gave (into out). Always inline: a call
    // in a writer's loop makes the compiler save its vector registers around it.
    __attribute__((always_inline)) uint32_t push(StereoLanes x, StereoLanes (&out)[8])
    {
        return pushInto(state, rate, inverseRate, x, out);
    }

    // Rate 1 on whole frames: every push passes its input through (push's first
    // case), however many follow.
    bool passesThrough() const { return rate == 1.0 && state.phase == 0.0; }
    // n pushes while passesThrough(): the outputs are the inputs themselves, one
    // each; only the history moves.
    void passThrough(const StereoLanes* x, uint32_t n)
    {
        for (uint32_t i = n > 4 ? n - 4 : 0; i < n; ++i) {
            state.y0 = state.y1;
            state.y1 = state.y2;
            state.y2 = state.y3;
            state.y3 = x[i];
        }
        state.newest = (state.newest + n) % 4;
        state.filled = uint32_t(std::min<uint64_t>(uint64_t(state.filled) + n, 4));
    }
    // push() of x[0] .. x[n - 1] in turn: the outputs one after another into out
    // (room for 8 per input), each input's count into counts. Returns the outputs
    // in all. The state stays in locals over the loop: stores to out could
    // otherwise alias it and send every step through memory.
    uint32_t pushRun(const StereoLanes* x, uint32_t n, StereoLanes* out, uint8_t* counts)
    {
        State s = state;
        const double r = rate, inverse = inverseRate;
        uint32_t total = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t c = pushInto(s, r, inverse, x[i], out + total);
            counts[i] = uint8_t(c);
            total += c;
        }
        state = s;
        return total;
    }

    void finish()
    {
        auto store = [this](CubicResampler& r, int lane) {
            const uint64_t w = state.newest;
            r.newest = w;
            r.filled = state.filled;
            r.phase = state.phase;
            r.history[w] = state.y3[lane];
            r.history[(w + 3) % 4] = state.y2[lane];
            r.history[(w + 2) % 4] = state.y1[lane];
            r.history[(w + 1) % 4] = state.y0[lane];
        };
        store(left, 0);
        store(right, 1);
    }

private:
    struct State {
        uint64_t newest;
        uint32_t filled;
        double phase;
        StereoLanes y0, y1, y2, y3;
    };

    __attribute__((always_inline)) static uint32_t pushInto(State& s, const double rate, const double inverseRate,
                                                            StereoLanes x, StereoLanes* out)
    {
        s.y0 = s.y1;
        s.y1 = s.y2;
        s.y2 = s.y3;
        s.y3 = x;
        s.newest = (s.newest + 1) % 4;
        s.filled = std::min<uint32_t>(s.filled + 1, 4);
        if (rate <= 1e-12)
            return 0;
        if (rate == 1.0 && s.phase == 0.0) {
            out[0] = x;
            return 1;
        }
        const double acc = s.phase + rate;
        const int64_t m = int64_t(acc);
        if (m <= 0) {
            s.phase = acc;
            return 0;
        }
        const double before = s.phase;
        s.phase = acc - double(m);
        const uint32_t c = rate > 1.0 ? uint32_t(std::min<int64_t>(m, 8)) : 1;
        if (s.filled < 4) {
            for (uint32_t j = 0; j < c; ++j)
                out[j] = x;
            return c;
        }
        double t = (1.0 - before) * inverseRate;
        if (rate <= 1.0) {
            StereoLanes v = s.y3;
            if (t > 1e-9 && t < 1.0 - 1e-9)
                v = cubicInterpolateStereo(s.y0, s.y1, s.y2, s.y3, t);
            out[0] = v;
            return 1;
        }
        for (uint32_t j = 0; j < c; ++j) {
            out[j] = cubicInterpolateStereo(s.y0, s.y1, s.y2, s.y3, t);
            t += inverseRate;
        }
        return c;
    }

    CubicResampler& left;
    CubicResampler& right;
    const double rate;
    const double inverseRate;
    State state;
};

inline uint32_t CubicResampler::pushPair(CubicResampler& a, CubicResampler& b, double xa, double xb)
{
    if (!inStep(a, b)) {
        const uint32_t na = a.push(xa);
        const uint32_t nb = b.push(xb);
        return std::min(na, nb);
    }
    StereoResamplerRun run(a, b);
    StereoLanes outputs[8];
    const uint32_t n = run.push(StereoLanes{xa, xb}, outputs);
    run.finish();
    for (uint32_t j = 0; j < n; ++j) {
        a.out[j] = outputs[j][0];
        b.out[j] = outputs[j][1];
    }
    return n;
}

} // namespace yemt
