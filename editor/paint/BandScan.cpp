#include "editor/paint/BandScan.h"

#include "editor/paint/PixelBlend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

void BandScan::begin(int newWidth, int newHeight)
{
    width = std::max(newWidth, 0);
    height = std::max(newHeight, 0);
    // Two spare cells: an edge on the right border adds to the cell beyond it.
    stride = width + 2;
    const auto rowCount = static_cast<std::size_t>(height);
    // Kept clear between scans: each row's read clears what it read.
    const auto cellCount = rowCount * static_cast<std::size_t>(stride);
    if (cells.size() < cellCount)
        cells.resize(cellCount, 0.0f);
    if (rows.size() < rowCount)
        rows.resize(rowCount);
    middle = -1;
}

void BandScan::beginRing(int newWidth, int newHeight, bool apart)
{
    begin(newWidth, newHeight);
    middle = width / 2;
    sidesApart = apart;
    ringPolygons = 0;
}

template <typename Touch>
forcedinline void BandScan::addEdge(juce::Point<float> a, juce::Point<float> b, float sign, Touch& touch)
{
    coveragescan::addEdgeArea<1>(cells.data(), static_cast<std::size_t>(stride), height, a, b, sign, touch);
}

template <typename Touch>
forcedinline void BandScan::addEdges(const juce::Point<float>* points, std::size_t count, float sign, Touch touch)
{
    // Each point clamped once, for the two edges it ends.
    const auto first = coveragescan::clampToGrid(points[0], width, height);
    auto a = first;
    for (std::size_t i = 1; i < count; ++i) {
        const auto b = coveragescan::clampToGrid(points[i], width, height);
        addEdge(a, b, sign, touch);
        a = b;
    }
    addEdge(a, first, sign, touch);
}

void BandScan::addPolygon(const juce::Point<float>* points, std::size_t count, float sign)
{
    if (count < 3)
        return;
    if (middle < 0) {
        addEdges(points, count, sign, [this](int y, int x0, int x1) { touch(y, x0, x1); });
        return;
    }
    // Held apart from the members, which the ranges' stores might otherwise
    // change for all the compiler knows.
    Row* const rowAt = rows.data();
    const int split = middle;
    if (!sidesApart) {
        addEdges(points, count, sign, [rowAt, split](int y, int x0, int x1) {
            auto& row = rowAt[y];
            widen(row.ranges[x0 < split ? 0 : 1], x0, x1);
            row.count = 2;
        });
        return;
    }
    // The first polygon's ranges (the outer side, as a rule) outermost, the
    // next one's between them: a row's are then mostly in order.
    const std::size_t left = ringPolygons == 0 ? 0 : 1, right = 3 - left;
    ++ringPolygons;
    addEdges(points, count, sign, [rowAt, split, left, right](int y, int x0, int x1) {
        auto& row = rowAt[y];
        widen(row.ranges[x0 < split ? left : right], x0, x1);
        row.count = 4;
    });
}

forcedinline void BandScan::widen(Range& range, int x0, int x1)
{
    range.x0 = std::min(range.x0, x0);
    range.x1 = std::max(range.x1, x1);
}

forcedinline void BandScan::touch(int y, int x0, int x1)
{
    auto& row = rows[static_cast<std::size_t>(y)];
    // An edge mostly continues where the row's last one ended.
    for (std::size_t i = row.count; i-- > 0;) {
        auto& r = row.ranges[i];
        if (x0 <= r.x1 && x1 >= r.x0) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
    }
    if (row.count < kRanges) {
        row.ranges[row.count++] = {x0, x1};
        return;
    }
    std::size_t nearest = 0;
    int gap = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < row.count; ++i) {
        const auto& r = row.ranges[i];
        const int g = x0 > r.x1 ? x0 - r.x1 : r.x0 - x1;
        if (g < gap) {
            gap = g;
            nearest = i;
        }
    }
    auto& r = row.ranges[nearest];
    r.x0 = std::min(r.x0, x0);
    r.x1 = std::max(r.x1, x1);
}

void BandScan::skipRow(int y)
{
    readRow(
        y, [](int, int, float) {}, [](int, float) {});
}

namespace band_fill {

// Coverage this small leaves a pixel as it is.
constexpr float kNoCoverage = 0.5f / 255.0f;

struct Scratch {
    BandScan scan;
    std::vector<juce::Point<float>> points; // of all polygons, one after another
    struct Part {
        std::size_t start, count;
        float sign;
    };
    std::vector<Part> parts;
    std::vector<juce::Rectangle<int>> clip; // grid pixels
    std::vector<juce::Rectangle<int>> row;  // the clip's spans on one row, in x order
    std::vector<float> coverage;            // of a row clipped to several spans
    std::vector<ColumnSpan> hidden;         // per row of the grid, the target's hidden columns
    // A colour at each alpha, and the same taken apart for blending. The last
    // few colours are kept: a ring's band, its marks and the rings after it
    // take turns among a handful (in dark and light every ring's one colour).
    struct ColourTable {
        juce::Colour colour;
        bool valid = false;
        std::array<juce::PixelARGB, 256> colourByAlpha;
        std::array<pixelblend::SourceLanes, 256> sourceByAlpha;
    };
    std::array<ColourTable, 4> tables;
    std::size_t nextTable = 0;          // the one a new colour replaces
    const ColourTable* table = nullptr; // the present fill's
};

Scratch& scratch()
{
    thread_local Scratch s;
    return s;
}

// (Truncated straight to the index's width: the same value, without a
// widening step.)
forcedinline std::size_t alphaOf(float coverage)
{
    return static_cast<std::size_t>(static_cast<std::int64_t>(coverage * 255.0f + 0.5f));
}

// The table's colour at alpha over pixel.
forcedinline void blendAt(const Scratch::ColourTable& table, juce::PixelARGB& pixel, std::size_t alpha)
{
    pixelblend::over(pixel, table.sourceByAlpha[alpha]);
}
forcedinline void blendAt(const Scratch::ColourTable& table, juce::PixelRGB& pixel, std::size_t alpha)
{
    pixelblend::over(pixel, table.colourByAlpha[alpha]);
}

// The same at two pixels side by side.
forcedinline void blendTwoAt(const Scratch::ColourTable& table, juce::PixelARGB* pixels, std::size_t first,
                             std::size_t second)
{
    pixelblend::overTwo(pixels, table.sourceByAlpha[first], table.sourceByAlpha[second]);
}
forcedinline void blendTwoAt(const Scratch::ColourTable& table, juce::PixelRGB* pixels, std::size_t first,
                             std::size_t second)
{
    blendAt(table, pixels[0], first);
    blendAt(table, pixels[1], second);
}

// The table of colour: a kept one, or made in place of the oldest.
const Scratch::ColourTable& tableOf(Scratch& s, juce::Colour colour)
{
    for (const auto& table : s.tables)
        if (table.valid && table.colour == colour)
            return table;
    auto& table = s.tables[s.nextTable];
    s.nextTable = (s.nextTable + 1) % s.tables.size();
    const auto pixel = colour.getPixelARGB();
    for (std::size_t alpha = 0; alpha < table.colourByAlpha.size(); ++alpha) {
        table.colourByAlpha[alpha] = pixel;
        table.colourByAlpha[alpha].multiplyAlpha(static_cast<int>(alpha));
        table.sourceByAlpha[alpha] = pixelblend::sourceLanesOf(table.colourByAlpha[alpha]);
    }
    table.colour = colour;
    table.valid = true;
    return table;
}

// Reads row y of the scan into the pixels of line (pixel x of the grid at
// line[x]), within the columns [from, to) of the grid only. Every pixel is
// blended: at alpha 0 that leaves it as it is and at 255 sets it, exactly,
// and no branch on the coverage is mispredicted along the edges.
template <typename PixelType>
forcedinline void writeRow(Scratch& s, int y, PixelType* line, int from, int to)
{
    const auto& table = *s.table;
    s.scan.readRow(
        y, from, to,
        [&](int x0, int x1, float coverage) {
            if (coverage <= kNoCoverage)
                return; // mostly the ring's empty middle
            const auto alpha = alphaOf(coverage);
            const auto colour = table.colourByAlpha[alpha];
            // An opaque colour blended sets the pixel, to the bit.
            if (colour.getAlpha() == 255) {
                for (int x = x0; x < x1; ++x)
                    line[x].set(colour);
                return;
            }
            for (int x = x0; x < x1; ++x)
                blendAt(table, line[x], alpha);
        },
        [&](int x, float coverage) { blendAt(table, line[x], alphaOf(coverage)); },
        [&](int x, float first, float second) { blendTwoAt(table, line + x, alphaOf(first), alphaOf(second)); });
}

template <typename PixelType>
void writeRows(Scratch& s, const juce::Image::BitmapData& pixels, juce::Point<int> pixelsOrigin)
{
    // The clip's spans change only where one of its rectangles starts or
    // ends: they are gathered there, not at every row.
    int spansEnd = 0; // s.row holds the spans of the rows above this one
    // Where s.row holds one span (as mostly), its columns.
    std::size_t spanCount = 0;
    int spanFrom = 0, spanTo = 0;
    const int height = s.scan.getHeight();
    for (int y = 0; y < height; ++y) {
        if (s.scan.isRowEmpty(y))
            continue;
        if (y >= spansEnd) {
            s.row.clear();
            spansEnd = height;
            for (const auto& r : s.clip) {
                if (r.getY() > y) {
                    spansEnd = std::min(spansEnd, r.getY());
                } else if (r.getBottom() > y) {
                    s.row.push_back(r);
                    spansEnd = std::min(spansEnd, r.getBottom());
                }
            }
            spanCount = s.row.size();
            if (spanCount == 1) {
                spanFrom = s.row.front().getX();
                spanTo = s.row.front().getRight();
            }
        }
        if (spanCount == 0) {
            s.scan.skipRow(y);
            continue;
        }
        // The grid's pixel x at line[x].
        auto* line = reinterpret_cast<PixelType*>(pixels.getLinePointer(y - pixelsOrigin.y)) - pixelsOrigin.x;
        if (spanCount == 1) {
            writeRow(s, y, line, spanFrom, spanTo);
            continue;
        }
        // Clipped to several spans: the row is read once, each span written
        // from a copy of its cells.
        const int first = std::min_element(s.row.begin(), s.row.end(), [](const auto& a, const auto& b) {
                              return a.getX() < b.getX();
                          })->getX();
        const int last = std::max_element(s.row.begin(), s.row.end(), [](const auto& a, const auto& b) {
                             return a.getRight() < b.getRight();
                         })->getRight();
        s.coverage.assign(static_cast<std::size_t>(last - first), 0.0f);
        s.scan.readRow(
            y,
            [&](int x0, int x1, float coverage) {
                for (int x = std::max(x0, first), end = std::min(x1, last); x < end; ++x)
                    s.coverage[static_cast<std::size_t>(x - first)] = coverage;
            },
            [&](int x, float coverage) {
                if (x >= first && x < last)
                    s.coverage[static_cast<std::size_t>(x - first)] = coverage;
            });
        for (const auto& r : s.row)
            for (int x = r.getX(); x < r.getRight(); ++x) {
                const float coverage = s.coverage[static_cast<std::size_t>(x - first)];
                if (coverage > kNoCoverage)
                    blendAt(*s.table, line[x], alphaOf(coverage));
            }
    }
}

// Whether every pixel the polygons held in s.parts (s.points in target's
// pixels, within box) touch lies in target's hidden columns: each side's
// columns end to end on every row it touches are looked for there, until
// one is not.
bool hiddenWhole(Scratch& s, const SoftwareTarget& target, juce::Rectangle<int> box)
{
    using coveragescan::ceilOf;
    using coveragescan::floorOf;
    // Each row's hidden columns once asked for (most rings show at their
    // first sides).
    constexpr ColumnSpan kUnasked{1, 0};
    s.hidden.assign(static_cast<std::size_t>(box.getHeight()), kUnasked);
    for (const auto& part : s.parts)
        for (std::size_t i = 0; i < part.count; ++i) {
            const auto a = s.points[part.start + i], b = s.points[part.start + (i + 1) % part.count];
            const int x0 = floorOf(std::min(a.x, b.x)), x1 = floorOf(std::max(a.x, b.x)) + 1;
            const int from = std::max(box.getY(), ceilOf(std::min(a.y, b.y)) - 1);
            const int to = std::min(box.getBottom(), floorOf(std::max(a.y, b.y)) + 1);
            for (int y = from; y < to; ++y) {
                auto& covered = s.hidden[static_cast<std::size_t>(y - box.getY())];
                if (covered == kUnasked)
                    covered = target.hiddenColumns(y);
                if (covered.first > x0 || covered.second < x1)
                    return false;
            }
        }
    return true;
}

// A ring's band wider than this many pixels keeps its two sides' ranges
// apart (see BandScan::beginRing).
constexpr float kSidesApartWidth = 4.0f;

// The polygons held in s.parts (s.points in g's coordinates), scanned
// together (as a ring's band round the middle of their bounds, ringWidth
// wide in g's coordinates, where that is given) and blended in colour into
// target's pixels.
bool fillParts(Scratch& s, const SoftwareTarget& target, juce::Colour colour, std::optional<float> ringWidth)
{
    const auto format = target.image.getFormat();
    if (format != juce::Image::ARGB && format != juce::Image::RGB)
        return false;
    // Pixels are addressed as arrays of their type.
    const auto pixelSize = format == juce::Image::ARGB ? sizeof(juce::PixelARGB) : sizeof(juce::PixelRGB);
    if (juce::Image::BitmapData(target.image, 0, 0, 1, 1).pixelStride != static_cast<int>(pixelSize))
        return false;
    if (s.points.empty() || colour.isTransparent())
        return true;
    // All of it covered by what is painted over it (the disc is convex).
    if (std::all_of(s.points.begin(), s.points.end(),
                    [&](juce::Point<float> p) { return target.hidden.holds(p, 1.0f); }))
        return true;

    const auto scale = static_cast<float>(target.scale);
    const auto offset = target.offset.toFloat();
    float left = std::numeric_limits<float>::max(), top = left;
    float right = std::numeric_limits<float>::lowest(), bottom = right;
    for (auto& p : s.points) {
        p = p * scale + offset;
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    if (!coveragescan::allFinite(s.points.data(), s.points.size())
        || !coveragescan::fitsAGrid(left, top, right, bottom))
        return true;
    // The grid: the shapes' device pixels, a pixel to spare each side.
    const auto box =
        juce::Rectangle<float>::leftTopRightBottom(left, top, right, bottom).getSmallestIntegerContainer().expanded(1);
    // All of it covered, row by row, by what is painted over it.
    if (target.hiddenRows.count > 0 && hiddenWhole(s, target, box))
        return true;
    s.clip.clear();
    juce::Rectangle<int> regionBounds;
    for (const auto& r : target.clip) {
        const auto part = r.getIntersection(box);
        if (part.isEmpty())
            continue;
        regionBounds = regionBounds.isEmpty() ? part : regionBounds.getUnion(part);
        s.clip.push_back(part - box.getPosition());
    }
    if (s.clip.empty())
        return true;

    if (ringWidth)
        s.scan.beginRing(box.getWidth(), box.getHeight(), *ringWidth * scale > kSidesApartWidth);
    else
        s.scan.begin(box.getWidth(), box.getHeight());
    const auto origin = box.getPosition().toFloat();
    for (auto& p : s.points)
        p -= origin;
    for (const auto& part : s.parts)
        s.scan.addPolygon(s.points.data() + part.start, part.count, part.sign);

    s.table = &tableOf(s, colour);

    auto image = target.image;
    const juce::Image::BitmapData pixels(image, regionBounds.getX(), regionBounds.getY(), regionBounds.getWidth(),
                                         regionBounds.getHeight(), juce::Image::BitmapData::readWrite);
    const auto pixelsOrigin = regionBounds.getPosition() - box.getPosition();
    if (format == juce::Image::ARGB)
        writeRows<juce::PixelARGB>(s, pixels, pixelsOrigin);
    else
        writeRows<juce::PixelRGB>(s, pixels, pixelsOrigin);
    return true;
}

// Twice the signed area of count points from p.
float twiceArea(const juce::Point<float>* p, std::size_t count)
{
    float sum = 0.0f;
    for (std::size_t i = 0, j = count - 1; i < count; j = i++)
        sum += p[j].x * p[i].y - p[i].x * p[j].y;
    return sum;
}

} // namespace band_fill

bool fillBand(const SoftwareTarget& target, const juce::Point<float>* outer, const juce::Point<float>* inner,
              std::size_t count, juce::Colour colour)
{
    auto& s = band_fill::scratch();
    s.points.clear();
    s.parts.clear();
    float ringWidth = 0.0f;
    if (count >= 3) {
        s.points.insert(s.points.end(), outer, outer + count);
        s.points.insert(s.points.end(), inner, inner + count);
        // The inner polygon cuts out what the outer one covers, whichever
        // way round each runs.
        const float outerTwice = band_fill::twiceArea(outer, count), innerTwice = band_fill::twiceArea(inner, count);
        const bool sameWayRound = (outerTwice >= 0.0f) == (innerTwice >= 0.0f);
        s.parts.push_back({0, count, 1.0f});
        s.parts.push_back({count, count, sameWayRound ? -1.0f : 1.0f});
        // The band's mean width: the polygons' areas apart over their mean
        // perimeter, taken as a circle's of the same area (exact for two
        // circles about one centre; any other shape comes out wider).
        const float outerArea = 0.5f * std::abs(outerTwice), innerArea = 0.5f * std::abs(innerTwice);
        const float perimeters = std::sqrt(juce::MathConstants<float>::pi * outerArea)
                                 + std::sqrt(juce::MathConstants<float>::pi * innerArea);
        ringWidth = perimeters > 0.0f ? std::abs(outerArea - innerArea) / perimeters : 0.0f;
    }
    return band_fill::fillParts(s, target, colour, ringWidth);
}

bool fillPolygons(const SoftwareTarget& target, const juce::Point<float>* points, const std::size_t* counts,
                  std::size_t polygonCount, juce::Colour colour)
{
    auto& s = band_fill::scratch();
    s.points.clear();
    s.parts.clear();
    for (std::size_t i = 0; i < polygonCount; ++i) {
        const auto* p = points;
        points += counts[i];
        if (counts[i] < 3)
            continue;
        // Each counted positively: where two overlap, they cover their union.
        s.parts.push_back({s.points.size(), counts[i], band_fill::twiceArea(p, counts[i]) >= 0.0f ? 1.0f : -1.0f});
        s.points.insert(s.points.end(), p, p + counts[i]);
    }
    return band_fill::fillParts(s, target, colour, std::nullopt);
}
