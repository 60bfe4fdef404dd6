#pragma once
// Clamp functions shared by the engine, the processor and the editor. Each limits
// its argument to a range; a NaN passes through unchanged unless noted. The engine's
// public setters refuse non-finite values before these are reached.

#include <cmath>
#include <cstdint>

namespace yemt {

inline double clampRange(double v, double lo, double hi)
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

inline double clamp0To1(double v)
{
    return clampRange(v, 0.0, 1.0);
}
inline double clamp0To10(double v)
{
    return clampRange(v, 0.0, 10.0);
}
inline double clamp0To16(double v)
{
    return clampRange(v, 0.0, 16.0);
}
inline double clamp0To20(double v)
{
    return clampRange(v, 0.0, 20.0);
}
inline double clamp0To24(double v)
{
    return clampRange(v, 0.0, 24.0);
}
inline double clamp0To60(double v)
{
    return clampRange(v, 0.0, 60.0);
}
inline double clamp0To100(double v)
{
    return clampRange(v, 0.0, 100.0);
}
// The fastest any head moves, in frames per sample.
constexpr double kMaxRate = 4.0;
inline double clampRate(double v)
{
    return clampRange(v, -kMaxRate, kMaxRate);
}
inline double clampPan(double v)
{
    return clampRange(v, -1.0, 1.0);
}
inline double clampTapeBias(double v)
{
    return clampRange(v, -2.0, 2.0);
}
inline double clampBassShelfHz(double v)
{
    return clampRange(v, 32.70319566257483, 261.6255653005986);
}
inline double clampBassShelfQ(double v)
{
    return clampRange(v, 0.25, 4.0);
}

inline double clampFilterQ(double v)
{
    if (!std::isfinite(v))
        return 0.7071067811865476;
    return clampRange(v, 0.1, 10.0);
}

struct ValueRange {
    double min;
    double max;
};
inline double clampToRange(double v, ValueRange r)
{
    return clampRange(v, r.min, r.max);
}

inline bool isKeepFilterOff(double hz)
{
    return !(hz > 0.0) || !std::isfinite(hz);
}

inline double clampKeepFilterCutoffHz(double hz)
{
    if (isKeepFilterOff(hz))
        return 0.0;
    return clampRange(hz, 20.0, 20000.0);
}

// A window limited to a buffer of n frames: [0, 1) for an empty buffer; otherwise
// the start below n, the end at most n and past the start.
struct FrameWindow {
    uint32_t start;
    uint32_t end;
};
inline FrameWindow clampWindowToBuffer(uint32_t start, uint32_t end, uint32_t n)
{
    if (n == 0)
        return FrameWindow{0, 1};
    start = start < n - 1 ? start : n - 1;
    end = end < n ? end : n;
    if (end <= start)
        end = start + 1 < n ? start + 1 : n;
    return FrameWindow{start, end};
}

constexpr double kMaxVolumeGain = 3.9810717055349722; // +12 dB

} // namespace yemt
