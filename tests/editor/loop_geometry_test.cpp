// Geometry of the loop rings and of the loop area as tables: ring radius from
// length, the wobble's bounds, head positions, the short way round, hit tests
// of the ring and its perimeter, volume to height and back, view placement and
// clamping; then particles, trails and the hold overlay's timing.
#include "editor/hold/HoldActionOverlay.h"
#include "editor/loops/HeadTrail.h"
#include "editor/loops/Loop.h"
#include "editor/loops/LoopGeometry.h"
#include "editor/loops/ParticleSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <vector>

namespace loop_geometry_test {

using namespace loopgeometry;

TEST(RingGeometry, RadiusFollowsLengthOnASquaredLogScaleWithinTheView)
{
    struct Case {
        float side;
        double lengthSeconds;
        float radius;
    };
    const float f60 = std::pow((std::log10(60.0f) + 2.0f) / (std::log10(600.0f) + 2.0f), 2.0f);
    const Case cases[] = {
        {100, 600, 44},   // maxRadius of a 100 px view
        {512, 600, 250},  // capped at 250
        {512, 6000, 250}, // longer than 600 s: still the largest
        {512, 0.01, 7},   // the smallest ring
        {512, 0.0, 7},    // nothing shorter than 0.01 s
        {512, -3.0, 7},
        {10, 600, 7}, // a tiny view still has the 7 px ring
        {512, 60, 7 + 243 * f60},
        {300, 1, 7 + 137 * std::pow(2.0f / (std::log10(600.0f) + 2.0f), 2.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " px, " << c.lengthSeconds << " s");
        EXPECT_NEAR(ringRadius(c.side, c.side, c.lengthSeconds), c.radius, 1e-3f);
    }
    EXPECT_FLOAT_EQ(maxRingRadius(100, 300), 44); // the shorter side counts
}

TEST(RingGeometry, WobbleStaysWithinElevenPercentAndDiffersByLoop)
{
    const Wobble a{loopHash({0, 1}), 0.0f, 11.0f};
    const Wobble b{loopHash({1, 1}), 0.0f, 11.0f};
    float largest = 0.0f;
    int different = 0;
    for (float clock : {0.0f, 3.7f, 250.0f}) {
        for (int i = 0; i < 360; ++i) {
            const float angle = static_cast<float>(i) / 360.0f * kTwoPi;
            const Wobble at{a.hash, clock, a.seed};
            const Wobble bt{b.hash, clock, b.seed};
            const float ra = ringRadiusAt(at, 100.0f, angle, 1.0f, 0.0f, 1.0f, 0.0f);
            largest = std::max(largest, std::abs(ra - 100.0f));
            different += std::abs(ra - ringRadiusAt(bt, 100.0f, angle, 1.0f, 0.0f, 1.0f, 0.0f)) > 0.5f;
        }
    }
    EXPECT_LE(largest, 100.0f * (0.075f * 1.26f + 0.022f * 0.62f) + 1e-3f);
    EXPECT_GT(largest, 1.0f); // it does wobble
    EXPECT_GT(different, 500);
    EXPECT_NE(loopHash({3, 1}), loopHash({3, 2})); // the generation counts too
    for (std::uint32_t s = 0; s < 64; ++s) {
        const float u = loopHash({s, s * 7u});
        EXPECT_GE(u, 0.0f);
        EXPECT_LE(u, 1.0f);
    }
    for (float x = -20.0f; x < 20.0f; x += 0.37f) {
        const float n = wobbleNoise(x, 11.0f);
        EXPECT_GE(n, -1.0f);
        EXPECT_LE(n, 1.0f);
    }
}

// The noise as defined: both lattice values worked out afresh.
float plainWobbleNoise(float x, float seed)
{
    const auto fraction = [](float v) { return v - std::floor(v); };
    const float i = std::floor(x);
    const float f = x - i;
    const float b = seed * 31.37f;
    const float a0 = 2.0f * fraction(std::sin((b + i) * 127.1f) * 43758.547f) - 1.0f;
    const float a1 = 2.0f * fraction(std::sin((i + 1.0f + b) * 127.1f) * 43758.547f) - 1.0f;
    return a0 + (a1 - a0) * f * f * (3.0f - 2.0f * f);
}

// The lattice values are kept between calls: the noise comes out to the bit
// as worked out afresh, a value asked again is not worked out again, and one
// whose whole number or seed changed (or that shares its slot with another)
// is.
TEST(RingGeometry, NoiseKeepsItsLatticeValuesOnlyForTheirWholeNumberAndSeed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, seed;
        int computed; // lattice values worked out by this call
    };
    const Case cases[] = {
        {40.25f, 5.75f, 2}, // 40 and 41
        {40.75f, 5.75f, 0}, // the same two
        {41.5f, 5.75f, 1},  // 42 only
        {40.25f, 2.5f, 2},  // another seed
        {40.25f, 5.75f, 2}, // the first seed again: its values were replaced
        {296.5f, 5.75f, 2}, // 296 and 297 share the slots of 40 and 41
        {40.5f, 5.75f, 2},  // back, so worked out again
        {-0.5f, 5.75f, 2},  // -1 and 0
        {-0.0f, 5.75f, 1},  // 0 (the same as -0) kept, 1 not yet
        {-7.25f, 5.75f, 2}, // negative whole numbers
        {3.0e7f, 5.75f, 2}, // beyond the numbers kept: worked out every time
        {3.0e7f, 5.75f, 2}, {nan, 5.75f, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << ", seed " << c.seed);
        const auto before = noiseLatticeValuesComputed();
        const float n = wobbleNoise(c.x, c.seed);
        const float expected = plainWobbleNoise(c.x, c.seed);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(n));
        else
            EXPECT_EQ(n, expected);
        EXPECT_EQ(noiseLatticeValuesComputed() - before, static_cast<std::uint64_t>(c.computed));
    }
}

// A ring's radii all round it at once are the wobbly radius at each angle
// (the waves' sines taken apart differ in the last bits only), and they and
// the stroke's outline made from them stay the very bits they were: every
// ring picture is drawn from them. The
// clocks run from a new session's to days of playing, the noise inputs
// across many whole numbers, and the seed is the rings' own or another.
TEST(RingGeometry, RingRadiiAndOutlineKeepTheirRecordedBits)
{
    struct Case {
        float hash, clock, seed, baseRadius, scale, phaseOffset, timeScale, timeOffset;
    };
    std::vector<Case> cases;
    for (const float hash : {0.0f, 0.37f, 0.999f})
        for (const float clock : {0.0f, 1.7f, 123.4f, 5000.25f, 86400.0f, 2.0e6f})
            for (const float baseRadius : {7.0f, 90.0f, 250.0f}) {
                cases.push_back({hash, clock, 11.0f, baseRadius, 1.0f, 0.0f, 1.0f, 0.0f});
                cases.push_back({hash, clock, 11.0f, baseRadius, 1.03f, hash * 17.0f * 0.41f, 0.88f, 4.0f});
            }
    cases.push_back({0.5f, 10.0f, 23.0f, 60.0f, 1.0f, 0.0f, 1.0f, 0.0f});
    // Weeks of playing: the inputs beyond the whole numbers kept at once.
    cases.push_back({0.25f, 4.0e6f, 11.0f, 90.0f, 1.0f, 0.0f, 1.0f, 0.0f});
    std::uint64_t bits = 14695981039346656037ull, outlineBits = bits;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hash " << c.hash << ", clock " << c.clock << ", radius " << c.baseRadius
                                        << ", scale " << c.scale);
        const Wobble w{c.hash, c.clock, c.seed};
        const auto radii = ringRadii(w, c.baseRadius, c.scale, c.phaseOffset, c.timeScale, c.timeOffset);
        for (std::size_t i = 0; i < radii.size(); ++i) {
            const float angle = static_cast<float>(i) / static_cast<float>(kRingSegments) * kTwoPi;
            const float expected =
                ringRadiusAt(w, c.baseRadius, angle, c.scale, c.phaseOffset, c.timeScale, c.timeOffset);
            // Late in a long session the waves' phases are large, and a single
            // precision sine of them is exact to fewer places either way.
            EXPECT_NEAR(radii[i], expected, 1.0e-3f + 2.0e-5f * c.clock * c.baseRadius / 250.0f) << "point " << i;
            std::uint32_t word = 0;
            std::memcpy(&word, &radii[i], sizeof word);
            bits ^= word;
            bits *= 1099511628211ull;
        }
        // The stroke's two sides, as every ring's band is scanned from them.
        for (const float width : {3.0f, 3.5f}) {
            const auto outline = miteredRingOutline({c.baseRadius + 10.5f, c.baseRadius + 7.25f}, radii, width);
            for (const auto* side : {&outline.left, &outline.right})
                for (const auto point : *side)
                    for (const float v : {point.x, point.y}) {
                        std::uint32_t word = 0;
                        std::memcpy(&word, &v, sizeof word);
                        outlineBits ^= word;
                        outlineBits *= 1099511628211ull;
                    }
        }
    }
    EXPECT_EQ(bits, 0x90a3378aad47f3deull) << std::hex << bits;
    EXPECT_EQ(outlineBits, 0xf0369d9de1a84e6full) << std::hex << outlineBits;
}

TEST(RingGeometry, RingPathIsClosedAndHeadsRunClockwiseFromTwelve)
{
    const Wobble w{0.3f, 0.0f, 11.0f};
    const auto path = makeRingPath(w, {100, 100}, 50, 1, 0, 1, 0);
    juce::Path::Iterator it(path);
    int lines = 0;
    bool closed = false;
    while (it.next()) {
        lines += it.elementType == juce::Path::Iterator::lineTo;
        closed |= it.elementType == juce::Path::Iterator::closePath;
    }
    EXPECT_EQ(lines, 120);
    EXPECT_TRUE(closed);

    struct Case {
        double phase;
        float dx, dy; // direction from the centre
    };
    const Case cases[] = {{0.0, 0, -1}, {0.25, 1, 0}, {0.5, 0, 1}, {0.75, -1, 0}, {-0.3, 0, -1}, {1.7, 0, -1}};
    for (const auto& c : cases) {
        const float angle = phaseToAngle(c.phase);
        EXPECT_NEAR(std::cos(angle), c.dx, 1e-5f) << c.phase;
        EXPECT_NEAR(std::sin(angle), c.dy, 1e-5f) << c.phase;
    }
}

TEST(RingGeometry, RingPathPointsLieOnTheWobblyRadius)
{
    // The path's table-driven form and the general ringRadiusAt agree.
    for (const Wobble w : {Wobble{0.3f, 0.0f, 11.0f}, Wobble{0.91f, 12.5f, 11.0f}, Wobble{0.05f, 900.0f, 11.0f}}) {
        for (const float scale : {1.0f, 1.03f}) {
            const juce::Point<float> centre(200, 150);
            const auto path = makeRingPath(w, centre, 120.0f, scale, 0.7f, 0.88f, 4.0f);
            juce::Path::Iterator it(path);
            int i = 0;
            while (it.next()) {
                if (it.elementType == juce::Path::Iterator::closePath)
                    continue;
                const float angle = static_cast<float>(i) / 120.0f * kTwoPi;
                const float r = ringRadiusAt(w, 120.0f, angle, scale, 0.7f, 0.88f, 4.0f);
                EXPECT_NEAR(it.x1, centre.x + std::cos(angle) * r, 2e-3f) << i;
                EXPECT_NEAR(it.y1, centre.y + std::sin(angle) * r, 2e-3f) << i;
                ++i;
            }
            EXPECT_EQ(i, 121);
        }
    }
}

TEST(RingGeometry, ClickedFractionIsClockwiseFromTwelve)
{
    struct Case {
        double dx, dy, fraction;
    };
    const Case cases[] = {{0, -10, 0.0},  {10, 0, 0.25},    {0, 10, 0.5},
                          {-10, 0, 0.75}, {10, -10, 0.125}, {-10, -10, 0.875}};
    for (const auto& c : cases)
        EXPECT_NEAR(clockwiseFractionFromTop(c.dx, c.dy), c.fraction, 1e-7) << c.dx << "," << c.dy;
}

TEST(RingGeometry, PhaseRampTakesTheShortWayRound)
{
    struct Case {
        double current, phase, target;
    };
    const Case cases[] = {
        {0.98, 0.02, 1.02},  // forward across 12 o'clock, not back by 0.96
        {0.02, 0.98, -0.02}, // backward across it
        {3.98, 0.02, 4.02},  // the ramp runs unwrapped over many turns
        {0.2, 0.6, 0.6},     {0.2, 0.8, -0.2}, {0.5, 0.5, 0.5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(shortWayTarget(c.current, c.phase), c.target, 1e-12) << c.current << " -> " << c.phase;
}

TEST(RingGeometry, HeadMarkerPointsAlongTheDirectionOfTravel)
{
    // At 12 o'clock clockwise travel points right (+x).
    const auto marker = makeHeadMarker({0, 0}, -kHalfPi, 10.0f, 1.0f).getBounds();
    EXPECT_NEAR(marker.getRight(), 10.0f, 1e-4f);
    EXPECT_NEAR(marker.getX(), -7.5f, 1e-4f);
    EXPECT_NEAR(marker.getHeight(), 13.0f, 1e-4f);
    const auto back = makeHeadMarker({0, 0}, -kHalfPi, 10.0f, -1.0f).getBounds();
    EXPECT_NEAR(back.getX(), -10.0f, 1e-4f);
}

TEST(LoopAreaGeometry, VolumeToHeightAndBack)
{
    struct Case {
        double db, y;
    };
    const Case cases[] = {
        {12, 0},
        {6, 0.25},
        {0, 0.5},
        {20 * std::log10(0.5), 0.75},
        {-160, 1},
        {-200, 1},
        {-std::numeric_limits<double>::infinity(), 1},
        {40, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(volumeDbToViewY(c.db), c.y, 1e-9) << c.db;
        if (c.db >= -160 && c.db <= 12) {
            EXPECT_NEAR(viewYToVolumeDb(c.y), c.db, 1e-9) << c.y;
        }
    }
    EXPECT_EQ(volumeDbToViewY(std::nan("")), 0.5);
    EXPECT_EQ(viewYToVolumeDb(1.0), -160.0);
    EXPECT_EQ(viewYToVolumeDb(1.5), -160.0); // clamped
    EXPECT_EQ(viewYToVolumeDb(-1.0), 12.0);
    EXPECT_EQ(viewXToPan(0.0), -1.0);
    EXPECT_EQ(viewXToPan(0.5), 0.0);
    for (double y = 0.0; y <= 1.0; y += 0.01)
        EXPECT_NEAR(volumeDbToViewY(viewYToVolumeDb(y)), y, 1e-9) << y;
}

TEST(LoopAreaGeometry, ViewsAreCentredAndClampedIntoTheArea)
{
    const juce::Rectangle<int> area(0, 0, 840, 760);
    const juce::Rectangle<int> view(0, 0, 512, 512);
    struct Case {
        int n; // views already there
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {{0, {164, 124, 512, 512}},
                          {1, {186, 146, 512, 512}},
                          {2, {208, 168, 512, 512}},
                          {6, {296, 248, 512, 512}},
                          {20, {328, 248, 512, 512}}};
    for (const auto& c : cases) {
        const float step = 22.0f * c.n;
        const auto centred = viewCentredOn(view, area, area.toFloat().getCentre() + juce::Point<float>(step, step));
        EXPECT_EQ(clampViewIntoBounds(centred, area, clampedViewSide(centred, area)), c.expected) << c.n;
    }
    // An odd size centred between pixels grows by one to cover it; centres
    // beyond the area are pulled to its edge.
    EXPECT_EQ(viewCentredOn({0, 0, 11, 11}, area, {10.0f, 10.0f}), juce::Rectangle<int>(4, 4, 12, 12));
    EXPECT_EQ(viewCentredOn(view, area, {-50.0f, 900.0f}).getCentre(), juce::Point<int>(0, 760));
    // A smaller area shrinks the view to its shorter side.
    const juce::Rectangle<int> small(0, 0, 300, 200);
    EXPECT_EQ(clampViewIntoBounds(view, small, clampedViewSide(view, small)), juce::Rectangle<int>(0, 0, 200, 200));
    // Empty bounds leave the position as it was.
    EXPECT_EQ(clampViewIntoBounds({5, 6, 10, 10}, {}, 1), juce::Rectangle<int>(5, 6, 1, 1));
}

class LoopView : public ::testing::Test {
protected:
    LoopViewSnapshot snapshot(double length, double phase) const
    {
        LoopViewSnapshot s;
        s.windowLengthSeconds = length;
        s.windowPhase = phase;
        return s;
    }
    void ticks(Loop& view, int n)
    {
        for (int i = 0; i < n; ++i)
            view.tick();
    }

    const juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(LoopView, LengthRampsOverOneHundredTwoTicksAndIgnoresEmptyWindows)
{
    Loop view(nullptr, {2, 1});
    view.setSize(512, 512);
    EXPECT_EQ(view.getDisplayedLengthSeconds(), 1.0); // a 1 s ring before the first update
    view.updateFromEngine(snapshot(1.0, 0.0));
    view.updateFromEngine(snapshot(60.0, 0.0));
    ticks(view, 51);
    EXPECT_NEAR(view.getDisplayedLengthSeconds(), 1.0 + 59.0 * 51.0 / 102.0, 1e-9); // linear in length
    ticks(view, 50);
    EXPECT_LT(view.getDisplayedLengthSeconds(), 60.0);
    ticks(view, 1);
    EXPECT_EQ(view.getDisplayedLengthSeconds(), 60.0);
    view.updateFromEngine(snapshot(0.0, 0.0));
    view.updateFromEngine(snapshot(-1.0, 0.0));
    ticks(view, 200);
    EXPECT_EQ(view.getDisplayedLengthSeconds(), 60.0);
}

TEST_F(LoopView, PhaseRampCrossesTwelveOClockForwardAndFollowsTheActiveHead)
{
    Loop view(nullptr, {0, 1});
    view.setSize(200, 200);
    view.updateFromEngine(snapshot(1.0, 0.98));
    EXPECT_EQ(view.getDisplayedPhase(), 0.98);
    view.updateFromEngine(snapshot(1.0, 0.02));
    double previous = 0.98;
    for (int i = 0; i < 9; ++i) {
        view.tick();
        const double moved = std::fmod(view.getDisplayedPhase() - previous + 1.0, 1.0);
        EXPECT_NEAR(moved, 0.04 / 9.0, 1e-9) << i; // forward, never back by 0.96
        previous = view.getDisplayedPhase();
    }
    EXPECT_NEAR(view.getDisplayedPhase(), 0.02, 1e-9);

    // The first active play head's phase and rate replace the loop's.
    auto s = snapshot(1.0, 0.5);
    s.rate = 1.0;
    s.headCount = 3;
    s.heads[0].kind = 1;
    s.heads[0].windowPhase = 0.9;
    s.heads[1].kind = 0;
    s.heads[1].windowPhase = 0.1;
    s.heads[1].rate = -2.0;
    s.heads[2].kind = 0;
    s.heads[2].windowPhase = 0.7;
    view.updateFromEngine(s);
    ticks(view, 9);
    EXPECT_NEAR(view.getDisplayedPhase(), 0.1, 1e-9);
    EXPECT_EQ(view.getRate(), -2.0);
}

// The view keeps the points it worked out for the clock, radius and centre
// of the moment: after each change that moves the ring (the first length,
// a tick, a new size, a length ramping), and with more heads asked for than
// it keeps, every point is where the ring's geometry puts it at that moment.
TEST_F(LoopView, HeadPointsFollowEveryChangeOfTheRing)
{
    Loop view(nullptr, {5, 2});
    view.setBounds(0, 0, 300, 300);
    const auto expected = [&view](double phase) {
        const float angle = phaseToAngle(phase);
        const float r = view.ringRadiusAt(view.ringRadius(), angle, 1.0f, 0.0f, 1.0f, 0.0f);
        return juce::Point<float>(150.0f, 150.0f) * (static_cast<float>(view.getWidth()) / 300.0f)
               + juce::Point<float>(std::cos(angle), std::sin(angle)) * r;
    };
    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"nothing", [] {}},
        {"the first length (taken at once)", [&] { view.updateFromEngine(snapshot(4.0, 0.25)); }},
        {"a tick", [&] { view.tick(); }},
        {"a new size", [&] { view.setBounds(0, 0, 420, 420); }},
        {"a length ramping",
         [&] {
             view.updateFromEngine(snapshot(40.0, 0.25));
             view.tick();
         }},
    };
    const auto checkHeads = [&](int heads) {
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < heads; ++i) {
                const double phase = i / 12.0 + 0.01;
                const auto at = view.phaseToPoint(phase);
                EXPECT_EQ(at.point, expected(phase)) << phase;
                EXPECT_EQ(at.angle, phaseToAngle(phase));
            }
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        c.apply();
        checkHeads(6); // as many as it keeps: the second round finds them kept
    }
    SCOPED_TRACE("more heads than it keeps");
    view.tick();
    checkHeads(12);
}

TEST_F(LoopView, NonFiniteValuesInAnUpdateLeaveTheRingDrawable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Loop view(nullptr, {0, 1});
    view.setSize(200, 200);
    view.updateFromEngine(snapshot(4.0, 0.5));
    for (const double bad : {nan, inf, -inf}) {
        auto s = snapshot(bad, bad);
        s.rate = bad;
        s.headCount = 3;
        s.heads[0] = {0, 3, bad, bad, bad, 0, 0};
        s.heads[1] = {1, 2, bad, 1.0, 1.0, 0, 0};
        s.heads[2] = {2, 2, bad, bad, bad, 64, 1};
        view.updateFromEngine(s);
        ticks(view, 12);
        EXPECT_EQ(view.getDisplayedLengthSeconds(), 4.0);
        EXPECT_TRUE(std::isfinite(view.getDisplayedPhase()));
        EXPECT_TRUE(std::isfinite(view.getRate()));
        const auto& v = view.getNoteTrail(64).getVelocity();
        EXPECT_TRUE(std::isfinite(v.lastX) && std::isfinite(v.lastY));
        juce::Image image(juce::Image::ARGB, 200, 200, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        view.paintEntireComponent(g, false);
    }
}

TEST_F(LoopView, RingAcceptsPressesWithinAQuarterBeyondItsRadius)
{
    Loop view(nullptr, {0, 1});
    view.setSize(512, 512);
    const float reach = view.ringRadius() * 1.25f + 10.0f;
    EXPECT_TRUE(view.hitTestRing({256.0f + reach, 256.0f}));
    EXPECT_TRUE(view.hitTestRing({256.0f, 256.0f}));
    EXPECT_FALSE(view.hitTestRing({256.0f + reach + 0.5f, 256.0f}));
    EXPECT_FALSE(view.hitTestRing({256.0f, 256.0f - reach - 0.5f}));
}

TEST_F(LoopView, TrailsFollowInactiveAndNoteHeadsAndResetWhenTheyGo)
{
    Loop view(nullptr, {0, 1});
    view.setSize(512, 512);
    view.setTopLeftPosition(100, 50);
    auto s = snapshot(1.0, 0.0);
    s.headCount = 2;
    s.heads[0].kind = 1;
    s.heads[1].kind = 2;
    s.heads[1].note = 60;
    for (int i = 0; i < 240; ++i) {
        s.heads[0].windowPhase = std::fmod(i / 60.0, 1.0);
        s.heads[1].windowPhase = std::fmod(i / 30.0, 1.0);
        s.windowPhase = s.heads[0].windowPhase;
        view.updateFromEngine(s);
        view.tick();
    }
    EXPECT_GT(view.getInactiveTrail().getParticles().size(), 0u);
    EXPECT_GT(view.getNoteTrail(60).getParticles().size(), view.getInactiveTrail().getParticles().size());
    // Trail positions are in the loop area: the view's ring plus its top-left corner.
    const auto& v = view.getInactiveTrail().getVelocity();
    EXPECT_TRUE(v.valid);
    const auto expected = view.phaseToPoint(s.heads[0].windowPhase).point + juce::Point<float>(100, 50);
    EXPECT_NEAR(v.lastX, expected.x, 1.0f);
    EXPECT_NEAR(v.lastY, expected.y, 1.0f);

    s.headCount = 0;
    view.updateFromEngine(s);
    view.tick();
    EXPECT_EQ(view.getInactiveTrail().getParticles().size(), 0u);
    EXPECT_EQ(view.getNoteTrail(60).getParticles().size(), 0u);
    EXPECT_FALSE(view.getNoteTrail(60).getVelocity().valid);
}

// Of several sounding notes, the trail of one that stops is reset while the
// others go on shedding, and a note that sounds again starts a fresh trail.
TEST_F(LoopView, EachNoteTrailEndsWithItsOwnNote)
{
    Loop view(nullptr, {0, 1});
    view.setSize(512, 512);
    struct Phase {
        std::vector<std::uint8_t> notes; // sounding through the phase
        int ticks;
    };
    const Phase phases[] = {{{60, 64, 67}, 120}, {{64, 67}, 1}, {{67}, 60}, {{60, 67}, 30}, {{}, 1}};
    int tick = 0;
    std::set<std::uint8_t> sounded; // every note that has sounded so far
    for (const auto& phase : phases) {
        for (int i = 0; i < phase.ticks; ++i, ++tick) {
            auto s = snapshot(1.0, 0.0);
            for (const auto note : phase.notes) {
                auto& head = s.heads[s.headCount++];
                head.kind = 2;
                head.note = note;
                head.windowPhase = std::fmod(tick / (20.0 + note), 1.0);
            }
            view.updateFromEngine(s);
            view.tick();
        }
        sounded.insert(phase.notes.begin(), phase.notes.end());
        for (const auto note : sounded) {
            SCOPED_TRACE(testing::Message() << "after " << tick << " ticks, note " << int(note));
            const auto& trail = view.getNoteTrail(note);
            const bool sounding = std::find(phase.notes.begin(), phase.notes.end(), note) != phase.notes.end();
            EXPECT_EQ(trail.getVelocity().valid, sounding);
            if (!sounding)
                EXPECT_EQ(trail.getParticles().size(), 0u);
            else if (phase.ticks >= 30)
                EXPECT_GT(trail.getParticles().size(), 0u);
        }
    }
}

// A frame repaints only the view's paint bounds (its last and its new ones), so
// whatever paint draws must lie inside them: anything outside would be left
// behind on screen as the ring moves on.
TEST_F(LoopView, PaintStaysInsideThePaintBounds)
{
    struct Case {
        const char* name;
        int theme;
        double lengthSeconds;
        bool recording, armed, fadingOut, moving;
    };
    const Case cases[] = {
        {"dark, short loop, fading out", 0, 0.4, false, false, true, true},
        {"light, recording", 1, 8.0, true, false, false, true},
        {"smile, armed", 2, 30.0, false, true, false, true},
        {"smile, longest ring, clipped by the view", 2, 900.0, false, false, true, true},
        {"smile, stopped: no trails, the ring alone", 2, 20.0, false, false, true, false},
        {"dark, stopped", 0, 20.0, false, false, false, false},
    };
    const auto sentinel = juce::Colour(0xff123456);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop view(nullptr, {3, 7});
        view.setBounds(40, 30, 400, 400);
        view.setTheme(c.theme);
        auto s = snapshot(c.lengthSeconds, 0.0);
        s.recording = c.recording;
        s.recordArmed = c.armed;
        s.headCount = 4;
        s.heads[0] = {0, static_cast<std::uint8_t>(c.fadingOut ? 3 : 2), 0.0, 1.0, 1.0, 0, 0};
        s.heads[1] = {1, 2, 0.0, 1.0, 1.0, 0, 0};
        s.heads[2] = {2, 2, 0.0, 1.0, 1.0, 60, 0};
        s.heads[3] = {2, 2, 0.0, -1.0, 0.5, 67, 1};
        // Fast heads shed wide trails; the clock runs long enough for the wobble to roam.
        for (int i = 0; i < 600; ++i) {
            const double t = c.moving ? i / 120.0 : 0.3;
            s.windowPhase = s.heads[0].windowPhase = std::fmod(t * 1.3, 1.0);
            s.heads[1].windowPhase = std::fmod(t * 0.7 + 0.5, 1.0);
            s.heads[2].windowPhase = std::fmod(t * 2.1, 1.0);
            s.heads[3].windowPhase = std::fmod(1.0 - std::fmod(t * 0.9, 1.0), 1.0);
            view.updateFromEngine(s);
            view.tick();
            if (i % 100 != 99)
                continue;
            juce::Image image(juce::Image::ARGB, 400, 400, true, juce::SoftwareImageType());
            juce::Graphics g(image);
            g.fillAll(sentinel);
            view.paintEntireComponent(g, false);
            const auto bounds = view.getPaintBounds();
            int outside = 0, inside = 0;
            for (int y = 0; y < 400; ++y)
                for (int x = 0; x < 400; ++x) {
                    const bool touched = image.getPixelAt(x, y) != sentinel;
                    (bounds.contains(x, y) ? inside : outside) += touched ? 1 : 0;
                }
            EXPECT_EQ(outside, 0) << "tick " << i << ", bounds " << bounds.toString();
            EXPECT_GT(inside, 0);
        }
        EXPECT_EQ(view.getMainTrail().getParticles().size() > 0, c.moving);
    }
}

TEST(Particles, MoveFadeOverOnePointTwoFiveSecondsAndDropTheOldestAtCapacity)
{
    ParticleSystem particles(4);
    particles.spawn({0, 0, 10, -20, 1.0f});
    particles.step(0.0f);
    particles.step(-1.0f);
    EXPECT_EQ(particles[0].x, 0.0f);
    particles.step(0.5f);
    EXPECT_FLOAT_EQ(particles[0].x, 5.0f);
    EXPECT_FLOAT_EQ(particles[0].y, -10.0f);
    EXPECT_FLOAT_EQ(particles[0].life, 0.6f);
    particles.spawn({1, 0, 0, 0, 1.0f});
    particles.step(0.7f); // the first reaches 0.04 of life, the second 0.44
    ASSERT_EQ(particles.size(), 2u);
    particles.step(0.06f); // the first dies; the second keeps its place
    ASSERT_EQ(particles.size(), 1u);
    EXPECT_EQ(particles[0].x, 1.0f);

    for (int i = 2; i <= 6; ++i)
        particles.spawn({static_cast<float>(i), 0, 0, 0, 1.0f});
    ASSERT_EQ(particles.size(), 4u); // 1, 2 were pushed out, oldest first
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(particles[i].x, static_cast<float>(i + 3));

    // A particle born with life 1 lives 1.25 s.
    ParticleSystem one(8);
    one.spawn({0, 0, 0, 0, 1.0f});
    for (int i = 0; i < 124; ++i)
        one.step(0.01f);
    EXPECT_EQ(one.size(), 1u);
    one.step(0.011f);
    EXPECT_EQ(one.size(), 0u);
}

TEST(Particles, PaintedAsThreePixelSquaresWithLifeAsAlpha)
{
    juce::Image image(juce::Image::ARGB, 20, 20, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        ParticleSystem particles(4);
        particles.spawn({12, 7, 0, 0, 1.0f});
        particles.spawn({4, 14, 0, 0, 0.5f});
        particles.spawn({0, 0, 0, 0, 2.0f}); // life above 1 paints opaque
        particles.paint(g, juce::Colours::red, {2, 2});
    }
    EXPECT_EQ(image.getPixelAt(10, 5).getAlpha(), 255);
    EXPECT_EQ(image.getPixelAt(12, 7).getAlpha(), 255);
    EXPECT_EQ(image.getPixelAt(13, 8).getAlpha(), 0);
    EXPECT_NEAR(image.getPixelAt(3, 13).getAlpha(), 128, 2);
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 255); // drawn from -2, -2: one pixel shows
    EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), 0);
}

TEST(Trails, EmitFromTenPixelsPerSecondUpAtTheSpawnRate)
{
    struct Case {
        float speed;  // px/s
        int expected; // particles born over 10 s
    };
    const Case cases[] = {{5, 0}, {10, 0}, {60, 40}, {110, 80}};
    juce::Random random(7);
    for (const auto& c : cases) {
        TrailEmitter emitter;
        ParticleSystem born(100000);
        for (int i = 0; i <= 1200; ++i)
            emitter.emit({c.speed * i / 120.0f, 100.0f}, c.speed, 0.0f, 1.0f / 120.0f, born, random);
        EXPECT_NEAR(static_cast<int>(born.size()), c.expected, 1) << c.speed << " px/s";
    }
    TrailEmitter still;
    ParticleSystem none(8);
    still.emit({0, 0}, 500.0f, 0.0f, 0.0f, none, random);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(still.hasLast);
}

TEST(Trails, ParticlesAreThrownBackwardsWithinTheSpread)
{
    HeadTrail trail;
    for (int i = 0; i <= 240; ++i)
        trail.update({500.0f * i / 120.0f, 0.0f}, 1.0f / 120.0f);
    const auto& particles = trail.getParticles();
    ASSERT_GT(particles.size(), 20u);
    for (std::size_t i = 0; i < particles.size(); ++i) {
        const auto& p = particles[i];
        // The particle's own velocity, without the inherited share of the head's.
        const float ox = p.vx - 0.06f * 500.0f;
        const float speed = std::hypot(ox, p.vy);
        EXPECT_GE(speed, 20.0f - 0.01f);
        EXPECT_LE(speed, 70.0f + 0.01f);
        EXPECT_LE(std::abs(std::atan2(p.vy, -ox)), 0.55f + 1e-4f);
        EXPECT_LE(p.life, 1.0f);
    }
}

TEST(HoldOverlay, ProgressAndItsThreeResults)
{
    HoldActionOverlay overlay;
    EXPECT_EQ(overlay.update(true, 0.0), HoldActionOverlay::Result::holding); // nothing running
    overlay.begin("saving", "presets", 1.0, "z", 10.0);
    EXPECT_EQ(overlay.update(true, 10.5), HoldActionOverlay::Result::holding);
    EXPECT_FLOAT_EQ(overlay.getProgress(), 0.5f);
    EXPECT_EQ(overlay.update(true, 10.99995), HoldActionOverlay::Result::completed);
    EXPECT_FLOAT_EQ(overlay.getProgress(), 1.0f);
    EXPECT_FALSE(overlay.isActive());
    EXPECT_EQ(overlay.update(true, 11.5), HoldActionOverlay::Result::holding); // after completion

    // A key up only between two checks (a held key's auto-repeat) keeps the
    // hold; one that stays up for the grace ends it.
    overlay.begin("deleting", "loop", 1.0, "delete", 20.0);
    EXPECT_EQ(overlay.update(true, 20.3), HoldActionOverlay::Result::holding);
    EXPECT_EQ(overlay.update(false, 20.31), HoldActionOverlay::Result::holding);
    EXPECT_EQ(overlay.update(true, 20.33), HoldActionOverlay::Result::holding);
    EXPECT_EQ(overlay.update(false, 20.35), HoldActionOverlay::Result::holding);
    EXPECT_EQ(overlay.update(false, 20.35 + HoldActionOverlay::kReleaseGraceSeconds),
              HoldActionOverlay::Result::released);
    EXPECT_EQ(overlay.getProgress(), 0.0f);
    EXPECT_FALSE(overlay.isActive());
    overlay.begin("deleting", "loop", 1.0, "delete", 30.0);
    for (double t = 30.0; t < 30.99; t += 1.0 / 60.0)
        ASSERT_EQ(overlay.update(std::fmod(t * 60.0, 2.0) < 1.0, t), HoldActionOverlay::Result::holding) << t;
    EXPECT_EQ(overlay.update(true, 31.0), HoldActionOverlay::Result::completed);

    overlay.begin("clearing", "loop", 1.0, "x", 40.0);
    EXPECT_EQ(overlay.update(true, 39.0), HoldActionOverlay::Result::holding); // a start in the future
    EXPECT_EQ(overlay.getProgress(), 0.0f);

    overlay.begin("loading", "session", 0.0, "i", 0.0); // raised to 0.01 s
    EXPECT_EQ(overlay.update(true, 0.005), HoldActionOverlay::Result::holding);
    EXPECT_EQ(overlay.update(true, 0.01), HoldActionOverlay::Result::completed);

    overlay.setScale(0.2f);
    EXPECT_EQ(overlay.getScale(), 0.5f);
    overlay.setScale(1.5f);
    EXPECT_EQ(overlay.getScale(), 1.0f);
}

TEST(HoldOverlay, ResultBurstSpraysParticlesAndEndsOnTime)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    struct Case {
        int failed;
        std::size_t particles;
    };
    for (const auto& c : {Case{1, 56}, Case{0, 64}}) {
        HoldActionOverlay overlay;
        overlay.setBounds({100, 200, 74, 72});
        overlay.showResult("deleting", "loop", c.failed, 0.45, true);
        ASSERT_EQ(overlay.getParticles().size(), c.particles);
        for (std::size_t i = 0; i < c.particles; ++i) {
            const auto& p = overlay.getParticles()[i];
            EXPECT_EQ(p.x, 137.0f);
            EXPECT_EQ(p.y, 236.0f);
            const float speed = std::hypot(p.vx, p.vy);
            EXPECT_GE(speed, 28.0f - 1e-3f);
            EXPECT_LE(speed, 110.0f + 1e-3f);
        }
        EXPECT_TRUE(overlay.tick(0.2f));
        EXPECT_TRUE(overlay.isResultActive());
        EXPECT_TRUE(overlay.tick(0.25f)); // the burst ends at 0.45 s; particles remain
        EXPECT_FALSE(overlay.isResultActive());
        EXPECT_TRUE(overlay.tick(0.79f));
        EXPECT_FALSE(overlay.tick(0.02f)); // 1.26 s: every particle has faded
    }

    const auto start = HoldActionOverlay::burstLookAt(0.0f);
    EXPECT_FLOAT_EQ(start.radiusOffset, 2.8f);
    EXPECT_FLOAT_EQ(start.alpha, 0.95f);
    EXPECT_FLOAT_EQ(start.strokeWidth, 3.8f);
    const auto end = HoldActionOverlay::burstLookAt(1.0f);
    EXPECT_FLOAT_EQ(end.radiusOffset, 0.0f);
    EXPECT_FLOAT_EQ(end.alpha, 0.5f);
    EXPECT_FLOAT_EQ(end.strokeWidth, 2.3f);

    HoldActionOverlay shortBurst;
    shortBurst.showResult("saving", "session", 0, 0.0, false);
    EXPECT_EQ(shortBurst.getResultDurationSeconds(), 0.05f);
    EXPECT_TRUE(shortBurst.getParticles().empty());
    EXPECT_FALSE(shortBurst.tick(0.05f));
}

TEST(HoldOverlay, RingOfTheFooterCornerAndItsArc)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    HoldActionOverlay overlay;
    overlay.begin("saving", "presets", 1.0, "z", 0.0);
    overlay.update(true, 0.5);
    const auto full = overlay.makeWobblyRingPath(0.0f, kTwoPi, {37, 36}, 17.32f);
    const auto bounds = full.getBounds();
    EXPECT_NEAR(bounds.getWidth(), 2 * 17.32f, 2 * 0.02f * 17.32f + 0.01f);
    EXPECT_TRUE(overlay.makeWobblyRingPath(1.0f, 1.0f, {0, 0}, 10.0f).isEmpty());
    EXPECT_TRUE(overlay.makeWobblyRingPath(0.0f, 1.0f, {0, 0}, 0.0f).isEmpty());

    // The half-held arc runs clockwise from 12 o'clock to 6 o'clock: the right half.
    juce::Image image(juce::Image::ARGB, 74, 120, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        overlay.setBounds({0, 24, 74, 72});
        overlay.paint(g, juce::Colours::white, juce::Colours::grey, juce::Colours::red, nullptr);
    }
    // size 37.44, r 18.72, drawn radius 17.32 around (37, 60)
    const auto right = image.getPixelAt(37 + 17, 60);
    const auto left = image.getPixelAt(37 - 17, 60);
    EXPECT_GT(right.getBrightness(), 0.8f);
    EXPECT_GT(right.getAlpha(), 200);
    EXPECT_LT(left.getAlpha(), 160); // only the muted track there
    EXPECT_GT(left.getAlpha(), 20);
}

} // namespace loop_geometry_test
