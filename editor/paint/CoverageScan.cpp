#include "editor/paint/CoverageScan.h"

#include <algorithm>
#include <cmath>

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
    rowsSkipped = nullptr;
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
    const auto [left, top, right, bottom] = coveragescan::boundsOf(points, count);
    const int firstCell = static_cast<int>(juce::jlimit(0.0f, static_cast<float>(width), left));
    const int lastCell = coveragescan::ceilOf(juce::jlimit(0.0f, static_cast<float>(width), right)) + 1;
    const int firstRow = static_cast<int>(juce::jlimit(0.0f, static_cast<float>(height), top));
    const int endRow = std::min(height, coveragescan::ceilOf(juce::jlimit(0.0f, static_cast<float>(height), bottom)));
    for (int y = firstRow; y < endRow; ++y) {
        const auto row = static_cast<std::size_t>(y);
        firstWord[row] = std::min(firstWord[row], firstCell >> 6);
        lastWord[row] = std::max(lastWord[row], lastCell >> 6);
    }
    // Each point clamped once, for the two edges it ends.
    const auto first = coveragescan::clampToGrid(points[0], width, height);
    auto a = first;
    for (std::size_t i = 1; i < count; ++i) {
        const auto b = coveragescan::clampToGrid(points[i], width, height);
        addEdge(layer, a, b);
        a = b;
    }
    addEdge(layer, a, first);
}

void CoverageScan::addEdge(int layer, juce::Point<float> a, juce::Point<float> b)
{
    const auto rowFloats = static_cast<std::size_t>(stride) * kLayers;
    const auto touched = [this](int y, int x0, int x1) { touch(y, x0, x1); };
    if (rowsSkipped == nullptr) {
        coveragescan::addEdgeArea<kLayers>(cells.data() + layer, rowFloats, height, a, b, 1.0f, touched);
        return;
    }
    struct Unskipped {
        const std::uint8_t* skipped;
        bool wanted(int y) const { return skipped[y] == 0; }
    };
    coveragescan::addEdgeArea<kLayers>(cells.data() + layer, rowFloats, height, a, b, 1.0f, touched,
                                       Unskipped{rowsSkipped});
}

void CoverageScan::skipRow(int y)
{
    readRow(
        y, [](int, int, const float*) {}, [](int, const float*) {});
}
