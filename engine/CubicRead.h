#pragma once
// Four-point Catmull-Rom interpolation and buffer reads built on it. Called per
// sample on the audio thread; no state.

#include <cmath>
#include <cstdint>

namespace yemt {

inline double cubicInterpolate(double y0, double y1, double y2, double y3, double t)
{
    if (t < 0.0)
        t = 0.0;
    if (t > 1.0)
        t = 1.0;
    return y1
           + t
                 * (0.5 * (y2 - y0)
                    + t * ((y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3) + t * (0.5 * (y3 - y0) + 1.5 * (y1 - y2))));
}

// Both channels at once in the two lanes of a vector: each lane does exactly the
// operations of cubicInterpolate in the same order (the same bits), at half the
// instructions.
typedef double StereoLanes __attribute__((vector_size(16)));

// t already within 0..1.
inline StereoLanes cubicHornerStereo(StereoLanes y0, StereoLanes y1, StereoLanes y2, StereoLanes y3, double t)
{
    return y1
           + t
                 * (0.5 * (y2 - y0)
                    + t * ((y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3) + t * (0.5 * (y3 - y0) + 1.5 * (y1 - y2))));
}

inline StereoLanes cubicInterpolateStereo(StereoLanes y0, StereoLanes y1, StereoLanes y2, StereoLanes y3, double t)
{
    if (t < 0.0)
        t = 0.0;
    if (t > 1.0)
        t = 1.0;
    return cubicHornerStereo(y0, y1, y2, y3, t);
}

// The four taps around frame i of both channels, interpolated at t.
inline StereoLanes cubicAtFrame(const double* left, const double* right, int64_t i, double t)
{
    return cubicInterpolateStereo(StereoLanes{left[i - 1], right[i - 1]}, StereoLanes{left[i], right[i]},
                                  StereoLanes{left[i + 1], right[i + 1]}, StereoLanes{left[i + 2], right[i + 2]}, t);
}

// The same at a position of at least 1 whose taps all lie inside the arrays (the
// caller checked): no clamp, no wrap.
inline StereoLanes cubicAtInteriorPosition(const double* left, const double* right, double position)
{
    const int64_t i = int64_t(position);
    const double t = position - double(i);
    return cubicHornerStereo(StereoLanes{left[i - 1], right[i - 1]}, StereoLanes{left[i], right[i]},
                             StereoLanes{left[i + 1], right[i + 1]}, StereoLanes{left[i + 2], right[i + 2]}, t);
}

// floor() for the finite, buffer-sized positions the heads use (exact, and without a
// library call on a baseline x86-64 build).
inline double floorPosition(double x)
{
    if (!(x > -9.0e15 && x < 9.0e15))
        return std::floor(x);
    const double t = double(int64_t(x));
    return t > x ? t - 1.0 : t;
}

inline int64_t wrapIndex(int64_t x, int64_t frames)
{
    int64_t m = x % frames;
    return m < 0 ? m + frames : m;
}

// Cubic read at any position, every tap wrapped into [0, frames).
inline double readCubicWrapped(const double* data, uint32_t frames, double position)
{
    if (data == nullptr || frames == 0 || !std::isfinite(position))
        return 0.0;
    const double fl = std::floor(position);
    if (fl >= 1.0 && fl + 2.0 < double(frames)) { // away from the buffer's ends
        const int64_t i = int64_t(fl);
        return cubicInterpolate(data[i - 1], data[i], data[i + 1], data[i + 2], position - fl);
    }
    const double t = position - fl;
    const int64_t n = frames;
    // Positions stay within a few buffer lengths of the buffer; reduce first so the
    // integer conversion can never overflow.
    const double reduced = fl - std::floor(fl / double(n)) * double(n);
    const int64_t i = int64_t(reduced);
    if (i >= 1 && i + 2 < n)
        return cubicInterpolate(data[i - 1], data[i], data[i + 1], data[i + 2], t);
    return cubicInterpolate(data[wrapIndex(i - 1, n)], data[wrapIndex(i, n)], data[wrapIndex(i + 1, n)],
                            data[wrapIndex(i + 2, n)], t);
}

// Cubic read whose taps outside [windowStart, windowEnd) are folded back into the
// window, so reading past the window's end continues from its start. Used where the
// frames after the window hold no recorded material.
inline double readCubicInWindow(const double* data, uint32_t frames, uint32_t windowStart, uint32_t windowEnd,
                                double position)
{
    if (data == nullptr || frames == 0 || !std::isfinite(position))
        return 0.0;
    if (windowEnd <= windowStart || windowEnd > frames)
        return readCubicWrapped(data, frames, position);
    const double fl = std::floor(position);
    const double t = position - fl;
    const double ws = windowStart;
    const double len = double(windowEnd - windowStart);
    const double rel = fl - ws;
    const int64_t i = int64_t(rel - std::floor(rel / len) * len); // 0..len-1
    const int64_t L = int64_t(len);
    auto at = [&](int64_t k) { return data[windowStart + wrapIndex(k, L)]; };
    if (i >= 1 && i + 2 < L) {
        const double* p = data + windowStart;
        return cubicInterpolate(p[i - 1], p[i], p[i + 1], p[i + 2], t);
    }
    return cubicInterpolate(at(i - 1), at(i), at(i + 1), at(i + 2), t);
}

// Both channels at one position (one index computation for the pair).
inline void readCubicWrappedStereo(const double* left, const double* right, uint32_t frames, double position,
                                   double& outLeft, double& outRight)
{
    const double fl = floorPosition(position);
    if (fl >= 1.0 && fl + 2.0 < double(frames)) {
        const StereoLanes s = cubicAtFrame(left, right, int64_t(fl), position - fl);
        outLeft = s[0];
        outRight = s[1];
        return;
    }
    outLeft = readCubicWrapped(left, frames, position);
    outRight = readCubicWrapped(right, frames, position);
}

// Both channels of a window-folded read.
inline void readCubicInWindowStereo(const double* left, const double* right, uint32_t frames, uint32_t windowStart,
                                    uint32_t windowEnd, double position, double& outLeft, double& outRight)
{
    const double fl = floorPosition(position);
    const double rel = fl - double(windowStart);
    if (windowEnd <= frames && rel >= 1.0 && rel + 2.0 < double(windowEnd) - double(windowStart)) {
        const StereoLanes s = cubicAtFrame(left, right, int64_t(fl), position - fl);
        outLeft = s[0];
        outRight = s[1];
        return;
    }
    outLeft = readCubicInWindow(left, frames, windowStart, windowEnd, position);
    outRight = readCubicInWindow(right, frames, windowStart, windowEnd, position);
}

// Equal-power gain of a fade level: sine of the smoothstep.
inline double fadeGain(double fade)
{
    if (fade >= 1.0)
        return 1.0;
    const double s = fade * fade * (3.0 - 2.0 * fade);
    return std::sin(s * 1.5707963267948966);
}

} // namespace yemt
