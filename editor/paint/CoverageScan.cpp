#include "editor/paint/CoverageScan.h"

#include <algorithm>
#include <cmath>

namespace {

// The ceiling of a value that is not negative.
int ceilOf(float value)
{
    const int whole = static_cast<int>(value);
    return static_cast<float>(whole) < value ? whole + 1 : whole;
}

} // namespace

void CoverageScan::begin(int newWidth, int newHeight)
{
    width = std::max(newWidth, 0);
    height = std::max(newHeight, 0);
    // Two spare cells: an edge on the right border adds to the cell beyond it.
    stride = width + 2;
    words = (stride + 63) / 64;
    const auto rows = static_cast<std::size_t>(height);
    // Kept clear between scans: each row's read clears what it read.
    const auto cellCount = rows * static_cast<std::size_t>(stride) * kLayers;
    if (cells.size() < cellCount)
        cells.resize(cellCount, 0.0f);
    if (marks.size() < rows * static_cast<std::size_t>(words))
        marks.resize(rows * static_cast<std::size_t>(words), 0);
    firstWord.assign(rows, words);
    lastWord.assign(rows, -1);
}

forcedinline void CoverageScan::touch(int y, int x0, int x1)
{
    std::uint64_t* mark = rowMarks(y);
    const int first = x0 >> 6, last = (x1 - 1) >> 6;
    if (first == last) {
        // Mostly two or three cells, within one word.
        const int count = x1 - x0;
        mark[first] |= (count >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << count) - 1)) << (x0 & 63);
    } else {
        for (int x = x0; x < x1; ++x)
            mark[x >> 6] |= std::uint64_t{1} << (x & 63);
    }
}

void CoverageScan::addPolygon(int layer, const juce::Point<float>* points, std::size_t count)
{
    if (count < 3 || layer < 0 || layer >= kLayers)
        return;
    // The words a row's read looks through: those of the polygon's bounds
    // (in whole cells, with the cell after the right edge).
    float left = points[0].x, right = left, top = points[0].y, bottom = top;
    for (std::size_t i = 0; i < count; ++i) {
        left = std::min(left, points[i].x);
        right = std::max(right, points[i].x);
        top = std::min(top, points[i].y);
        bottom = std::max(bottom, points[i].y);
    }
    const int firstCell = static_cast<int>(juce::jlimit(0.0f, static_cast<float>(width), left));
    const int lastCell = ceilOf(juce::jlimit(0.0f, static_cast<float>(width), right)) + 1;
    const int firstRow = static_cast<int>(juce::jlimit(0.0f, static_cast<float>(height), top));
    const int endRow = std::min(height, ceilOf(juce::jlimit(0.0f, static_cast<float>(height), bottom)));
    for (int y = firstRow; y < endRow; ++y) {
        const auto row = static_cast<std::size_t>(y);
        firstWord[row] = std::min(firstWord[row], firstCell >> 6);
        lastWord[row] = std::max(lastWord[row], lastCell >> 6);
    }
    for (std::size_t i = 0; i < count; ++i)
        addEdge(layer, points[i], points[(i + 1) % count]);
}

void CoverageScan::addEdge(int layer, juce::Point<float> a, juce::Point<float> b)
{
    // Clamped into the grid: a point a rounding error outside would write
    // beyond the rows and columns it owns.
    const auto limit = [this](juce::Point<float> p) {
        return juce::Point<float>(juce::jlimit(0.0f, static_cast<float>(width), p.x),
                                  juce::jlimit(0.0f, static_cast<float>(height), p.y));
    };
    a = limit(a);
    b = limit(b);
    if (a.y == b.y)
        return; // a horizontal edge covers nothing of any row
    float direction = 1.0f;
    if (a.y > b.y) {
        std::swap(a, b);
        direction = -1.0f;
    }
    const float dxdy = (b.x - a.x) / (b.y - a.y);
    float x = a.x;
    float top = a.y;
    // Coordinates are not negative here: truncation is floor.
    const int firstRow = static_cast<int>(a.y);
    const int endRow = std::min(height, ceilOf(b.y));
    const auto rowFloats = static_cast<std::size_t>(stride) * kLayers;
    auto rowStart = static_cast<std::size_t>(firstRow) * rowFloats + static_cast<std::size_t>(layer);
    for (int y = firstRow; y < endRow; ++y, rowStart += rowFloats) {
        float* row = cells.data() + rowStart;
        // The part of the edge within this row: dy high, from x to next.
        const bool last = y + 1 >= endRow;
        const float bottom = last ? b.y : static_cast<float>(y + 1);
        const float dy = bottom - top;
        const float next = last ? b.x : x + dxdy * dy;
        top = bottom;
        const float d = dy * direction;
        const float left = std::min(x, next), right = std::max(x, next);
        const int x0 = static_cast<int>(left);
        const float leftFloor = static_cast<float>(x0);
        const int x1 = ceilOf(right);
        // A cell receives the change of coverage it brings: the part of the
        // row's area right of the edge that falls in the cell; what the
        // edge's last cell leaves over goes to the cell after it.
        if (x1 <= x0 + 1) {
            const float middle = 0.5f * (x + next) - leftFloor;
            row[x0 * kLayers] += d - d * middle;
            row[(x0 + 1) * kLayers] += d * middle;
            touch(y, x0, x0 + 2);
        } else {
            const float s = 1.0f / (right - left);
            const float leftFraction = left - leftFloor;
            const float firstArea = 0.5f * s * (1.0f - leftFraction) * (1.0f - leftFraction);
            const float rightFraction = right - static_cast<float>(x1) + 1.0f;
            const float lastArea = 0.5f * s * rightFraction * rightFraction;
            row[x0 * kLayers] += d * firstArea;
            if (x1 == x0 + 2) {
                row[(x0 + 1) * kLayers] += d * (1.0f - firstArea - lastArea);
            } else {
                const float secondArea = s * (1.5f - leftFraction);
                row[(x0 + 1) * kLayers] += d * (secondArea - firstArea);
                for (int c = x0 + 2; c < x1 - 1; ++c)
                    row[c * kLayers] += d * s;
                const float beforeLast = secondArea + static_cast<float>(x1 - x0 - 3) * s;
                row[(x1 - 1) * kLayers] += d * (1.0f - beforeLast - lastArea);
            }
            row[x1 * kLayers] += d * lastArea;
            touch(y, x0, x1 + 1);
        }
        x = next;
    }
}

void CoverageScan::skipRow(int y)
{
    readRow(
        y, [](int, int, const float*) {}, [](int, const float*) {});
}
