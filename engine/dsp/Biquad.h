#pragma once

// One second-order section in direct form I, double precision, with a
// separate state per channel. The coefficients are normalised so that a0 = 1.
// Plain data: the owner decides which thread touches it.

namespace yemt {

struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    static BiquadCoefficients identity() { return {}; }
};

struct BiquadChannelState {
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
};

struct BiquadStereoState {
    BiquadChannelState left;
    BiquadChannelState right;

    void clear() { *this = BiquadStereoState{}; }
};

inline double processBiquad(const BiquadCoefficients& c, BiquadChannelState& s, double x)
{
    const double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

} // namespace yemt
