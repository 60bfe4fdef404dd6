#include "editor/loops/LoopGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace loopgeometry {

namespace {

constexpr float kMinRingRadius = 7.0f;

std::uint32_t mixHash(std::uint32_t h, std::uint32_t key)
{
    h = (h ^ ((h ^ key) >> 16) ^ key) * 0x7FEB352Du;
    h = (h ^ (h >> 15)) * 0x846CA68Bu;
    return h ^ (h >> 16);
}

float fraction(float x)
{
    return x - std::floor(x);
}

} // namespace

float maxRingRadius(float width, float height)
{
    const float r = std::min(width, height) * 0.5f - 6.0f;
    return std::max(std::min(std::max(r, 1.0f), 250.0f), kMinRingRadius);
}

float ringRadius(float width, float height, double displayedLengthSeconds)
{
    const float maxRadius = maxRingRadius(width, height);
    const float shortest = std::log10(0.01f);
    const float longest = std::log10(600.0f);
    const float length = std::max(static_cast<float>(displayedLengthSeconds), 0.01f);
    float f = juce::jlimit(0.0f, 1.0f, (std::log10(length) - shortest) / (longest - shortest));
    f *= f;
    return juce::jlimit(kMinRingRadius, maxRadius, kMinRingRadius + (maxRadius - kMinRingRadius) * f);
}

float loopHash(yemt::VoiceHandle loop)
{
    std::uint32_t h = loop.slot + 0x3B581719u;
    const std::uint32_t t = h ^ 0x9E3779B9u;
    h = h ^ (loop.generation + 0xC2B2AE35u + (t << 6) + (t >> 2));
    h = mixHash(h, 0x9E3779B9u);
    h = mixHash(h, 0x63D83595u);
    return static_cast<float>(static_cast<double>(h) * (1.0 / 4294967296.0));
}

namespace {

// The noise's value at a whole number: two of them per look-up, each a sine.
float latticeValueOf(float whole, float seed)
{
    const float b = seed * 31.37f;
    return 2.0f * fraction(std::sin((b + whole) * 127.1f) * 43758.547f) - 1.0f;
}

// The lattice values asked for lately, each kept under its whole number and
// seed. Every ring asks a few hundred a frame, its heads' points most of
// them, and they move on to the next whole number only as slowly as the
// wobble: nearly all were asked for at the last frame already. Per thread,
// so that no two threads share one.
class LatticeCache {
public:
    float valueAt(float whole, float seed)
    {
        // Not a number, or too large to name a slot: worked out, not kept.
        if (!(std::abs(whole) < kLargestKept)) {
            ++computed;
            return latticeValueOf(whole, seed);
        }
        // Neighbouring whole numbers land in neighbouring slots.
        const auto slot = static_cast<std::size_t>(static_cast<std::int64_t>(whole) & (kSlots - 1));
        auto& entry = entries[slot];
        if (entry.known && entry.whole == whole && entry.seed == seed)
            return entry.value;
        ++computed;
        entry = {whole, seed, latticeValueOf(whole, seed), true};
        return entry.value;
    }

    std::uint64_t computed = 0;

private:
    static constexpr std::size_t kSlots = 256;
    static constexpr float kLargestKept = 16777216.0f; // 2^24: whole floats up to here are exact
    struct Entry {
        float whole = 0.0f, seed = 0.0f, value = 0.0f;
        bool known = false;
    };
    std::array<Entry, kSlots> entries{};
};

LatticeCache& latticeCache()
{
    thread_local LatticeCache cache;
    return cache;
}

} // namespace

float noiseLatticeValue(float whole, float seed)
{
    return latticeCache().valueAt(whole, seed);
}

std::uint64_t noiseLatticeValuesComputed()
{
    return latticeCache().computed;
}

float wobbleNoise(float x, float seed)
{
    const float i = std::floor(x);
    const float f = x - i;
    const float a0 = noiseLatticeValue(i, seed);
    const float a1 = noiseLatticeValue(i + 1.0f, seed);
    return a0 + (a1 - a0) * f * f * (3.0f - 2.0f * f);
}

float ringRadiusAt(const Wobble& w, float baseRadius, float angle, float scale, float phaseOffset, float timeScale,
                   float timeOffset)
{
    return ringRadiusAt(w, baseRadius, angle, std::cos(angle), std::sin(angle), scale, phaseOffset, timeScale,
                        timeOffset);
}

float ringRadiusAt(const Wobble& w, float baseRadius, float angle, float c, float s, float scale, float phaseOffset,
                   float timeScale, float timeOffset)
{
    const float R = baseRadius * scale;
    const float p = w.hash * 29.0f + phaseOffset;
    const float T = timeScale * w.clock + timeOffset;
    const float g1 = wobbleNoise(s * 1.1f + p * 1.43f - T * 0.17f, w.seed);
    const float g2 = wobbleNoise(s * c * 1.45f + p * 0.67f + T * 0.11f, w.seed);
    const float g3 = wobbleNoise(p * 0.91f + c * 2.4f + s * 2.4f + T * 0.48f, w.seed);
    const float g4 = wobbleNoise(c * 1.2f + p + T * 0.2f, w.seed);
    const float m1 = std::sin(angle * 5.0f - T * 1.3f + p * 0.41f);
    const float m2 = std::sin(T * 0.95f + angle * 7.0f - p * 0.29f);
    const float m3 = std::sin(angle * 3.0f - p * 0.17f - T * 0.27f);
    const float m4 = std::sin(angle * 2.0f + p * 0.31f + T * 0.42f);
    const float r = R + R * 0.075f * (0.45f * g4 + 0.3f * g1 + 0.15f * g2 + 0.26f * m4 + 0.1f * m3)
                    + R * 0.022f * (0.2f * g3 + 0.3f * m1 + 0.12f * m2);
    return std::max(r, 1.0f);
}

namespace {

// Four floats worked on at once: each lane does the very operations of the
// scalar code in the same order (the same bits).
typedef float Lanes __attribute__((vector_size(16)));
typedef std::int32_t IntLanes __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;
// The ring's 121 points in whole groups of four; the last lanes repeat the
// last point and are dropped.
constexpr std::size_t kPaddedPoints = (kRingSegments + 1 + kLanes - 1) / kLanes * kLanes;
using PaddedValues = std::array<float, kPaddedPoints>;

template <std::size_t Size>
Lanes lanesAt(const std::array<float, Size>& values, std::size_t i)
{
    Lanes v;
    std::memcpy(&v, values.data() + i, sizeof v);
    return v;
}

template <std::size_t Size>
void storeLanes(std::array<float, Size>& values, std::size_t i, Lanes v)
{
    std::memcpy(values.data() + i, &v, sizeof v);
}

// Each lane's correctly rounded root, as std::sqrt gives it.
Lanes squareRoot(Lanes v)
{
#if defined(__SSE__)
    return reinterpret_cast<Lanes>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
    return Lanes{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// The ring path's angles are fixed (i / 120 turns), so their sines and cosines,
// and those of their multiples that the wobble's waves use, are computed once.
struct RingAngleTable {
    PaddedValues angle, c, s, sin2, cos2, sin3, cos3, sin5, cos5, sin7, cos7;

    RingAngleTable()
    {
        for (std::size_t k = 0; k < kPaddedPoints; ++k) {
            const int i = std::min(static_cast<int>(k), kRingSegments);
            const float a = static_cast<float>(i) / static_cast<float>(kRingSegments) * kTwoPi;
            angle[k] = a;
            c[k] = std::cos(a);
            s[k] = std::sin(a);
            sin2[k] = std::sin(a * 2.0f);
            cos2[k] = std::cos(a * 2.0f);
            sin3[k] = std::sin(a * 3.0f);
            cos3[k] = std::cos(a * 3.0f);
            sin5[k] = std::sin(a * 5.0f);
            cos5[k] = std::cos(a * 5.0f);
            sin7[k] = std::sin(a * 7.0f);
            cos7[k] = std::cos(a * 7.0f);
        }
    }
};

const RingAngleTable& ringAngles()
{
    static const RingAngleTable table;
    return table;
}

// wobbleNoise along a path: its two lattice values change only when the
// input crosses a whole number, which happens a few times around a ring.
class NoiseTrack {
public:
    explicit NoiseTrack(float noiseSeed) : seed(noiseSeed) {}

    float operator()(float x)
    {
        // floor without a library call: the inputs stay within a few hundred
        // thousand (the clock stops advancing in single precision long before).
        const auto whole = static_cast<float>(static_cast<int>(x));
        const float i = whole > x ? whole - 1.0f : whole;
        if (!valid || i != cell) {
            cell = i;
            valid = true;
            a0 = noiseLatticeValue(i, seed);
            a1 = noiseLatticeValue(i + 1.0f, seed);
        }
        const float f = x - i;
        return a0 + (a1 - a0) * f * f * (3.0f - 2.0f * f);
    }

private:
    float seed;
    float cell = 0.0f;
    float a0 = 0.0f, a1 = 0.0f;
    bool valid = false;
};

// wobbleNoise at each of a ring's inputs x (all 121 points and the padding),
// into noise. The inputs run round the ring continuously and so cross only a
// few whole numbers: their lattice values are looked up once, and each point
// reads its two from them. Where the inputs span more whole numbers than
// that (a clock far beyond any session) or are not numbers, NoiseTrack does
// it point by point. The same bits either way.
void noiseAlongRing(const PaddedValues& x, float seed, PaddedValues& noise)
{
    constexpr int kMostCells = 32;
    // The whole number below each input, as a float (as NoiseTrack has it)
    // and as an int to index by.
    PaddedValues cell;
    std::array<std::int32_t, kPaddedPoints> index;
    IntLanes lowest = {}, highest = {};
    for (std::size_t i = 0; i < kPaddedPoints; i += kLanes) {
        const Lanes v = lanesAt(x, i);
        const IntLanes truncated = __builtin_convertvector(v, IntLanes);
        const Lanes whole = __builtin_convertvector(truncated, Lanes);
        const IntLanes above = whole > v; // -1 where the truncation went up
        const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f};
        const Lanes zero = {};
        storeLanes(cell, i, whole - (above ? one : zero));
        const IntLanes below = truncated + above;
        std::memcpy(index.data() + i, &below, sizeof below);
        lowest = i == 0 || below < lowest ? below : lowest;
        highest = i == 0 || below > highest ? below : highest;
    }
    std::int64_t first = lowest[0], last = highest[0];
    for (std::size_t lane = 1; lane < kLanes; ++lane) {
        first = std::min<std::int64_t>(first, lowest[lane]);
        last = std::max<std::int64_t>(last, highest[lane]);
    }
    // A value beyond int's range (or not a number) truncates to its lowest.
    const bool fits = first > std::numeric_limits<std::int32_t>::min() && last - first <= kMostCells - 2;
    if (!fits) {
        NoiseTrack track(seed);
        for (std::size_t i = 0; i < kPaddedPoints; ++i)
            noise[i] = track(x[i]);
        return;
    }
    std::array<float, kMostCells> lattice{};
    for (std::int64_t c = first; c <= last + 1; ++c)
        lattice[static_cast<std::size_t>(c - first)] = noiseLatticeValue(static_cast<float>(c), seed);
    PaddedValues low, high;
    for (std::size_t i = 0; i < kPaddedPoints; ++i) {
        const auto at = static_cast<std::size_t>(index[i] - first);
        low[i] = lattice[at];
        high[i] = lattice[at + 1];
    }
    for (std::size_t i = 0; i < kPaddedPoints; i += kLanes) {
        const Lanes a0 = lanesAt(low, i), a1 = lanesAt(high, i);
        const Lanes f = lanesAt(x, i) - lanesAt(cell, i);
        storeLanes(noise, i, a0 + (a1 - a0) * f * f * (3.0f - 2.0f * f));
    }
}

} // namespace

RingRadii ringRadii(const Wobble& w, float baseRadius, float scale, float phaseOffset, float timeScale,
                    float timeOffset)
{
    // ringRadiusAt at the table's angles, with each wave sin(k angle + phase)
    // taken apart into the table's sin(k angle), cos(k angle) and the phase's.
    const auto& t = ringAngles();
    const float R = baseRadius * scale;
    const float p = w.hash * 29.0f + phaseOffset;
    const float T = timeScale * w.clock + timeOffset;
    const float phase1 = -T * 1.3f + p * 0.41f, phase2 = T * 0.95f - p * 0.29f;
    const float phase3 = -p * 0.17f - T * 0.27f, phase4 = p * 0.31f + T * 0.42f;
    const float sp1 = std::sin(phase1), cp1 = std::cos(phase1), sp2 = std::sin(phase2), cp2 = std::cos(phase2);
    const float sp3 = std::sin(phase3), cp3 = std::cos(phase3), sp4 = std::sin(phase4), cp4 = std::cos(phase4);

    // The four noises' inputs all round the ring (each sum in ringRadiusAt's
    // order), then the noises.
    PaddedValues x1, x2, x3, x4;
    for (std::size_t i = 0; i < kPaddedPoints; i += kLanes) {
        const Lanes c = lanesAt(t.c, i), s = lanesAt(t.s, i);
        storeLanes(x1, i, s * 1.1f + p * 1.43f - T * 0.17f);
        storeLanes(x2, i, s * c * 1.45f + p * 0.67f + T * 0.11f);
        storeLanes(x3, i, p * 0.91f + c * 2.4f + s * 2.4f + T * 0.48f);
        storeLanes(x4, i, c * 1.2f + p + T * 0.2f);
    }
    PaddedValues g1, g2, g3, g4;
    noiseAlongRing(x1, w.seed, g1);
    noiseAlongRing(x2, w.seed, g2);
    noiseAlongRing(x3, w.seed, g3);
    noiseAlongRing(x4, w.seed, g4);

    PaddedValues padded;
    for (std::size_t i = 0; i < kPaddedPoints; i += kLanes) {
        const Lanes m1 = lanesAt(t.sin5, i) * cp1 + lanesAt(t.cos5, i) * sp1;
        const Lanes m2 = lanesAt(t.sin7, i) * cp2 + lanesAt(t.cos7, i) * sp2;
        const Lanes m3 = lanesAt(t.sin3, i) * cp3 + lanesAt(t.cos3, i) * sp3;
        const Lanes m4 = lanesAt(t.sin2, i) * cp4 + lanesAt(t.cos2, i) * sp4;
        const Lanes r =
            R
            + R * 0.075f
                  * (0.45f * lanesAt(g4, i) + 0.3f * lanesAt(g1, i) + 0.15f * lanesAt(g2, i) + 0.26f * m4 + 0.1f * m3)
            + R * 0.022f * (0.2f * lanesAt(g3, i) + 0.3f * m1 + 0.12f * m2);
        // std::max(r, 1.0f), not a number kept
        const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f};
        storeLanes(padded, i, r < one ? one : r);
    }
    RingRadii radii;
    std::copy_n(padded.begin(), radii.size(), radii.begin());
    return radii;
}

RingPoints ringPoints(juce::Point<float> centre, const RingRadii& radii)
{
    const auto& t = ringAngles();
    RingPoints points;
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = {centre.x + t.c[i] * radii[i], centre.y + t.s[i] * radii[i]};
    return points;
}

juce::Path makeRingPath(juce::Point<float> centre, const RingRadii& radii)
{
    juce::Path path;
    path.preallocateSpace(3 * (kRingSegments + 1) + 2);
    const auto& t = ringAngles();
    for (std::size_t i = 0; i < radii.size(); ++i) {
        const float x = centre.x + t.c[i] * radii[i];
        const float y = centre.y + t.s[i] * radii[i];
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    path.closeSubPath();
    return path;
}

juce::Path makeRingPath(const Wobble& w, juce::Point<float> centre, float baseRadius, float scale, float phaseOffset,
                        float timeScale, float timeOffset)
{
    return makeRingPath(centre, ringRadii(w, baseRadius, scale, phaseOffset, timeScale, timeOffset));
}

RingOutline miteredRingOutline(juce::Point<float> centre, const RingRadii& radii, float width)
{
    constexpr std::size_t n = kRingSegments; // the 121st point repeats the first
    static_assert(n % kLanes == 0);
    const auto& t = ringAngles();
    // The corners (ringPoints' arithmetic), x and y apart, four at a time;
    // the first again after the last, where the last edge ends.
    using Corners = std::array<float, n + kLanes>;
    Corners px, py;
    PaddedValues r{};
    std::copy(radii.begin(), radii.end(), r.begin());
    for (std::size_t i = 0; i < n; i += kLanes) {
        storeLanes(px, i, centre.x + lanesAt(t.c, i) * lanesAt(r, i));
        storeLanes(py, i, centre.y + lanesAt(t.s, i) * lanesAt(r, i));
    }
    px[n] = px[0];
    py[n] = py[0];
    const Lanes zero = {};
    // Unit normal of each edge i -> i + 1 (pointing left of the travel), at
    // i + 1; the last edge's also at 0, before the first corner. Lengths are
    // a few pixels to a few hundred: the plain root of the squares neither
    // overflows nor loses precision, at a fraction of hypot's cost (every
    // ring's outline is built every frame).
    Corners nx, ny;
    for (std::size_t i = 0; i < n; i += kLanes) {
        const Lanes dx = lanesAt(px, i + 1) - lanesAt(px, i);
        const Lanes dy = lanesAt(py, i + 1) - lanesAt(py, i);
        const Lanes length = squareRoot(dx * dx + dy * dy);
        const IntLanes some = length > zero;
        storeLanes(nx, i + 1, some ? -dy / length : zero);
        storeLanes(ny, i + 1, some ? dx / length : zero);
    }
    nx[0] = nx[n];
    ny[0] = ny[n];
    const float half = width * 0.5f;
    const Lanes quarter = {0.25f, 0.25f, 0.25f, 0.25f};
    Corners lx, ly, rx, ry;
    for (std::size_t i = 0; i < n; i += kLanes) {
        // The corner between edge i - 1 and edge i: along the bisector of
        // their normals, as far as puts both offset edges half the width away.
        const Lanes bx = lanesAt(nx, i + 1), by = lanesAt(ny, i + 1);
        Lanes sx = lanesAt(nx, i) + bx, sy = lanesAt(ny, i) + by;
        const Lanes length = squareRoot(sx * sx + sy * sy);
        const IntLanes some = length > 1.0e-6f;
        sx = some ? sx / length : bx;
        sy = some ? sy / length : by;
        const Lanes dot = sx * bx + sy * by;
        const Lanes along = dot < quarter ? quarter : dot; // std::max(dot, 0.25f)
        const Lanes reach = half / along;
        const Lanes ox = sx * reach, oy = sy * reach;
        const Lanes x = lanesAt(px, i), y = lanesAt(py, i);
        storeLanes(lx, i, x + ox);
        storeLanes(ly, i, y + oy);
        storeLanes(rx, i, x - ox);
        storeLanes(ry, i, y - oy);
    }
    RingOutline outline;
    for (std::size_t i = 0; i < n; ++i) {
        outline.left[i] = {lx[i], ly[i]};
        outline.right[i] = {rx[i], ry[i]};
    }
    return outline;
}

juce::Path makeMiteredRingStroke(juce::Point<float> centre, const RingRadii& radii, float width)
{
    const auto outline = miteredRingOutline(centre, radii, width);
    juce::Path path;
    path.preallocateSpace(6 * kRingSegments + 4);
    for (const auto* side : {&outline.left, &outline.right}) {
        path.startNewSubPath((*side)[0]);
        for (std::size_t i = 1; i < side->size(); ++i)
            path.lineTo((*side)[i]);
        path.closeSubPath();
    }
    path.setUsingNonZeroWinding(false);
    return path;
}

float phaseToAngle(double phase)
{
    return static_cast<float>(juce::jlimit(0.0, 1.0, phase)) * kTwoPi - kHalfPi;
}

double clockwiseFractionFromTop(double dx, double dy)
{
    constexpr double twoPi = static_cast<double>(kTwoPi);
    double angle = std::atan2(dx, -dy);
    if (angle < 0.0)
        angle += twoPi;
    return angle / twoPi;
}

double shortWayTarget(double current, double phase)
{
    double x = std::round(current - phase) + phase;
    if (x - current > 0.5)
        x -= 1.0;
    else if (x - current < -0.5)
        x += 1.0;
    return x;
}

std::array<juce::Point<float>, 3> headMarkerCorners(juce::Point<float> point, float angle, float size, float direction)
{
    const juce::Point<float> tangent(direction * -std::sin(angle), direction * std::cos(angle));
    const juce::Point<float> across(-tangent.y, tangent.x);
    const auto tip = point + tangent * size;
    const auto base = point - tangent * (0.75f * size);
    const auto halfWidth = across * (0.65f * size);
    return {tip, base + halfWidth, base - halfWidth};
}

juce::Path makeHeadMarker(juce::Point<float> point, float angle, float size, float direction)
{
    const auto corners = headMarkerCorners(point, angle, size, direction);
    juce::Path marker;
    marker.addTriangle(corners[0], corners[1], corners[2]);
    return marker;
}

double volumeDbToViewY(double volumeDb)
{
    if (std::isnan(volumeDb))
        return 0.5;
    if (volumeDb <= -159.999999999)
        return 1.0;
    const double b = juce::jlimit(-160.0, 12.0, volumeDb);
    if (b >= 0.0)
        return (12.0 - b) / 24.0;
    const double g = std::pow(10.0, b / 20.0);
    if (g <= 1e-8)
        return 1.0;
    return juce::jlimit(0.5, 1.0, 0.5 + (1.0 - g) / 2.0);
}

double viewYToVolumeDb(double yNormalised)
{
    const double y = juce::jlimit(0.0, 1.0, yNormalised);
    if (y <= 0.5)
        return 12.0 * (1.0 - 2.0 * y);
    const double g = 2.0 - 2.0 * y;
    if (g <= 1e-8)
        return -160.0;
    return std::max(20.0 * std::log10(g), -160.0);
}

int clampedViewSide(juce::Rectangle<int> view, juce::Rectangle<int> bounds)
{
    return std::min(std::max(std::min(bounds.getWidth(), bounds.getHeight()), 1),
                    std::min(view.getWidth(), view.getHeight()));
}

juce::Rectangle<int> clampViewIntoBounds(juce::Rectangle<int> view, juce::Rectangle<int> bounds, int side)
{
    juce::Rectangle<int> out(view.getX(), view.getY(), side, side);
    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return out;
    const int half = side / 2;
    const auto clampEdge = [half](int edge, int start, int extent) {
        const int low = start + half;
        const int high = start + extent - half;
        return juce::jlimit(low, std::max(low, high), edge + half) - half;
    };
    out.setPosition(clampEdge(view.getX(), bounds.getX(), bounds.getWidth()),
                    clampEdge(view.getY(), bounds.getY(), bounds.getHeight()));
    return out;
}

juce::Rectangle<int> viewCentredOn(juce::Rectangle<int> view, juce::Rectangle<int> bounds, juce::Point<float> centre)
{
    const auto area = bounds.toFloat();
    const float cx = juce::jlimit(area.getX(), area.getRight(), centre.x);
    const float cy = juce::jlimit(area.getY(), area.getBottom(), centre.y);
    return juce::Rectangle<float>(static_cast<float>(view.getWidth()), static_cast<float>(view.getHeight()))
        .withCentre({cx, cy})
        .getSmallestIntegerContainer();
}

} // namespace loopgeometry
