/*
 * Turns a parameter's current value plus a signed step, or a drag position from 0 to 1, into its
 * next value. Stepping starts in KeyRepeat, the one piece of state kept between presses, which
 * scales the step; stepDirection and stepCount then split a signed step into a direction and a
 * whole number of moves. The quantised steppers snap to the grid before they move, so an off-grid
 * value lands on a multiple of the unit. Results are limited to the parameter's range, and
 * comparisons are often written negated so that a NaN takes the fallback branch.
 */
#include "editor/footer/ParameterSteps.h"

#include "engine/Clamp.h"

#include "processor/control/ParameterTable.h"
#include "processor/control/ValueFunctions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace yemt {

namespace {

constexpr double kSemitoneUp = 1.0594630943592953;   // 2^(1/12)
constexpr double kSemitoneDown = 0.9438743126816935; // 2^(-1/12)
// Also the smallest size the semitone steps may return: a rate falling in semitones stops exactly
// here, and the next step towards zero is linear.
constexpr double kLinearRateZone = 0.125;

// A rate within the heads' range; not a number: the rate of 1.
double clampRateOrOne(double rate)
{
    if (std::isnan(rate))
        return 1.0;
    return std::clamp(rate, -kMaxRate, kMaxRate);
}

// Near zero a rate moves in hundredths: below 0.125 in size, or right at it
// when the step heads for zero.
bool inLinearRateZone(double rate, int sign, int dir)
{
    // At exactly 0.125 the direction decides: away from zero the step is in semitones, towards
    // zero it is linear. The slightly larger bound absorbs rounding left by the power function.
    const double size = std::abs(rate);
    return size < kLinearRateZone || (size <= 0.125000001 && sign != dir);
}

double linearRateStep(double rate, int dir, int n)
{
    // Rounding to hundredths stops errors adding up over many presses. The sign may change on the
    // way: 0.01 stepped down twice gives -0.01.
    return std::clamp(std::round((rate + dir * 0.01 * n) * 100.0) / 100.0, -kMaxRate, kMaxRate);
}

} // namespace

bool approximatelyEqual(double a, double b)
{
    return std::abs(a - b) <= 1e-6;
}

double noteNumberToFrequency(int note)
{
    // The sync puts every loop's bass on its note each tick: the 37 notes'
    // frequencies are worked out once.
    constexpr int lowest = 24, highest = 60;
    static const auto frequencies = [] {
        std::array<double, highest - lowest + 1> f{};
        for (int n = lowest; n <= highest; ++n)
            f[static_cast<std::size_t>(n - lowest)] = bassNoteToHz(static_cast<double>(n));
        return f;
    }();
    return frequencies[static_cast<std::size_t>(std::clamp(note, lowest, highest) - lowest)];
}

int frequencyToNoteNumber(double hz)
{
    // Catches a NaN as well as zero and negatives, none of which has a usable logarithm. Otherwise
    // 440 Hz is note 69, so 110 Hz gives 12 x -2 + 69 = 45.
    if (!(hz > 0.0))
        return 36;
    const double note = 12.0 * std::log2(hz / 440.0) + 69.0;
    if (std::isnan(note))
        return 36;
    return roundHalfToEvenClamped(std::clamp(note, 24.0, 60.0), 24, 60, 36);
}

double ratioToSemitones(double ratio)
{
    if (!(ratio > 1e-12))
        return 0.0;
    return 12.0 * std::log2(ratio);
}

double KeyRepeat::accelerate(double x, int dir, double nowMillis)
{
    // The direction starts at 0, which no press of +1 or -1 matches, so the first press begins a
    // new run.
    if (dir == direction && nowMillis - lastMillis < 160.0) {
        ++count;
    } else {
        count = 0;
        direction = dir;
    }
    lastMillis = nowMillis;
    // With x = 1 the first three repeats still make one step in stepCount, since 1.75 is floored;
    // the fourth gives 2, and the 28th reaches the limit of 8.
    return x * std::clamp(1.0 + 0.25 * count, 1.0, 8.0);
}

int stepCount(double x)
{
    const double size = std::abs(x);
    if (!(size >= 1.0))
        return 1;
    // Far beyond any key repeat; keeps the count an int.
    return static_cast<int>(std::min(std::floor(size + 1e-9), 100000.0));
}

int stepDirection(double x)
{
    return x < 0.0 ? -1 : 1;
}

double stepBySemitone(double value, double direction, double min, double max)
{
    // Multiplying could never move a value away from zero, hence the start at min.
    double v = value > 0.0 ? value : min;
    v = std::clamp(v, min, max);
    if (!(direction > 0.0) && !(direction < 0.0))
        return v;
    return std::clamp(v * (direction > 0.0 ? kSemitoneUp : kSemitoneDown), min, max);
}

double keepFilterCutoffStep(double value, double delta, double offValue, double min, double max)
{
    if (!(delta > 0.0) && !(delta < 0.0))
        return value;
    int steps = stepCount(delta);
    // Zero, negative, infinite and NaN values all count as off, whatever number offValue is.
    const bool off = !(value > 0.0) || !std::isfinite(value);
    if (delta > 0.0) {
        if (off)
            return offValue;
        double w = std::clamp(value, min, max);
        for (int i = 0; i < steps; ++i) {
            w = std::clamp(w * kSemitoneUp, min, max);
            // Reaching max already switches off, so stepping up never returns max itself; it is
            // seen when stepping down from off.
            if (w >= max - 1e-9)
                return offValue;
        }
        return std::clamp(w, min, max);
    }
    double w = off ? max : std::clamp(value, min, max);
    // Leaving off uses up one step to land on max. A delta of -3 therefore gives max lowered by
    // two semitones.
    if (off && --steps == 0)
        return max;
    for (int i = 0; i < steps; ++i)
        w = std::clamp(w * kSemitoneDown, min, max);
    return std::clamp(w, min, max);
}

double stepRateByTenthSemitone(double rate, double delta)
{
    const double r = clampRateOrOne(rate);
    if (!(delta > 0.0) && !(delta < 0.0))
        return r;
    const int dir = stepDirection(delta);
    const int n = stepCount(delta);
    const int sign = r >= 0.0 ? 1 : -1;
    if (inLinearRateZone(r, sign, dir))
        return linearRateStep(r, dir, n);
    // The size is first put on the grid of tenths, then moved. Multiplying by the sign makes UP
    // shrink a negative rate: from -1 one step up gives -0.1 semitones, about -0.994.
    double g = std::round(ratioToSemitones(std::abs(r)) / 0.1) * 0.1;
    g += sign * dir * n * 0.1;
    const double size = std::clamp(std::pow(2.0, g / 12.0), kLinearRateZone, kMaxRate);
    return std::clamp(sign * size, -kMaxRate, kMaxRate);
}

std::vector<int> rateScaleDegrees(std::uint8_t rateScaleMode)
{
    switch (rateScaleMode) {
    case 2: return {0, 2, 3, 5, 7, 8, 10, 12};
    case 3: return {0, 4, 7, 11, 12};
    default: return {0, 2, 4, 5, 7, 9, 11, 12};
    }
}

double stepRateInScale(double rate, double x, std::uint8_t rateScaleMode)
{
    if (rateScaleMode == 0)
        return stepRateByTenthSemitone(rate, x);
    const double r = clampRateOrOne(rate);
    const int dir = stepDirection(x);
    const int n = stepCount(x);
    const int sign = r >= 0.0 ? 1 : -1;
    if (inLinearRateZone(r, sign, dir))
        return linearRateStep(r, dir, n);

    double l = ratioToSemitones(std::abs(r));
    // Whether the size grows. For a negative rate, raising the signed value means a smaller size,
    // so the walk goes down the grid.
    const bool up = sign * dir >= 0;
    // Degrees in semitones relative to rate 1, around the current octave. Each octave boundary
    // appears twice, as the 12 of one octave and the 0 of the next.
    std::vector<double> grid;
    const int octave = static_cast<int>(std::floor(l / 12.0));
    for (int o = octave - 8; o <= octave + 8; ++o)
        for (const int degree : rateScaleDegrees(rateScaleMode))
            grid.push_back(12.0 * o + degree);
    std::sort(grid.begin(), grid.end());

    for (int i = 0; i < n; ++i) {
        const bool onDegree = std::any_of(grid.begin(), grid.end(), [l](double d) { return std::abs(d - l) <= 1e-6; });
        // An off-scale rate goes to the nearest degree first and then still takes its step. In
        // major, 1 semitone lies midway between 0 and 2: UP picks 2 and ends on 4, DOWN picks 0
        // and ends on -1.
        if (!onDegree) {
            double best = grid.front();
            for (const double d : grid) {
                const double distance = std::abs(d - l), bestDistance = std::abs(best - l);
                if (distance < bestDistance || (distance == bestDistance && (up ? d > best : d < best)))
                    best = d;
            }
            l = best;
        }
        if (up) {
            // The margin skips both copies of a doubled degree and the current one despite
            // rounding in the logarithm. At the end of the grid the value stays put.
            const auto next = std::upper_bound(grid.begin(), grid.end(), l + 1e-6);
            if (next != grid.end())
                l = *next;
        } else {
            const auto next = std::lower_bound(grid.begin(), grid.end(), l - 1e-6);
            if (next != grid.begin())
                l = *std::prev(next);
        }
    }
    return sign * std::clamp(std::pow(2.0, l / 12.0), kLinearRateZone, kMaxRate);
}

double dragValueToRate(double position)
{
    const double p = std::isnan(position) ? 0.5 : std::clamp(position, 0.0, 1.0);
    double rate = 4.0 - 8.0 * p;
    // The nearest detent is found first. Zero is not one of them, so the middle of the travel
    // passes through standstill without a catch.
    double detent = 1.0;
    for (const double candidate : {0.5, 0.25, -0.25, -0.5, -1.0})
        if (std::abs(rate - candidate) < std::abs(rate - detent))
            detent = candidate;
    const double distance = std::abs(rate - detent);
    if (distance <= 0.025) {
        rate = detent;
    } else if (distance < 0.18) {
        // Between 0.025 and 0.18 the pull fades out smoothly. At a distance of 0.09, s is 0.5 and
        // the offset is scaled by 0.64, so 1.09 becomes about 1.058; at 0.18 the scale reaches 1
        // and the rate follows the drag freely.
        const double t = distance / 0.18;
        const double s = t * t * (3.0 - 2.0 * t);
        rate = detent + (rate - detent) * (1.0 - (1.0 - s) * 0.72);
    }
    return std::clamp(rate, -kMaxRate, kMaxRate);
}

double dragValueToVolumeDb(double position)
{
    const double d = std::isnan(position) ? 0.5 : std::clamp(position, 0.0, 1.0);
    if (d <= 0.5)
        return 12.0 - 24.0 * d;
    const double gain = 1.0 - 2.0 * (d - 0.5);
    // A gain of 1e-8 is exactly -160 dB, so the floor joins the curve without a jump and the
    // logarithm never sees zero.
    if (gain <= 1e-8)
        return -160.0;
    return std::max(20.0 * std::log10(gain), -160.0);
}

double dragValueToLoopLength(double position, double lo, double hi)
{
    const double d = std::isnan(position) ? 0.5 : std::clamp(position, 0.0, 1.0);
    const double low = std::min(lo, hi), high = std::max(lo, hi);
    // If the whole range lies at or below 2 s the knee equals high, and the travel becomes one
    // linear stretch. With 0.005 to 10 s, position 0.35 gives 6 s.
    const double knee = std::clamp(2.0, low, high);
    double value;
    if (knee + 1e-12 >= high)
        value = low + (1.0 - d) * (high - low);
    else if (d <= 0.7)
        value = high + (d / 0.7) * (knee - high);
    else
        value = knee + ((d - 0.7) / 0.3) * (low - knee);
    value = std::clamp(value, low, high);
    if (value <= knee)
        value = std::clamp(std::round(value * 1000.0) / 1000.0, low, knee);
    return value;
}

double stepLoopLengthLadder(double current, double bufferSeconds, double startSeconds, int dir, int n)
{
    const double buffer = std::max(std::isnan(bufferSeconds) ? 0.0 : bufferSeconds, 0.005);
    const double start = std::isnan(startSeconds) ? 0.0 : std::clamp(startSeconds, 0.0, buffer);
    // A start at the end of the buffer still leaves a window of 5 ms, which keeps lo <= hi for the
    // clamps below.
    const double lo = 0.005, hi = std::max(buffer - start, 0.005);
    const double knee = std::clamp(2.0, lo, hi);
    double v = std::isnan(current) ? lo : std::clamp(current, lo, hi);
    for (int i = 0; i < n; ++i) {
        // Each move stops at the knee: 2.05 down gives 2, the next press 1.999. Above it tenths
        // are added to whatever is there, so 2.05 up gives 2.15.
        if (dir > 0)
            v = v < knee - 1e-12 ? std::min(v + 0.001, knee) : v + 0.1;
        else
            v = v > knee + 1e-12 ? std::max(v - 0.1, knee) : v - 0.001;
        v = std::clamp(v, lo, hi);
    }
    if (v <= knee + 1e-12)
        v = std::clamp(std::round(v * 1000.0) / 1000.0, lo, knee);
    return v;
}

double quantizedLengthStep(std::uint8_t lengthQuantizeMode, double bpm)
{
    const double fraction = lengthQuantizeBarFraction(lengthQuantizeMode);
    if (fraction <= 0.0)
        return 0.0;
    const double beats = wholeQuantizeBpm(bpm);
    // A bar is four beats: at 120 BPM a fraction of 0.25 gives 0.5 s.
    return 60.0 / beats * 4.0 * fraction;
}

double snapLengthToQuantize(double seconds, double q)
{
    const double x = std::isnan(seconds) ? 0.0 : seconds;
    if (!(q > 0.0))
        return std::clamp(x, 0.0, 600.0);
    // Raising x to q first keeps a short length from rounding to zero units. With q = 0.5, 1.3 s
    // is 2.6 units and becomes 1.5 s.
    const double units = std::round(std::min(std::max(x, q), 600.0) / q);
    return std::clamp(units * q, q, 600.0);
}

double snapResetEveryToQuantize(double seconds, double q)
{
    const double x = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 60.0);
    if (!(q > 0.0))
        return x;
    // Must come before the rounding, which would turn exactly half a unit into a whole one. With q
    // = 2, 1 s is off and 1.1 s becomes 2 s.
    if (x <= q / 2.0)
        return 0.0;
    return std::min(std::max(std::round(x / q) * q, std::min(q, 60.0)), 60.0);
}

double stepQuantizedLength(double current, double q, int dir, int n)
{
    const double t = snapLengthToQuantize(current, q) + dir * q * n;
    if (!(q > 0.0))
        return std::clamp(t, 0.0, 600.0);
    const double units = std::clamp(t, q, 600.0) / q;
    // Limiting to 600 can leave a fraction of a unit, which is rounded in the step's direction.
    // The 1e-9 keeps rounding noise from adding or losing a unit.
    const double k = dir > 0 ? std::ceil(units - 1e-9) : std::floor(units + 1e-9);
    return std::min(std::max(k * q, q), 600.0);
}

double stepQuantizedResetEvery(double current, double q, int dir, int n)
{
    const double t = std::clamp(snapResetEveryToQuantize(current, q) + dir * q * n, 0.0, 60.0);
    if (!(q > 0.0))
        return t;
    // Below one unit lies only off, so stepping down from the first unit gives 0.
    if (dir < 0 && t < q - 1e-9)
        return 0.0;
    // A unit longer than 60 s is held at 60, so the keys then switch between off and 60 s.
    const double smallest = std::min(q, 60.0);
    if (dir > 0 && t <= 0.0)
        return smallest;
    const double units = std::max(t, smallest) / q;
    const double k = dir > 0 ? std::ceil(units - 1e-9) : std::floor(units + 1e-9);
    return std::min(std::max(k * q, smallest), 60.0);
}

} // namespace yemt
