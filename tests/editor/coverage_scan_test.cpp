// The scan conversion behind the ring bodies gives each pixel the exact area
// of it a polygon covers, and the software target maps a Graphics onto the
// pixels it paints (or declines where it cannot).
#include "editor/paint/CoverageScan.h"
#include "editor/paint/SoftwareTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kGrid = 24;

// Every pixel's coverage of layer 0 and layer 1, read row by row.
std::vector<std::array<float, 2>> readAll(CoverageScan& scan)
{
    std::vector<std::array<float, 2>> out(static_cast<std::size_t>(kGrid * kGrid), {0.0f, 0.0f});
    for (int y = 0; y < kGrid; ++y)
        scan.readRow(
            y,
            [&](int x0, int x1, const float* c) {
                for (int x = x0; x < x1; ++x)
                    out[static_cast<std::size_t>(y * kGrid + x)] = {c[0], c[1]};
            },
            [&](int x, const float* c) {
                out[static_cast<std::size_t>(y * kGrid + x)] = {c[0], c[1]};
            });
    return out;
}

// The area of pixel (x, y) inside the axis-aligned rectangle r.
float overlap(juce::Rectangle<float> r, int x, int y)
{
    return r.getIntersection({static_cast<float>(x), static_cast<float>(y), 1.0f, 1.0f}).getWidth()
           * r.getIntersection({static_cast<float>(x), static_cast<float>(y), 1.0f, 1.0f}).getHeight();
}

std::vector<juce::Point<float>> corners(juce::Rectangle<float> r, bool clockwise)
{
    std::vector<juce::Point<float>> p{r.getTopLeft(), r.getTopRight(), r.getBottomRight(), r.getBottomLeft()};
    if (!clockwise)
        std::reverse(p.begin(), p.end());
    return p;
}

TEST(CoverageScan, RectanglesCoverEachPixelByTheirExactArea)
{
    // Whole and fractional edges, either winding, a sliver inside one pixel
    // column and one touching the grid's borders.
    const struct {
        juce::Rectangle<float> rect;
        bool clockwise;
    } cases[] = {
        {{2.0f, 3.0f, 10.0f, 6.0f}, true},  {{2.25f, 3.5f, 9.4f, 6.3f}, false},    {{5.6f, 1.2f, 0.3f, 12.7f}, true},
        {{0.0f, 0.0f, 24.0f, 24.0f}, true}, {{17.75f, 20.1f, 6.25f, 3.9f}, false},
    };
    CoverageScan scan;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rect.toString());
        scan.begin(kGrid, kGrid);
        const auto p = corners(c.rect, c.clockwise);
        scan.addPolygon(0, p.data(), p.size());
        const auto cover = readAll(scan);
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                ASSERT_NEAR(cover[static_cast<std::size_t>(y * kGrid + x)][0], overlap(c.rect, x, y), 1.0e-4f)
                    << "pixel " << x << ", " << y;
                ASSERT_EQ(cover[static_cast<std::size_t>(y * kGrid + x)][1], 0.0f);
            }
    }
}

TEST(CoverageScan, SlantedShapesAndLayersKeepTheirAreaAndLeaveNothingForTheNextScan)
{
    CoverageScan scan;
    // A triangle on layer 0 and an overlapping diamond on layer 1: each
    // layer's coverage sums to its own area, whatever the other holds.
    const std::vector<juce::Point<float>> triangle{{1.3f, 2.7f}, {21.8f, 6.1f}, {8.4f, 22.9f}};
    const std::vector<juce::Point<float>> diamond{{12.0f, 0.5f}, {23.5f, 12.0f}, {12.0f, 23.5f}, {0.5f, 12.0f}};
    const float triangleArea = 0.5f * std::abs((21.8f - 1.3f) * (22.9f - 2.7f) - (8.4f - 1.3f) * (6.1f - 2.7f));
    const float diamondArea = 2.0f * 11.5f * 11.5f;
    scan.begin(kGrid, kGrid);
    scan.addPolygon(0, triangle.data(), triangle.size());
    scan.addPolygon(1, diamond.data(), diamond.size());
    auto cover = readAll(scan);
    float sums[2] = {};
    for (const auto& c : cover)
        for (int l = 0; l < 2; ++l) {
            EXPECT_GE(c[static_cast<std::size_t>(l)], 0.0f);
            EXPECT_LE(c[static_cast<std::size_t>(l)], 1.0f);
            sums[l] += c[static_cast<std::size_t>(l)];
        }
    EXPECT_NEAR(sums[0], triangleArea, 1.0e-2f);
    EXPECT_NEAR(sums[1], diamondArea, 1.0e-2f);
    // The diamond's centre is covered, its corners' neighbours not.
    EXPECT_FLOAT_EQ(cover[12 * kGrid + 12][1], 1.0f);
    EXPECT_FLOAT_EQ(cover[1 * kGrid + 1][1], 0.0f);

    // A second scan of one small square sees nothing of the first.
    scan.begin(kGrid, kGrid);
    const auto square = corners({4.0f, 4.0f, 2.0f, 2.0f}, true);
    scan.addPolygon(0, square.data(), square.size());
    cover = readAll(scan);
    float total = 0.0f;
    for (const auto& c : cover)
        total += c[0] + c[1];
    EXPECT_NEAR(total, 4.0f, 1.0e-5f);
}

TEST(SoftwareTarget, MapsTheGraphicsOntoItsImagePixelsOrDeclines)
{
    juce::Image image(juce::Image::ARGB, 64, 48, true, juce::SoftwareImageType());
    const struct {
        const char* name;
        std::function<void(juce::Graphics&)> setUp;
        bool found;
        juce::Point<int> offset;
        int scale;
        juce::Rectangle<int> clipBounds;
    } cases[] = {
        {"as made", [](juce::Graphics&) {}, true, {0, 0}, 1, {0, 0, 64, 48}},
        {"moved origin", [](juce::Graphics& g) { g.setOrigin(5, 7); }, true, {5, 7}, 1, {0, 0, 64, 48}},
        {"scaled by 2 and moved",
         [](juce::Graphics& g) {
             g.addTransform(juce::AffineTransform::scale(2.0f));
             g.setOrigin(3, 4);
         },
         true,
         {6, 8},
         2,
         {0, 0, 64, 48}},
        {"clipped to rectangles",
         [](juce::Graphics& g) {
             juce::RectangleList<int> list;
             list.add({2, 2, 10, 10});
             list.add({30, 20, 5, 5});
             g.reduceClipRegion(list);
         },
         true,
         {0, 0},
         1,
         {2, 2, 33, 23}},
        {"scaled by 1.5",
         [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::scale(1.5f)); },
         false,
         {},
         0,
         {}},
        {"rotated", [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::rotation(0.3f)); }, false, {}, 0, {}},
        {"clipped to a path",
         [](juce::Graphics& g) {
             juce::Path p;
             p.addEllipse(4.0f, 4.0f, 30.0f, 20.0f);
             g.reduceClipRegion(p);
         },
         false,
         {},
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::Graphics g(image);
        c.setUp(g);
        const auto target = findSoftwareTarget(g);
        ASSERT_EQ(target.has_value(), c.found);
        if (!target)
            continue;
        EXPECT_EQ(target->offset, c.offset);
        EXPECT_EQ(target->scale, c.scale);
        EXPECT_EQ(target->clip.getBounds(), c.clipBounds);
        EXPECT_TRUE(target->image == image);
    }
}

} // namespace
