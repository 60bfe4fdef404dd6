#pragma once
// Scan conversion of closed polygons into exact per-pixel area coverage, for
// shapes painted many times a frame where a general path fill costs too much.
//
// JUCE fills a path by building an edge table sampled at 256 sub-rows per
// pixel row (a shallow edge adds a point per sub-step), sorting each row and
// then blending every covered pixel. Here each polygon edge adds the exact
// area it covers to the cells it crosses (signed by its direction, so a
// polygon's winding sums to its coverage along a row), and a row is read by
// running sums: the cells an edge touched hold the changes, everything
// between them has the coverage of the last change. A caller thus gets
// constant runs it can fill at once and the few edge pixels one by one.
//
// Two layers are kept at once (a shape and another drawn over it) so that a
// pixel's final colour is worked out in one pass.
//
// Coordinates are grid pixels, (0, 0) the top-left corner of the grid; pixel
// (x, y) covers [x, x + 1) x [y, y + 1). Polygons must lie inside the grid.
// Not thread-safe: one scan per thread at a time.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace coveragescan {

// The ceiling and the floor of a value well within int's range, without the
// library calls std::ceil and std::floor make here (truncation goes toward
// zero: the ceiling of a negative value, the floor of a positive one).
inline int ceilOf(float value)
{
    const int whole = static_cast<int>(value);
    return static_cast<float>(whole) < value ? whole + 1 : whole;
}
inline int floorOf(float value)
{
    const int whole = static_cast<int>(value);
    return static_cast<float>(whole) > value ? whole - 1 : whole;
}

// Adds the part of an edge within one row y (cells at row): dy high (d is
// dy times the edge's direction), from x to next.
template <std::size_t CellFloats, typename Touch>
forcedinline void addEdgeRow(float* row, int y, float x, float next, float d, Touch& touch)
{
    const auto at = [row](int cellX) -> float& { return row[static_cast<std::size_t>(cellX) * CellFloats]; };
    const float left = std::min(x, next), right = std::max(x, next);
    const int x0 = static_cast<int>(left);
    const float leftFloor = static_cast<float>(x0);
    // A cell receives the change of coverage it brings: the part of the
    // row's area right of the edge that falls in the cell; what the
    // edge's last cell leaves over goes to the cell after it. Mostly
    // the edge stays within one cell (its right end at most one past
    // the left end's cell).
    if (right <= leftFloor + 1.0f) {
        const float middle = 0.5f * (x + next) - leftFloor;
        at(x0) += d - d * middle;
        at(x0 + 1) += d * middle;
        touch(y, x0, x0 + 2);
    } else {
        const int x1 = ceilOf(right);
        const float s = 1.0f / (right - left);
        const float leftFraction = left - leftFloor;
        const float firstArea = 0.5f * s * (1.0f - leftFraction) * (1.0f - leftFraction);
        const float rightFraction = right - static_cast<float>(x1) + 1.0f;
        const float lastArea = 0.5f * s * rightFraction * rightFraction;
        at(x0) += d * firstArea;
        if (x1 == x0 + 2) {
            at(x0 + 1) += d * (1.0f - firstArea - lastArea);
        } else {
            const float secondArea = s * (1.5f - leftFraction);
            at(x0 + 1) += d * (secondArea - firstArea);
            for (int c = x0 + 2; c < x1 - 1; ++c)
                at(c) += d * s;
            const float beforeLast = secondArea + static_cast<float>(x1 - x0 - 3) * s;
            at(x1 - 1) += d * (1.0f - beforeLast - lastArea);
        }
        at(x1) += d * lastArea;
        touch(y, x0, x1 + 1);
    }
}

// Whether every point is finite. Bounds taken with std::min and std::max pass
// over a NaN, which would then index a row far outside the grid.
inline bool allFinite(const juce::Point<float>* points, std::size_t count)
{
    // A point not finite makes the sum so.
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        sum += points[i].x + points[i].y;
    return std::isfinite(sum);
}

// The smallest box holding count points (at least one), as left, top,
// right and bottom.
struct Bounds {
    float left, top, right, bottom;
};
inline Bounds boundsOf(const juce::Point<float>* points, std::size_t count)
{
    Bounds b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (std::size_t i = 1; i < count; ++i) {
        b.left = std::min(b.left, points[i].x);
        b.right = std::max(b.right, points[i].x);
        b.top = std::min(b.top, points[i].y);
        b.bottom = std::max(b.bottom, points[i].y);
    }
    return b;
}

// Whether shapes within these bounds (grid pixels) fit a grid: a ring and
// its marks span a few thousand pixels at most, where a point gone far astray
// would ask for gigabytes of cells and an infinite or NaN one for a grid no
// int can place. False for any bound not finite.
inline bool fitsAGrid(float left, float top, float right, float bottom)
{
    constexpr float kFarthest = 1.0e8f; // corners well within int
    constexpr float kLargest = 16384.0f;
    return left > -kFarthest && top > -kFarthest && right < kFarthest && bottom < kFarthest && right - left <= kLargest
           && bottom - top <= kLargest;
}

// A polygon's point clamped into a grid of width x height pixels: a point a
// rounding error outside would write beyond the rows and columns it owns.
inline juce::Point<float> clampToGrid(juce::Point<float> p, int width, int height)
{
    return {juce::jlimit(0.0f, static_cast<float>(width), p.x), juce::jlimit(0.0f, static_cast<float>(height), p.y)};
}

// Every row of a grid, for addEdgeArea.
struct EveryRow {
    static constexpr bool wanted(int) { return true; }
};

// Adds the edge a -> b of a closed polygon (times sign, both ends
// clampToGrid) to a grid of changes of coverage: cells[y * rowFloats + x *
// CellFloats] is the change cell (x, y) brings to a row's running sum; each
// row has width + 2 cells (an edge on the right border adds to the cell
// beyond it). touch(y, x0, x1) is told of the cells [x0, x1) of row y the
// edge changed. Rows that rows.wanted(y) turns down are left as they are;
// the others get the same bits as with every row.
template <std::size_t CellFloats, typename Touch, typename Rows = EveryRow>
forcedinline void addEdgeArea(float* cells, std::size_t rowFloats, int height, juce::Point<float> a,
                              juce::Point<float> b, float sign, Touch&& touch, const Rows& rows = {})
{
    if (a.y == b.y)
        return; // a horizontal edge covers nothing of any row
    float direction = sign;
    if (a.y > b.y) {
        std::swap(a, b);
        direction = -sign;
    }
    const float dxdy = (b.x - a.x) / (b.y - a.y);
    // Coordinates are not negative here: truncation is floor.
    const int firstRow = static_cast<int>(a.y);
    const int endRow = std::min(height, ceilOf(b.y));
    float* row = cells + static_cast<std::size_t>(firstRow) * rowFloats;
    if (endRow - firstRow == 1) {
        if (rows.wanted(firstRow))
            addEdgeRow<CellFloats>(row, firstRow, a.x, b.x, (b.y - a.y) * direction, touch);
        return;
    }
    // The first row from a down to its bottom, the rows between whole (dy
    // exactly 1, so x + dxdy * dy is x + dxdy and dy * direction is
    // direction, to the bit), the last from its top to b.
    const float firstDy = static_cast<float>(firstRow + 1) - a.y;
    float x = a.x + dxdy * firstDy;
    if (rows.wanted(firstRow))
        addEdgeRow<CellFloats>(row, firstRow, a.x, x, firstDy * direction, touch);
    const int lastRow = endRow - 1;
    for (int y = firstRow + 1; y < lastRow; ++y) {
        row += rowFloats;
        const float next = x + dxdy;
        if (rows.wanted(y))
            addEdgeRow<CellFloats>(row, y, x, next, direction, touch);
        x = next;
    }
    row += rowFloats;
    if (rows.wanted(lastRow))
        addEdgeRow<CellFloats>(row, lastRow, x, b.x, (b.y - static_cast<float>(lastRow)) * direction, touch);
}

} // namespace coveragescan

class CoverageScan {
public:
    static constexpr int kLayers = 2;

    // Starts an empty grid of width x height pixels.
    void begin(int width, int height);

    // Adds a closed polygon (the last point joins the first) to a layer. Its
    // points must lie within [0, width] x [0, height].
    void addPolygon(int layer, const juce::Point<float>* points, std::size_t count);
    // Rows the polygons added from now on leave out (skipped[y] not 0; none
    // for nullptr, as after begin): such a row reads as if those polygons
    // did not reach it. skipped must outlive the additions.
    void skipRows(const std::uint8_t* skipped) { rowsSkipped = skipped; }

    int getWidth() const { return width; }
    int getHeight() const { return height; }

    // Reads row y in increasing x: run(x0, x1, coverage) for the pixels
    // between two changes of coverage, pixel(x, coverage) for each pixel an
    // edge crosses; coverage is a float[kLayers] in 0..1 (non-zero winding).
    // Pixels left and right of all changes are uncovered and not reported;
    // all reported pixels lie within the grid.
    // Every row must be read (or skipped with skipRow) once before the next
    // begin: reading clears the row's cells for the next scan.
    template <typename Run, typename Pixel>
    void readRow(int y, Run&& run, Pixel&& pixel);
    void skipRow(int y);

private:
    // a and b clampToGrid.
    void addEdge(int layer, juce::Point<float> a, juce::Point<float> b);
    void touch(int y, int x0, int x1);
    float* cell(int x, int y)
    {
        return cells.data()
               + (static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x))
                     * kLayers;
    }
    std::uint64_t* rowMarks(int y)
    {
        return marks.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(words);
    }

    int width = 0, height = 0, stride = 0, words = 0;
    const std::uint8_t* rowsSkipped = nullptr;
    // Each cell's change of coverage per layer, side by side; zero except
    // where an edge has added to them since the row was last read.
    std::vector<float> cells;
    // A bit per cell an edge changed, and per row the first and last word
    // holding such bits (first > last: none).
    std::vector<std::uint64_t> marks;
    std::vector<int> firstWord, lastWord;
};

template <typename Run, typename Pixel>
void CoverageScan::readRow(int y, Run&& run, Pixel&& pixel)
{
    const auto row = static_cast<std::size_t>(y);
    std::uint64_t* mark = rowMarks(y);
    float* rowCells = cell(0, y);
    float sum[kLayers] = {};
    float coverage[kLayers] = {};
    int end = -1; // just past the last cell read
    for (int w = firstWord[row]; w <= lastWord[row]; ++w) {
        auto bits = mark[w];
        mark[w] = 0;
        while (bits != 0) {
            const int x = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            if (end >= 0 && x > end && end < width)
                run(end, std::min(x, width), static_cast<const float*>(coverage));
            float* c = rowCells + x * kLayers;
            for (int l = 0; l < kLayers; ++l) {
                sum[l] += c[l];
                c[l] = 0.0f;
                coverage[l] = std::min(std::abs(sum[l]), 1.0f);
            }
            if (x < width) // the spare cells beyond the grid are only cleared
                pixel(x, static_cast<const float*>(coverage));
            end = x + 1;
        }
    }
    firstWord[row] = words;
    lastWord[row] = -1;
}
