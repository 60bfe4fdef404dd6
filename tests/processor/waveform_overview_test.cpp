// The waveform overview on its own: points from a known buffer, the window
// fractions, the edge cases of tiny and silent loops, the revision counter and
// the rebuild schedule and what get() returns.
#include "processor/overview/WaveformOverview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace waveform_overview_test {

using namespace yemt;

TEST(WaveformOverviewBuild, PeaksFromAKnownBuffer)
{
    // 4,095 frames: point i lies exactly on frame 2i.
    std::vector<double> left(4095);
    for (std::size_t n = 0; n < left.size(); ++n)
        left[n] = 0.25 * (static_cast<double>(n % 7) - 3.0);
    WaveformOverview overview;
    ASSERT_TRUE(buildWaveformOverview(overview, left.data(), left.size(), 44100.0, {}));
    for (int i = 0; i < WaveformOverview::kPoints; ++i)
        ASSERT_FLOAT_EQ(overview.points[static_cast<std::size_t>(i)], static_cast<float>(((2 * i) % 7) - 3) / 3.0f)
            << i;
    EXPECT_EQ(overview.sampleRate, 44100.0);
    EXPECT_EQ(overview.windowStart, 0.0f);
    EXPECT_EQ(overview.windowEnd, 1.0f);

    // Between frames the points are interpolated, then normalised to the peak.
    const double three[] = {0.0, 0.5, -0.25};
    ASSERT_TRUE(buildWaveformOverview(overview, three, 3, 0.0, {}));
    EXPECT_EQ(overview.sampleRate, 48000.0);
    float raw[WaveformOverview::kPoints];
    float peak = 0.0f;
    for (int i = 0; i < WaveformOverview::kPoints; ++i) {
        const double t = i / 2047.0 * 2.0;
        const int j = static_cast<int>(t);
        const int k = std::min(j + 1, 2);
        raw[i] = static_cast<float>(three[j]) + static_cast<float>(three[k] - three[j]) * static_cast<float>(t - j);
        peak = std::max(peak, std::abs(raw[i]));
    }
    EXPECT_GT(peak, 0.499f);
    for (int i = 0; i < WaveformOverview::kPoints; i += 89)
        EXPECT_NEAR(overview.points[static_cast<std::size_t>(i)], raw[i] / peak, 1e-6f) << i;
    EXPECT_NEAR(overview.points[2047], -0.25f / peak, 1e-6f);
}

TEST(WaveformOverviewBuild, TinySilentAndBrokenLoops)
{
    WaveformOverview overview;
    const double one[] = {-0.3};
    ASSERT_TRUE(buildWaveformOverview(overview, one, 1, 48000.0, {}));
    for (const float p : overview.points)
        ASSERT_EQ(p, -1.0f);
    EXPECT_EQ(overview.windowEnd, 0.0f);

    std::vector<double> quiet(1000, 5e-7);
    ASSERT_TRUE(buildWaveformOverview(overview, quiet.data(), quiet.size(), 48000.0, {}));
    EXPECT_FLOAT_EQ(overview.points[17], 5e-7f); // not normalised

    // A sample that is not a number counts as silence: never garbage.
    std::vector<double> broken(100, 0.5);
    broken[0] = std::numeric_limits<double>::quiet_NaN();
    broken[99] = std::numeric_limits<double>::infinity();
    ASSERT_TRUE(buildWaveformOverview(overview, broken.data(), broken.size(), 48000.0, {}));
    for (const float p : overview.points)
        ASSERT_TRUE(std::isfinite(p) && p >= -1.0f && p <= 1.0f);
    EXPECT_EQ(overview.points[0], 0.0f);
    EXPECT_EQ(overview.points[1000], 1.0f);

    EXPECT_FALSE(buildWaveformOverview(overview, broken.data(), 0, 48000.0, {}));
}

TEST(WaveformOverviewBuild, WindowAsFractionsOfTheBuffer)
{
    std::vector<double> left(100, 0.1);
    WaveformOverview overview;
    ASSERT_TRUE(buildWaveformOverview(overview, left.data(), left.size(), 48000.0, {true, 10.0, 70.0, 80.0}));
    EXPECT_EQ(overview.windowStart, 0.125f);
    EXPECT_EQ(overview.windowEnd, 0.875f);
    ASSERT_TRUE(buildWaveformOverview(overview, left.data(), left.size(), 48000.0, {true, -5.0, 200.0, 80.0}));
    EXPECT_EQ(overview.windowStart, 0.0f);
    EXPECT_EQ(overview.windowEnd, 1.0f);
    ASSERT_TRUE(buildWaveformOverview(overview, left.data(), left.size(), 48000.0, {true, 10.0, 20.0, 0.0}));
    EXPECT_EQ(overview.windowStart, 0.0f); // no buffer length: the whole buffer
    EXPECT_EQ(overview.windowEnd, 1.0f);
}

WaveformOverview filled(float value)
{
    WaveformOverview overview;
    overview.points.fill(value);
    return overview;
}

TEST(OverviewPublisher, RevisionAndRebuildSchedule)
{
    OverviewPublisher publisher;
    EXPECT_FALSE(publisher.beginRebuild(0.0).has_value()); // nothing selected
    publisher.noteAudioBlock();
    EXPECT_EQ(publisher.revision(), 0); // blocks count only while a loop is followed

    publisher.select(42);
    EXPECT_EQ(publisher.revision(), 1);
    publisher.select(42);
    EXPECT_EQ(publisher.revision(), 1);
    auto rebuild = publisher.beginRebuild(10.0);
    ASSERT_TRUE(rebuild.has_value()); // a new selection: at once
    ASSERT_TRUE(publisher.publish(filled(0.5f), *rebuild));
    publisher.finishRebuild(*rebuild, 10.0);
    EXPECT_FALSE(publisher.beginRebuild(10.0).has_value()); // nothing changed

    publisher.noteAudioBlock();
    EXPECT_EQ(publisher.revision(), 2);
    EXPECT_FALSE(publisher.beginRebuild(10.049).has_value()); // at most every 50 ms
    EXPECT_TRUE(publisher.beginRebuild(10.05).has_value());

    ASSERT_TRUE(publisher.get(42).has_value());
    EXPECT_EQ(publisher.get(42)->points[5], 0.5f);
    EXPECT_FALSE(publisher.get(43).has_value()); // another loop's handle

    // Another loop selected: the old overview stays published but is refused
    // for the new key until the new one is built.
    publisher.select(43);
    EXPECT_TRUE(publisher.get(42).has_value());
    EXPECT_FALSE(publisher.get(43).has_value());
    EXPECT_TRUE(publisher.beginRebuild(10.01).has_value());

    // Clearing withdraws at once; selecting the same loop again rebuilds
    // without the 50 ms wait and nothing stale shows meanwhile.
    publisher.select(42);
    rebuild = publisher.beginRebuild(11.0);
    ASSERT_TRUE(publisher.publish(filled(0.25f), *rebuild));
    publisher.finishRebuild(*rebuild, 11.0);
    publisher.select(OverviewPublisher::kNone);
    EXPECT_FALSE(publisher.get(42).has_value());
    EXPECT_FALSE(publisher.beginRebuild(11.001).has_value());
    publisher.select(42);
    EXPECT_FALSE(publisher.get(42).has_value());
    EXPECT_TRUE(publisher.beginRebuild(11.001).has_value());
}

} // namespace waveform_overview_test
