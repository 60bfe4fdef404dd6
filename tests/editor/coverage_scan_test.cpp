// The scan conversion behind the ring bodies gives each pixel the exact area
// of it a polygon covers, and a band between two polygons is filled as the
// renderer fills it; a premultiplied colour blended over a pixel without
// JUCE's clamps gives JUCE's result to the bit.
#include "editor/loops/LoopGeometry.h"
#include "editor/loops/SmileBodyPaint.h"
#include "editor/paint/BandScan.h"
#include "editor/paint/CoverageScan.h"
#include "editor/paint/PixelBlend.h"
#include "editor/paint/SoftwareTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace coverage_scan_test {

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

// Every pixel's coverage as the scan reads it, row by row (0 where it
// reports nothing).
std::vector<float> readWholeScan(BandScan& scan, int width, int height)
{
    std::vector<float> cover(static_cast<std::size_t>(width * height), 0.0f);
    for (int y = 0; y < height; ++y)
        scan.readRow(
            y,
            [&](int x0, int x1, float coverage) {
                for (int x = x0; x < x1; ++x)
                    cover[static_cast<std::size_t>(y * width + x)] = coverage;
            },
            [&](int x, float coverage) { cover[static_cast<std::size_t>(y * width + x)] = coverage; });
    return cover;
}

TEST(BandScan, CoversTheBandByExactAreaEvenWithManyStretchesARow)
{
    constexpr int width = 40, height = 24;
    const auto rectangle = [](juce::Rectangle<float> r) { return corners(r, true); };
    // A comb: a base with nine teeth, so each row through the teeth crosses
    // eighteen edges, more stretches than a row keeps apart.
    std::vector<juce::Point<float>> comb{{1.5f, 20.5f}, {38.5f, 20.5f}, {38.5f, 14.5f}};
    std::vector<juce::Rectangle<float>> combParts{{1.5f, 14.5f, 37.0f, 6.0f}};
    for (int k = 8; k >= 0; --k) {
        const float x0 = 2.2f + 4.1f * static_cast<float>(k), x1 = x0 + 0.7f;
        comb.insert(comb.end(), {{x1, 14.5f}, {x1, 2.25f}, {x0, 2.25f}, {x0, 14.5f}});
        combParts.push_back({x0, 2.25f, x1 - x0, 12.25f});
    }
    comb.push_back({1.5f, 14.5f});
    const juce::Rectangle<float> outerBox{2.25f, 3.5f, 19.5f, 17.25f}, innerBox{6.5f, 7.75f, 8.3f, 5.1f},
        combHole{5.3f, 16.0f, 20.0f, 3.0f};
    const struct {
        const char* name;
        std::vector<juce::Point<float>> outer, inner;
        float innerSign;
        std::vector<juce::Rectangle<float>> outerParts;
        juce::Rectangle<float> hole;
    } cases[] = {
        {"rectangles", rectangle(outerBox), rectangle(innerBox), -1.0f, {outerBox}, innerBox},
        {"inner one reversed", rectangle(outerBox), corners(innerBox, false), 1.0f, {outerBox}, innerBox},
        {"comb", comb, rectangle(combHole), 1.0f, combParts, combHole},
    };
    BandScan scan;
    for (const auto& c : cases)
        for (int pass = 0; pass < 2; ++pass) { // the second scan sees nothing of the first
            SCOPED_TRACE(testing::Message() << c.name << ", scan " << pass);
            scan.begin(width, height);
            scan.addPolygon(c.outer.data(), c.outer.size(), 1.0f);
            scan.addPolygon(c.inner.data(), c.inner.size(), c.innerSign);
            const auto cover = readWholeScan(scan, width, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    float expected = -overlap(c.hole, x, y);
                    for (const auto& part : c.outerParts)
                        expected += overlap(part, x, y);
                    ASSERT_NEAR(cover[static_cast<std::size_t>(y * width + x)], expected, 1.0e-4f)
                        << "pixel " << x << ", " << y;
                }
        }
}

TEST(BandScan, KeptAsARingReadsEveryPixelAsKeptPlain)
{
    constexpr int width = 64, height = 56;
    loopgeometry::RingRadii radii;
    for (std::size_t i = 0; i < radii.size(); ++i)
        radii[i] = 22.0f + 3.0f * std::sin(static_cast<float>(i) * 0.53f);
    const auto outline = loopgeometry::miteredRingOutline({32.0f, 28.0f}, radii, 3.0f);
    const auto rectangle = [](juce::Rectangle<float> r) { return corners(r, true); };
    // A band each row crosses four times left of the middle column, and one
    // whose hole holds the middle column, two crossings either side of it.
    const juce::Rectangle<float> leftBox{3.25f, 5.5f, 20.5f, 40.25f}, leftHole{7.5f, 12.75f, 9.3f, 20.1f},
        wideBox{10.3f, 4.6f, 45.2f, 44.7f}, wideHole{20.1f, 14.2f, 20.8f, 17.9f};
    const struct {
        const char* name;
        std::vector<juce::Point<float>> outer, inner;
    } cases[] = {
        {"ring", {outline.left.begin(), outline.left.end()}, {outline.right.begin(), outline.right.end()}},
        {"ring the other side first",
         {outline.right.begin(), outline.right.end()},
         {outline.left.begin(), outline.left.end()}},
        {"left of the middle", rectangle(leftBox), rectangle(leftHole)},
        {"round the middle", rectangle(wideBox), rectangle(wideHole)},
    };
    BandScan scan;
    enum Kept { plain, ring, ringSidesApart };
    const auto read = [&](const auto& c, Kept kept) {
        if (kept == plain)
            scan.begin(width, height);
        else
            scan.beginRing(width, height, kept == ringSidesApart);
        scan.addPolygon(c.outer.data(), c.outer.size(), 1.0f);
        scan.addPolygon(c.inner.data(), c.inner.size(), -1.0f);
        return readWholeScan(scan, width, height);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = read(c, plain);
        EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](float v) { return v > 0.99f; }), 100);
        // To the bit, and the next scan after each sees nothing of it.
        for (const Kept kept : {ring, ringSidesApart, plain, ringSidesApart, ring}) {
            SCOPED_TRACE(kept);
            const auto again = read(c, kept);
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(again[i], expected[i]) << "pixel " << i % width << ", " << i / width;
        }
    }
}

juce::Path closedPath(const std::vector<juce::Point<float>>& a, const std::vector<juce::Point<float>>& b)
{
    juce::Path path;
    for (const auto* side : {&a, &b}) {
        path.startNewSubPath(side->front());
        for (std::size_t i = 1; i < side->size(); ++i)
            path.lineTo((*side)[i]);
        path.closeSubPath();
    }
    path.setUsingNonZeroWinding(false);
    return path;
}

// A clip of several stretches per row over a 120 x 105 area, cutting
// through a ring round its middle.
juce::RectangleList<int> ringClip()
{
    juce::RectangleList<int> spans;
    spans.add({0, 10, 120, 20});
    spans.add({10, 40, 30, 50});
    spans.add({55, 40, 12, 50});
    spans.add({90, 60, 25, 40});
    return spans;
}

TEST(BandFill, PaintsTheBandAsTheRendererFillsIt)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // A wobbly ring's mitered outline, its sides either way round.
    loopgeometry::RingRadii radii;
    for (std::size_t i = 0; i < radii.size(); ++i)
        radii[i] = 40.0f + 4.0f * std::sin(static_cast<float>(i) * 0.31f);
    const auto outline = loopgeometry::miteredRingOutline({60.0f, 52.5f}, radii, 3.5f);
    const std::vector<juce::Point<float>> ringA(outline.left.begin(), outline.left.end());
    const std::vector<juce::Point<float>> ringB(outline.right.begin(), outline.right.end());
    std::vector<juce::Point<float>> ringBReversed(ringB.rbegin(), ringB.rend());

    const auto spans = ringClip();
    const struct {
        const char* name;
        bool ring; // both sides the same way round
        int scale;
        bool clipped;
        juce::Image::PixelFormat format;
        juce::Colour colour;
    } cases[] = {
        {"ring", true, 1, false, juce::Image::ARGB, juce::Colours::black},
        {"ring, translucent, clipped", true, 1, true, juce::Image::ARGB, juce::Colour(0x9e203040)},
        {"ring at scale 2, clipped", true, 2, true, juce::Image::ARGB, juce::Colour(0xffe0d0c0)},
        {"ring into RGB", true, 1, false, juce::Image::RGB, juce::Colour(0x9e000000)},
        {"ring, one side reversed", false, 2, true, juce::Image::RGB, juce::Colour(0xc0306090)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& a = ringA;
        const auto& b = c.ring ? ringB : ringBReversed;
        // fill gets the image's own pixels as g sees them.
        const auto paint = [&](const std::function<void(juce::Graphics&, const SoftwareTarget&)>& fill) {
            juce::Image image(c.format, 120 * c.scale, 105 * c.scale, true, juce::SoftwareImageType());
            SoftwareTarget pixels{image, juce::RectangleList<int>(image.getBounds()), {}, c.scale, {}, {}};
            if (c.clipped) {
                pixels.clip.clear();
                for (const auto& r : spans)
                    pixels.clip.add(r * c.scale);
            }
            juce::Graphics g(image);
            g.fillAll(juce::Colours::magenta);
            g.addTransform(juce::AffineTransform::scale(static_cast<float>(c.scale)));
            if (c.clipped)
                g.reduceClipRegion(spans);
            g.fillAll(juce::Colour(0xfffbf8cc));
            g.setColour(juce::Colours::black.withAlpha(0.5f));
            for (int x = 0; x < 120; x += 9)
                g.fillRect(x, 0, 4, 105);
            fill(g, pixels);
            return image;
        };
        const auto painted = paint([&](juce::Graphics&, const SoftwareTarget& pixels) {
            ASSERT_TRUE(fillBand(pixels, a.data(), b.data(), a.size(), c.colour));
        });
        const auto plain = paint([&](juce::Graphics& g, const SoftwareTarget&) {
            g.setColour(c.colour);
            g.fillPath(closedPath(a, b));
        });
        int largest = 0, overThree = 0, changed = 0;
        const auto background = paint([](juce::Graphics&, const SoftwareTarget&) {});
        for (int y = 0; y < painted.getHeight(); ++y)
            for (int x = 0; x < painted.getWidth(); ++x) {
                const auto p = painted.getPixelAt(x, y), q = plain.getPixelAt(x, y);
                const int most = std::max({std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                           std::abs(p.getBlue() - q.getBlue())});
                largest = std::max(largest, most);
                overThree += most > 3;
                changed += p != background.getPixelAt(x, y);
            }
        // Edge pixels differ by a few levels (exact areas against the
        // renderer's sampling at sub-pixel steps, which strays most along
        // shallow edges); a band out of place, filled inside, or written
        // beyond the clip would differ by hundreds of levels.
        EXPECT_LE(largest, 32);
        EXPECT_LE(overThree, changed / 6);
        EXPECT_GT(changed, 200 * c.scale);
    }
}

// FNV-1a over every pixel of a picture: two pictures with the same hash
// hold, but for a collision, the same bits.
std::uint64_t pictureHash(const juce::Image& image)
{
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    std::uint64_t hash = 14695981039346656037ull;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            for (int b = 0; b < pixels.pixelStride; ++b) {
                hash ^= pixels.getPixelPointer(x, y)[b];
                hash *= 1099511628211ull;
            }
    return hash;
}

// The picture a band or a batch of triangles should give, worked out the
// plain way: every cell of the shapes' grid summed along its whole row and
// every pixel of the grid within the clip blended at its coverage's alpha.
// The fills pass over the cells no edge changed and write runs at once; they
// must land on the very same bits.
struct ReferenceShapes {
    std::vector<std::vector<juce::Point<float>>> polygons;
    std::vector<float> signs;
};

template <typename PixelType>
void referenceFill(const SoftwareTarget& target, ReferenceShapes shapes, juce::Colour colour)
{
    const auto scale = static_cast<float>(target.scale);
    const auto offset = target.offset.toFloat();
    float left = std::numeric_limits<float>::max(), top = left;
    float right = std::numeric_limits<float>::lowest(), bottom = right;
    for (auto& polygon : shapes.polygons)
        for (auto& p : polygon) {
            p = p * scale + offset;
            left = std::min(left, p.x);
            right = std::max(right, p.x);
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
    const auto box =
        juce::Rectangle<float>::leftTopRightBottom(left, top, right, bottom).getSmallestIntegerContainer().expanded(1);
    const int width = box.getWidth(), height = box.getHeight(), stride = width + 2;
    std::vector<float> cells(static_cast<std::size_t>(height * stride), 0.0f);
    for (std::size_t k = 0; k < shapes.polygons.size(); ++k) {
        auto& polygon = shapes.polygons[k];
        for (auto& p : polygon)
            p -= box.getPosition().toFloat();
        for (std::size_t i = 0; i < polygon.size(); ++i)
            coveragescan::addEdgeArea<1>(cells.data(), static_cast<std::size_t>(stride), height,
                                         coveragescan::clampToGrid(polygon[i], width, height),
                                         coveragescan::clampToGrid(polygon[(i + 1) % polygon.size()], width, height),
                                         shapes.signs[k], [](int, int, int) {});
    }
    auto image = target.image;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < height; ++y) {
        float sum = 0.0f;
        for (int x = 0; x < width; ++x) {
            sum += cells[static_cast<std::size_t>(y * stride + x)];
            const juce::Point<int> at(box.getX() + x, box.getY() + y);
            if (!target.clip.containsPoint(at) || !image.getBounds().contains(at))
                continue;
            auto argb = colour.getPixelARGB();
            argb.multiplyAlpha(static_cast<int>(std::min(std::abs(sum), 1.0f) * 255.0f + 0.5f));
            pixelblend::over(*reinterpret_cast<PixelType*>(pixels.getPixelPointer(at.x, at.y)), argb);
        }
    }
}

float twiceSignedArea(const std::vector<juce::Point<float>>& p)
{
    float sum = 0.0f;
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        sum += p[j].x * p[i].y - p[i].x * p[j].y;
    return sum;
}

TEST(BandFill, WritesTheBitsOfEveryPixelBlendedAtItsWholeRowCoverage)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto band = [](juce::Point<float> centre, float radius, float stroke, bool reverseInner) {
        loopgeometry::RingRadii radii;
        for (std::size_t i = 0; i < radii.size(); ++i)
            radii[i] = radius * (1.0f + 0.08f * std::sin(static_cast<float>(i) * 0.23f + radius));
        const auto outline = loopgeometry::miteredRingOutline(centre, radii, stroke);
        ReferenceShapes shapes{
            {{outline.left.begin(), outline.left.end()}, {outline.right.begin(), outline.right.end()}}, {1.0f, -1.0f}};
        if (reverseInner) {
            std::reverse(shapes.polygons[1].begin(), shapes.polygons[1].end());
            shapes.signs[1] = 1.0f;
        }
        return shapes;
    };
    // Note marks round a ring, two of them overlapping.
    ReferenceShapes marks;
    for (const float angle : {0.3f, 1.9f, 2.05f, 4.4f, 5.5f}) {
        const auto c = loopgeometry::headMarkerCorners(
            juce::Point<float>(60.0f, 52.0f) + juce::Point<float>(std::cos(angle), std::sin(angle)) * 37.3f, angle,
            8.1f, angle > 3.0f ? -1.0f : 1.0f);
        marks.polygons.push_back({c.begin(), c.end()});
        marks.signs.push_back(twiceSignedArea(marks.polygons.back()) >= 0.0f ? 1.0f : -1.0f);
    }
    const auto spans = ringClip();
    const struct {
        const char* name;
        ReferenceShapes shapes;
        int scale;
        bool clipped;
        juce::Image::PixelFormat format;
        juce::Colour colour;
        std::uint64_t hash; // of the filled picture, as first recorded
    } cases[] = {
        {"small ring", band({30.5f, 30.5f}, 6.0f, 3.0f, false), 1, false, juce::Image::ARGB, juce::Colours::black,
         0xdde643afecc3adbfull},
        {"ring on whole pixels", band({60.0f, 52.0f}, 24.0f, 3.5f, false), 1, false, juce::Image::ARGB,
         juce::Colour(0xffe0d0c0), 0x1e0d449aa27a69ddull},
        {"large ring, translucent, clipped", band({60.3f, 52.7f}, 44.0f, 3.5f, false), 1, true, juce::Image::ARGB,
         juce::Colour(0x9e203040), 0xf627604237a746a9ull},
        {"ring at scale 2, clipped", band({50.25f, 47.6f}, 31.3f, 3.0f, false), 2, true, juce::Image::ARGB,
         juce::Colours::white, 0xf2963791af5c875bull},
        {"ring into RGB, inner side reversed", band({58.9f, 50.1f}, 40.2f, 3.5f, true), 1, false, juce::Image::RGB,
         juce::Colour(0xc0306090), 0x0d9f23ae1d6baaf7ull},
        {"marks", marks, 1, false, juce::Image::ARGB, juce::Colour(0xb3101010), 0x5cb5e442483791ecull},
        {"marks at scale 2, clipped", marks, 2, true, juce::Image::ARGB, juce::Colours::black, 0x97c148a46976376cull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto paint = [&](const std::function<void(const SoftwareTarget&)>& fill) {
            juce::Image image(c.format, 120 * c.scale, 105 * c.scale, true, juce::SoftwareImageType());
            {
                juce::Graphics g(image);
                g.fillAll(juce::Colour(0xfffbf8cc));
                g.setColour(juce::Colours::black.withAlpha(0.5f));
                for (int x = 0; x < image.getWidth(); x += 9)
                    g.fillRect(x, 0, 4, image.getHeight());
            }
            SoftwareTarget target{image, juce::RectangleList<int>(image.getBounds()), {}, c.scale, {}, {}};
            if (c.clipped) {
                target.clip.clear();
                for (const auto& r : spans)
                    target.clip.add(r * c.scale);
            }
            fill(target);
            return image;
        };
        const auto filled = paint([&](const SoftwareTarget& target) {
            const auto& p = c.shapes.polygons;
            if (p.front().size() == 3) {
                std::vector<juce::Point<float>> corners;
                std::vector<std::size_t> counts;
                for (const auto& t : p) {
                    corners.insert(corners.end(), t.begin(), t.end());
                    counts.push_back(t.size());
                }
                ASSERT_TRUE(fillPolygons(target, corners.data(), counts.data(), counts.size(), c.colour));
            } else {
                ASSERT_TRUE(fillBand(target, p[0].data(), p[1].data(), p[0].size(), c.colour));
            }
        });
        const auto expected = paint([&](const SoftwareTarget& target) {
            if (c.format == juce::Image::ARGB)
                referenceFill<juce::PixelARGB>(target, c.shapes, c.colour);
            else
                referenceFill<juce::PixelRGB>(target, c.shapes, c.colour);
        });
        int differing = 0, changed = 0;
        const auto untouched = paint([](const SoftwareTarget&) {});
        for (int y = 0; y < filled.getHeight(); ++y)
            for (int x = 0; x < filled.getWidth(); ++x) {
                differing += filled.getPixelAt(x, y) != expected.getPixelAt(x, y);
                changed += filled.getPixelAt(x, y) != untouched.getPixelAt(x, y);
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(changed, 60 * c.scale); // the shapes were drawn at all
        // The reference shares the edges' arithmetic: the recorded picture
        // catches a change there that moves a bit.
        EXPECT_EQ(pictureHash(filled), c.hash) << std::hex << pictureHash(filled);
    }
}

// The smile body written over the plain background and over what lies
// beneath it, at both scales and into both formats: the recorded pictures,
// to the bit.
TEST(SmileBodyFill, KeepsTheRecordedPictures)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    loopgeometry::RingRadii ring, blob;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        ring[i] = 38.0f * (1.0f + 0.07f * std::sin(static_cast<float>(i) * 0.19f));
        blob[i] = 39.0f * (1.0f + 0.06f * std::cos(static_cast<float>(i) * 0.27f + 1.0f));
    }
    const juce::Colour loop(0xff90dbf4), background(0xfffbf8cc);
    const SmileBody body{loopgeometry::ringPoints({60.4f, 52.3f}, ring), loopgeometry::ringPoints({62.1f, 50.8f}, blob),
                         loop.withAlpha(0.32f), loop.withAlpha(0.95f), background};
    const juce::Rectangle<int> all(0, 0, 120, 105), left(0, 0, 61, 105);
    const auto right = all.withLeft(61);
    const struct {
        const char* name;
        int scale;
        bool halfOver; // the right half over stripes painted beneath, the left half plain
        juce::Image::PixelFormat format;
        std::uint64_t hash; // of the picture, as first recorded
    } cases[] = {
        {"all plain", 1, false, juce::Image::ARGB, 0x11fa11cfdc019510ull},
        {"half over stripes", 1, true, juce::Image::ARGB, 0x556f35132de331b8ull},
        {"half over stripes at scale 2", 2, true, juce::Image::ARGB, 0x1cdb17611728f872ull},
        {"half over stripes into RGB", 1, true, juce::Image::RGB, 0x8896f173e644be50ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::Image image(c.format, 120 * c.scale, 105 * c.scale, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(static_cast<float>(c.scale)));
            g.fillAll(background);
            if (c.halfOver) {
                g.setColour(juce::Colours::black.withAlpha(0.5f));
                for (int x = right.getX(); x < right.getRight(); x += 9)
                    g.fillRect(x, 0, 4, 105);
            }
        }
        const SoftwareTarget target{image, juce::RectangleList<int>(image.getBounds()), {}, c.scale, {}, {}};
        paintSmileBody(target, juce::RectangleList<int>(c.halfOver ? left : all),
                       c.halfOver ? juce::RectangleList<int>(right) : juce::RectangleList<int>(), body);
        EXPECT_EQ(pictureHash(image), c.hash) << std::hex << pictureHash(image);
    }
}

// A shape with a point that is not a number, infinite or absurdly far (a
// broken length or phase upstream) paints nothing and touches no memory
// outside the image: a NaN made a row index of the lowest int and wrote far
// outside the scan's grid. Each fill is run twice, so a scan left dirty by
// the first would show.
TEST(ShapeFill, PointsNotFiniteLeaveThePixelsAsTheyWere)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    loopgeometry::RingRadii radii;
    radii.fill(30.0f);
    const auto outline = loopgeometry::miteredRingOutline({60.0f, 52.5f}, radii, 3.5f);
    const std::vector<juce::Point<float>> inner(outline.right.begin(), outline.right.end());
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const juce::Point<float> broken[] = {{nan, 40.0f}, {50.0f, nan},   {inf, 40.0f},  {50.0f, -inf},
                                         {nan, nan},   {1e30f, 40.0f}, {50.0f, -3e9f}};
    for (const auto bad : broken) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{57}}) {
            SCOPED_TRACE(juce::String(bad.x) + ", " + juce::String(bad.y) + " at " + juce::String(at));
            juce::Image image(juce::Image::ARGB, 120, 105, true, juce::SoftwareImageType());
            juce::Graphics(image).fillAll(juce::Colours::magenta);
            const auto before = image.createCopy();
            const SoftwareTarget target{image, juce::RectangleList<int>(image.getBounds()), {}, 1, {}, {}};
            std::vector<juce::Point<float>> outer(outline.left.begin(), outline.left.end());
            outer[at] = bad;
            auto ring = loopgeometry::ringPoints({60.0f, 52.5f}, radii);
            ring[at] = bad;
            const SmileBody body{ring, loopgeometry::ringPoints({61.0f, 51.0f}, radii),
                                 juce::Colours::cyan.withAlpha(0.32f), juce::Colours::cyan.withAlpha(0.95f),
                                 juce::Colours::magenta};
            const std::size_t triangle[] = {3};
            const juce::Point<float> corners[] = {{10.0f, 10.0f}, bad, {20.0f, 30.0f}};
            for (int pass = 0; pass < 2; ++pass) {
                EXPECT_TRUE(fillBand(target, outer.data(), inner.data(), outer.size(), juce::Colours::black));
                EXPECT_TRUE(fillPolygons(target, corners, triangle, 1, juce::Colours::black));
                paintSmileBody(target, juce::RectangleList<int>(image.getBounds()), {}, body);
            }
            int differing = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    differing += image.getPixelAt(x, y) != before.getPixelAt(x, y) ? 1 : 0;
            EXPECT_EQ(differing, 0);
        }
    }
    // The scans are left clean: a good ring afterwards paints as it would alone.
    juce::Image after(juce::Image::ARGB, 120, 105, true, juce::SoftwareImageType());
    juce::Image alone(juce::Image::ARGB, 120, 105, true, juce::SoftwareImageType());
    for (auto* image : {&after, &alone}) {
        const SoftwareTarget target{*image, juce::RectangleList<int>(image->getBounds()), {}, 1, {}, {}};
        EXPECT_TRUE(fillBand(target, outline.left.data(), inner.data(), inner.size(), juce::Colours::black));
    }
    EXPECT_EQ(pictureHash(after), pictureHash(alone));
}

// Every alpha of colours with channels at 0, at 255 and between, premultiplied
// both ways JUCE makes them (a colour's pixel, and a pixel's multiplyAlpha),
// over pixels whose channels run through every value: the same bits as
// PixelARGB::blend, one pixel at a time and two at once.
TEST(PixelBlend, OverGivesJucesBlendForEveryPremultipliedColour)
{
    const juce::uint32 colours[] = {0xffffffff, 0xff000000, 0xffcaffbf, 0xff90dbf4, 0xff5f5f5f, 0xfffbf8cc};
    const juce::uint32 patterns[] = {0x01010101, 0x01000000, 0x00010000, 0x00000100, 0x00000001, 0x01ff7f3d};
    int differing = 0;
    for (const auto argb : colours)
        for (int alpha = 0; alpha < 256; ++alpha) {
            const auto a = static_cast<juce::uint8>(alpha);
            auto multiplied = juce::Colour(argb).getPixelARGB();
            multiplied.multiplyAlpha(alpha);
            for (const auto& src : {juce::Colour(argb).withAlpha(a).getPixelARGB(), multiplied})
                for (const auto pattern : patterns)
                    for (juce::uint32 step = 0; step < 256; ++step) {
                        const auto value = (pattern * step) & 0xffffffffu;
                        juce::PixelARGB expected(static_cast<juce::uint8>(value >> 24),
                                                 static_cast<juce::uint8>(value >> 16),
                                                 static_cast<juce::uint8>(value >> 8), static_cast<juce::uint8>(value));
                        auto dst = expected;
                        // Beside it in two at once, a pixel of other channels
                        // under the colour at the other end of the alphas.
                        juce::PixelARGB two[2] = {dst, juce::PixelARGB(static_cast<juce::uint8>(~value >> 24),
                                                                       static_cast<juce::uint8>(~value >> 16),
                                                                       static_cast<juce::uint8>(~value >> 8),
                                                                       static_cast<juce::uint8>(~value))};
                        const auto other = juce::Colour(argb).withAlpha(static_cast<juce::uint8>(255 - alpha));
                        auto otherExpected = two[1];
                        otherExpected.blend(other.getPixelARGB());
                        auto single = dst;
                        expected.blend(src);
                        pixelblend::over(dst, src);
                        pixelblend::over(single, pixelblend::sourceLanesOf(src));
                        pixelblend::overTwo(two, pixelblend::sourceLanesOf(src),
                                            pixelblend::sourceLanesOf(other.getPixelARGB()));
                        for (const auto& blended : {dst, single, two[0]})
                            differing += blended.getNativeARGB() != expected.getNativeARGB() ? 1 : 0;
                        differing += two[1].getNativeARGB() != otherExpected.getNativeARGB() ? 1 : 0;
                    }
        }
    EXPECT_EQ(differing, 0);
}

} // namespace coverage_scan_test
