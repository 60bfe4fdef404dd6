// The footer's waveform strip: each pixel column shows the largest absolute
// overview point it covers, over the whole buffer or the loop's window; a
// range too narrow to draw gives no bars.
#include "editor/paint/FooterWaveform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace footer_waveform_test {

TEST(FooterWaveform, EachColumnShowsTheLargestPointItCovers)
{
    std::array<float, 2048> points{};
    points[0] = 0.25f;
    points[1023] = -0.75f; // negative peaks count by their size
    points[2047] = 2.0f;   // clamped to 1
    const auto whole = yemt::waveformColumnPeaks(points, 0.0, 1.0, 4);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_FLOAT_EQ(whole[0], 0.25f);
    EXPECT_FLOAT_EQ(whole[1], 0.75f); // columns 1 and 2 share the boundary point 1023..1024
    EXPECT_FLOAT_EQ(whole[3], 1.0f);

    // The window's second half over the whole strip.
    const auto window = yemt::waveformColumnPeaks(points, 1.0, 0.5, 2);
    ASSERT_EQ(window.size(), 2u);
    EXPECT_FLOAT_EQ(window[0], 0.75f);
    EXPECT_FLOAT_EQ(window[1], 1.0f);

    EXPECT_TRUE(yemt::waveformColumnPeaks(points, 0.3, 0.3, 10).empty());
    EXPECT_TRUE(yemt::waveformColumnPeaks(points, 0.0, std::nan(""), 10).empty());
}

} // namespace footer_waveform_test
