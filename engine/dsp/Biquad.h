#pragma once

// One second-order section in direct form I, double precision, with a
// separate state per channel. The coefficients are normalised so that a0 = 1.
// Plain data: the owner decides which thread touches it.

namespace yemt {

constexpr double kBiquadPi = 3.14159265358979323846;

// The rate a filter is designed for: an unprepared stage (rate 0) designs for
// 48 kHz rather than divide by zero.
inline double biquadDesignRate(double sampleRate)
{
    return sampleRate > 0.0 ? sampleRate : 48000.0;
}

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

// One sample through a section; Value is a double or a vector of doubles
// (BiquadLanes below), State the matching history.
template <class Value, class State>
inline Value runBiquadSection(const BiquadCoefficients& c, State& s, Value x)
{
    const Value y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

inline double processBiquad(const BiquadCoefficients& c, BiquadChannelState& s, double x)
{
    return runBiquadSection(c, s, x);
}

// Both channels of one section in the two lanes of a vector: each lane does
// exactly the operations of processBiquad in the same order, so the results are
// the same bits, at half the instructions.
typedef double BiquadLanes __attribute__((vector_size(16)));

struct BiquadLaneState {
    BiquadLanes x1, x2, y1, y2;

    static BiquadLaneState from(const BiquadStereoState& s)
    {
        return {BiquadLanes{s.left.x1, s.right.x1}, BiquadLanes{s.left.x2, s.right.x2},
                BiquadLanes{s.left.y1, s.right.y1}, BiquadLanes{s.left.y2, s.right.y2}};
    }
    void storeTo(BiquadStereoState& s) const
    {
        s.left = {x1[0], x2[0], y1[0], y2[0]};
        s.right = {x1[1], x2[1], y1[1], y2[1]};
    }
};

inline BiquadLanes processBiquadLanes(const BiquadCoefficients& c, BiquadLaneState& s, BiquadLanes x)
{
    return runBiquadSection(c, s, x);
}

} // namespace yemt
