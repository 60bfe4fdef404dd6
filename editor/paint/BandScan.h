#pragma once
// Scan conversion and fill of a thin closed band (the region between two
// closed polygons, one inside the other, such as a stroked ring's outline)
// straight into pixels the painting owns (SoftwareTarget).
//
// A band a few pixels wide touches only a few cells on each side of every
// row it crosses. CoverageScan reads a row through a bit per cell of the
// shape's whole bounds; here each row keeps the few column ranges its edges
// changed instead, and reading a row visits those ranges and the constant
// runs between them, nothing of the empty middle. The coverage is the same
// exact area per pixel (coveragescan::addEdgeArea). Small shapes scattered
// over a large box (a ring's head marks) gain the same way: rows no edge
// touched are passed over at once.
//
// Not thread-safe: one scan per thread at a time (fillBand keeps one per
// thread).

#include "editor/paint/CoverageScan.h"
#include "editor/paint/SoftwareTarget.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

class BandScan {
public:
    // Starts an empty grid of width x height pixels.
    void begin(int width, int height);
    // The same for a ring's band round the grid's middle column: a row then
    // keeps its ranges by the side of that column they start on, so touching
    // a row searches nothing. Both outlines share one range a side (the band
    // between them read pixel by pixel, which costs less than a range of its
    // own where the band is a few pixels wide), or with sidesApart each
    // polygon keeps one range a side. Any shape is still read exactly; one
    // that a row crosses twice within one range only reads the cells between
    // as well.
    void beginRing(int width, int height, bool sidesApart);

    // Adds a closed polygon (the last point joins the first), its points
    // within [0, width] x [0, height]. The band is the polygons' winding
    // sum: the same polygon added with sign -1 cuts out what +1 added.
    void addPolygon(const juce::Point<float>* points, std::size_t count, float sign);

    int getWidth() const { return width; }
    int getHeight() const { return height; }

    // Reads row y in increasing x, as CoverageScan::readRow does with one
    // layer: run(x0, x1, coverage) for the pixels between two changes of
    // coverage, pixel(x, coverage) for each pixel an edge crosses. Every row
    // must be read or skipped once before the next begin.
    template <typename Run, typename Pixel>
    void readRow(int y, Run&& run, Pixel&& pixel)
    {
        readRow(y, 0, width, run, pixel);
    }
    // The same, reporting only the pixels in columns [lo, hi) (within the grid).
    template <typename Run, typename Pixel>
    void readRow(int y, int lo, int hi, Run&& run, Pixel&& pixel)
    {
        readRow(y, lo, hi, run, pixel, [&pixel](int x, float first, float second) {
            pixel(x, first);
            pixel(x + 1, second);
        });
    }
    // The same, reporting two pixels an edge crosses side by side at once
    // where it can, pixels(x, coverage of x, coverage of x + 1): a caller
    // that blends them together does so in one go.
    template <typename Run, typename Pixel, typename Pixels>
    void readRow(int y, int lo, int hi, Run&& run, Pixel&& pixel, Pixels&& pixels);
    void skipRow(int y);
    // True if no edge changed row y (reading it would report nothing).
    bool isRowEmpty(int y) const { return rows[static_cast<std::size_t>(y)].count == 0; }

private:
    // A row keeps this many column ranges; an edge beyond them widens the
    // nearest one (reading it then also visits cells nobody changed).
    static constexpr std::size_t kRanges = 6;
    struct Range {
        int x0, x1;
    };
    // Beyond a row's count its ranges hold this, which widens to whatever
    // touches it and reads as nothing.
    static constexpr Range kNoRange{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    struct Row {
        Row() { ranges.fill(kNoRange); }
        std::array<Range, kRanges> ranges;
        std::size_t count = 0;
    };

    // a and b clampToGrid.
    template <typename Touch>
    void addEdge(juce::Point<float> a, juce::Point<float> b, float sign, Touch& touch);
    template <typename Touch>
    void addEdges(const juce::Point<float>* points, std::size_t count, float sign, Touch touch);
    void touch(int y, int x0, int x1);
    static void widen(Range& range, int x0, int x1);

    int width = 0, height = 0, stride = 0;
    int middle = -1; // beginRing's column, or -1
    bool sidesApart = false;
    std::size_t ringPolygons = 0; // added since beginRing
    std::vector<float> cells;     // zero except where edges changed them since the row was read
    std::vector<Row> rows;
};

// Inlined into each caller, with its run and pixel: a ring's row is a few
// pixels each side, and a call's saves and restores cost as much as one or
// two of them.
template <typename Run, typename Pixel, typename Pixels>
forcedinline void BandScan::readRow(int y, int lo, int hi, Run&& run, Pixel&& pixel, Pixels&& pixels)
{
    auto& row = rows[static_cast<std::size_t>(y)];
    auto& ranges = row.ranges;
    const std::size_t count = row.count;
    row.count = 0;
    // Ranges read in order of their starts; kNoRange ones, wherever they
    // stand, read as nothing.
    int rangesStart = std::numeric_limits<int>::max(), rangesEnd = 0;
    if (middle >= 0) {
        // A ring's: those left of the middle come before those right of it,
        // and each side's two, if kept apart, are mostly in order already.
        if (count == 4)
            for (std::size_t i = 0; i < count; i += 2)
                if (ranges[i + 1].x0 < ranges[i].x0)
                    std::swap(ranges[i], ranges[i + 1]);
        for (std::size_t i = 0; i < count; ++i) {
            rangesStart = std::min(rangesStart, ranges[i].x0);
            rangesEnd = std::max(rangesEnd, ranges[i].x1);
        }
    } else {
        // Few ranges, mostly in order already.
        for (std::size_t i = 0; i < count; ++i) {
            rangesEnd = std::max(rangesEnd, ranges[i].x1);
            for (std::size_t j = i; j > 0 && ranges[j].x0 < ranges[j - 1].x0; --j)
                std::swap(ranges[j], ranges[j - 1]);
        }
        rangesStart = ranges[0].x0;
    }
    float* rowCells = cells.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    float sum = 0.0f;
    int end = 0; // just past the last cell read
    // The last cell of a range lies right of every edge that changed the
    // range: its coverage is already that of the run after it, so it is
    // reported with the run, unless another range follows at once.
    bool lastHeld = false;
    const auto coverage = [&sum] { return std::min(std::abs(sum), 1.0f); };
    // Cells outside [lo, hi) (and the spare ones beyond the grid) are only
    // summed and cleared.
    const auto sumOnly = [&](int from, int to) {
        for (int x = from; x < to; ++x) {
            sum += rowCells[x];
            rowCells[x] = 0.0f;
        }
    };
    // Mostly every cell the row's ranges hold lies within [lo, hi): the
    // reads then skip the clipping (inside is std::true_type).
    const auto readRanges = [&](auto inside) {
        const auto runTo = [&](int to) {
            if constexpr (decltype(inside)::value) {
                run(end - 1, to, coverage());
            } else {
                const int runFrom = std::max(end - 1, lo), runEnd = std::min(to, hi);
                if (runFrom < runEnd)
                    run(runFrom, runEnd, coverage());
            }
        };
        for (std::size_t i = 0; i < count; ++i) {
            const int from = std::max(ranges[i].x0, end);
            const int to = ranges[i].x1;
            ranges[i] = kNoRange;
            if (from >= to)
                continue;
            if (lastHeld) {
                if (from > end)
                    runTo(from);
                else if (decltype(inside)::value || (end - 1 >= lo && end - 1 < hi))
                    pixel(end - 1, coverage());
            }
            const int held = to - 1;
            int inFrom = from, inTo = held;
            if constexpr (!decltype(inside)::value) {
                inFrom = juce::jlimit(from, held, lo);
                inTo = juce::jlimit(inFrom, held, hi);
                sumOnly(from, inFrom);
            }
            // In pairs, and the odd one out, if any, last: taken from inTo,
            // it needs nothing of where the pairs ended.
            for (int x = inFrom; x < inTo - 1; x += 2) {
                sum += rowCells[x];
                rowCells[x] = 0.0f;
                const float first = coverage();
                sum += rowCells[x + 1];
                rowCells[x + 1] = 0.0f;
                pixels(x, first, coverage());
            }
            if ((inTo - inFrom) % 2 != 0) {
                const int x = inTo - 1;
                sum += rowCells[x];
                rowCells[x] = 0.0f;
                pixel(x, coverage());
            }
            if constexpr (!decltype(inside)::value)
                sumOnly(inTo, held);
            sum += rowCells[held];
            rowCells[held] = 0.0f;
            end = to;
            lastHeld = true;
        }
        if (lastHeld)
            runTo(end);
    };
    if (count > 0 && rangesStart >= lo && rangesEnd <= hi)
        readRanges(std::true_type{});
    else
        readRanges(std::false_type{});
}

// Fills the band between two closed polygons of count points each (g's
// coordinates, one inside the other, either running either way round) with
// colour, blending straight into target's pixels within its clip. Returns
// false, having painted nothing, where the image's pixel format is not one
// it writes; the caller then fills the band through g.
bool fillBand(const SoftwareTarget& target, const juce::Point<float>* outer, const juce::Point<float>* inner,
              std::size_t count, juce::Colour colour);

// Fills closed polygons given one after another (counts[i] points for the
// i-th; g's coordinates; where two overlap, their union) with colour as
// fillBand fills a band, with the same fallback. The head marks: triangles
// and the dots' flattened ellipses.
bool fillPolygons(const SoftwareTarget& target, const juce::Point<float>* points, const std::size_t* counts,
                  std::size_t polygonCount, juce::Colour colour);
using Triangle = std::array<juce::Point<float>, 3>;
