// The rows a smile body covers whole and the columns it reaches, found from
// its outline, agree with what the scan paints: a pixel said to be covered
// is covered whole, a pixel the scan paints lies within the reach. Bodies
// counted over one another give a row's columns two of them cover; a scan
// leaving rows out paints the others to the bit.
#include "editor/loops/BodyCover.h"
#include "editor/loops/LoopGeometry.h"
#include "editor/paint/CoverageScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace body_cover_test {

constexpr int kSide = 64;

// Layer 0's coverage of every pixel of a kSide grid.
std::vector<float> coverageOf(const std::vector<juce::Point<float>>& polygon, const std::uint8_t* skipped = nullptr)
{
    CoverageScan scan;
    scan.begin(kSide, kSide);
    scan.skipRows(skipped);
    scan.addPolygon(0, polygon.data(), polygon.size());
    std::vector<float> cover(kSide * kSide, 0.0f);
    for (int y = 0; y < kSide; ++y)
        scan.readRow(
            y,
            [&](int x0, int x1, const float* c) {
                for (int x = x0; x < x1; ++x)
                    cover[static_cast<std::size_t>(y * kSide + x)] = c[0];
            },
            [&](int x, const float* c) { cover[static_cast<std::size_t>(y * kSide + x)] = c[0]; });
    return cover;
}

std::vector<juce::Point<float>> ringOf(float hash, float clock, float radius, juce::Point<float> centre)
{
    const auto radii = loopgeometry::ringRadii({hash, clock, 11.0f}, radius, 1.03f, hash * 7.0f, 0.88f, 4.0f);
    const auto points = loopgeometry::ringPoints(centre, radii);
    return {points.begin(), points.end()};
}

TEST(BodyCover, CoveredColumnsAreCoveredWholeAndReachHoldsEveryPaintedPixel)
{
    std::vector<std::vector<juce::Point<float>>> shapes;
    // Wobbling blobs as the rings have them, whole and fractional centres.
    for (const float hash : {0.1f, 0.55f, 0.93f})
        shapes.push_back(ringOf(hash, 3.7f * hash, 24.0f, {32.3f, 31.6f}));
    shapes.push_back(ringOf(0.4f, 1.0f, 9.0f, {12.0f, 50.5f}));
    // Concave: a U whose arms a row meets four times (the widest stretch
    // counts), and a thin diagonal sliver.
    shapes.push_back({{4.0f, 4.0f},
                      {60.0f, 4.0f},
                      {60.0f, 60.0f},
                      {44.5f, 60.0f},
                      {44.5f, 20.0f},
                      {20.0f, 20.0f},
                      {20.0f, 60.0f},
                      {4.0f, 60.0f}});
    shapes.push_back({{2.0f, 3.0f}, {61.0f, 58.0f}, {59.5f, 60.0f}, {1.0f, 5.0f}});
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "shape " << k);
        const auto& shape = shapes[k];
        const auto cover = coverageOf(shape);
        std::vector<ColumnSpan> covered(kSide + 8), reached(kSide + 8);
        // Rows from -4 on: the table may start above the grid.
        bodycover::coveredColumns(shape.data(), shape.size(), -4, covered);
        bodycover::reachedColumns(shape.data(), shape.size(), -4, reached);
        int coveredPixels = 0, wholePixels = 0;
        for (int y = 0; y < kSide; ++y) {
            const auto in = covered[static_cast<std::size_t>(y + 4)];
            const auto reach = reached[static_cast<std::size_t>(y + 4)];
            for (int x = 0; x < kSide; ++x) {
                const float c = cover[static_cast<std::size_t>(y * kSide + x)];
                if (x >= in.first && x < in.second) {
                    EXPECT_GE(c, 1.0f - 1.0e-4f) << "pixel " << x << ", " << y;
                    ++coveredPixels;
                }
                if (c > 0.5f / 255.0f)
                    EXPECT_TRUE(x >= reach.first && x < reach.second) << "pixel " << x << ", " << y;
                wholePixels += c >= 1.0f - 1.0e-4f;
            }
        }
        // Round shapes: nearly every pixel covered whole is found (the U's
        // arms and the sliver's rows give one stretch a row, or none).
        if (k < 4)
            EXPECT_GE(coveredPixels, wholePixels * 9 / 10);
        else
            EXPECT_GT(coveredPixels, 0);
    }
}

TEST(BodyCover, APolygonAstrayCoversNothingAndReachesEverything)
{
    auto ring = ringOf(0.3f, 0.0f, 20.0f, {32.0f, 32.0f});
    for (const auto astray :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e30f, -3.0e9f}) {
        for (const std::size_t at : {std::size_t{0}, ring.size() / 2}) {
            auto shape = ring;
            shape[at].y = astray;
            std::vector<ColumnSpan> covered(kSide, ColumnSpan{1, 5}), reached(kSide);
            bodycover::coveredColumns(shape.data(), shape.size(), 0, covered);
            bodycover::reachedColumns(shape.data(), shape.size(), 0, reached);
            for (int y = 0; y < kSide; ++y) {
                EXPECT_GE(covered[static_cast<std::size_t>(y)].first, covered[static_cast<std::size_t>(y)].second);
                EXPECT_EQ(reached[static_cast<std::size_t>(y)].first, std::numeric_limits<int>::min());
                EXPECT_EQ(reached[static_cast<std::size_t>(y)].second, std::numeric_limits<int>::max());
            }
        }
    }
}

TEST(BodyCover, CountsRowsCoveredTwice)
{
    // One row each, topmost first; what two or more of them cover.
    struct Case {
        std::vector<ColumnSpan> covers;
        ColumnSpan twice;
    };
    const Case cases[] = {
        {{{10, 50}}, {0, 0}},                       // one cover alone
        {{{10, 50}, {20, 60}}, {20, 50}},           // two overlapping
        {{{10, 50}, {20, 25}, {40, 60}}, {40, 50}}, // the wider of two apart
        {{{10, 50}, {20, 60}, {5, 55}}, {10, 55}},  // joined where they meet
        {{{10, 20}, {30, 40}}, {0, 0}},             // apart: none twice
        {{{10, 20}, {30, 40}, {15, 35}}, {15, 20}}, // once kept is the wider, then the first
        {{{0, 0}, {10, 50}, {50, 60}, {49, 51}}, {49, 51}},
    };
    for (const auto& c : cases) {
        bodycover::CoverCount count;
        count.begin(7, 3);
        for (const auto& span : c.covers)
            count.add({span}, 8);
        EXPECT_EQ(count.twice(8), c.twice);
        EXPECT_EQ(count.anyTwice(), c.twice.first < c.twice.second);
        EXPECT_EQ(count.twice(7), (ColumnSpan{0, 0})); // rows nothing was added to
        EXPECT_EQ(count.twice(99), (ColumnSpan{0, 0}));
    }
}

TEST(BodyCover, AScanLeavingRowsOutPaintsTheOthersToTheBit)
{
    const auto shape = ringOf(0.77f, 2.0f, 25.0f, {31.5f, 32.25f});
    const auto whole = coverageOf(shape);
    std::vector<std::uint8_t> skipped(kSide, 0);
    for (int y = 0; y < kSide; ++y)
        skipped[static_cast<std::size_t>(y)] = (y % 5 == 1 || (y > 20 && y < 40)) ? 1 : 0;
    const auto some = coverageOf(shape, skipped.data());
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const auto i = static_cast<std::size_t>(y * kSide + x);
            if (skipped[static_cast<std::size_t>(y)] != 0)
                EXPECT_EQ(some[i], 0.0f) << "pixel " << x << ", " << y;
            else
                EXPECT_EQ(some[i], whole[i]) << "pixel " << x << ", " << y;
        }
}

} // namespace body_cover_test
