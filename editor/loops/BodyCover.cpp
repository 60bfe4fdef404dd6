#include "editor/loops/BodyCover.h"

#include "editor/paint/CoverageScan.h"

#include <algorithm>
#include <limits>

namespace bodycover {

namespace {

using coveragescan::ceilOf;
using coveragescan::floorOf;

// Whether the polygon can be placed: finite, and within the reach of a grid.
bool placeable(const juce::Point<float>* points, std::size_t count)
{
    if (count < 3 || !coveragescan::allFinite(points, count))
        return false;
    const auto bounds = coveragescan::boundsOf(points, count);
    return coveragescan::fitsAGrid(bounds.left, bounds.top, bounds.right, bounds.bottom);
}

// Calls meet(y, x0, x1, winding) for every row y in [top, end) that side i of
// the polygon touches, if only along the row's top or bottom: the columns
// x0 <= x1 it spans within the row and, where it crosses the row's middle
// line (from its top, inclusive, to its bottom), which way (+1 down, -1 up;
// 0 where it does not).
template <typename Meet>
void forEachMeeting(const juce::Point<float>* points, std::size_t count, int top, int end, Meet&& meet)
{
    for (std::size_t i = 0; i < count; ++i) {
        auto a = points[i], b = points[i + 1 < count ? i + 1 : 0];
        int winding = 1;
        if (a.y > b.y) {
            std::swap(a, b);
            winding = -1;
        }
        const int from = std::max(top, ceilOf(a.y) - 1);
        const int to = std::min(end, floorOf(b.y) + 1);
        if (from >= to)
            continue;
        if (!(b.y > a.y)) {
            meet(from, std::min(a.x, b.x), std::max(a.x, b.x), 0); // along a row's top or bottom
            if (from + 1 < to)
                meet(from + 1, std::min(a.x, b.x), std::max(a.x, b.x), 0);
            continue;
        }
        const float dxdy = (b.x - a.x) / (b.y - a.y);
        for (int y = from; y < to; ++y) {
            const float x0 = a.x + dxdy * (std::max(a.y, static_cast<float>(y)) - a.y);
            const float x1 = a.x + dxdy * (std::min(b.y, static_cast<float>(y + 1)) - a.y);
            const float middle = static_cast<float>(y) + 0.5f;
            meet(y, std::min(x0, x1), std::max(x0, x1), a.y <= middle && middle < b.y ? winding : 0);
        }
    }
}

struct Meeting {
    float x0, x1;
    int winding;
};

// A row keeps this many meetings; one met more often gets no columns.
constexpr int kMostMeetings = 8;

} // namespace

void coveredColumns(const juce::Point<float>* points, std::size_t count, int top, std::vector<ColumnSpan>& rows)
{
    std::fill(rows.begin(), rows.end(), ColumnSpan{0, 0});
    if (rows.empty() || !placeable(points, count))
        return;
    const auto rowCount = rows.size();
    thread_local std::vector<Meeting> meetings;
    thread_local std::vector<int> counts;
    if (meetings.size() < rowCount * kMostMeetings)
        meetings.resize(rowCount * kMostMeetings);
    counts.assign(rowCount, 0);
    forEachMeeting(points, count, top, top + static_cast<int>(rowCount), [&](int y, float x0, float x1, int winding) {
        const auto r = static_cast<std::size_t>(y - top);
        auto& n = counts[r];
        if (n < kMostMeetings)
            meetings[r * kMostMeetings + static_cast<std::size_t>(n)] = {x0, x1, winding};
        ++n; // past the most, the row is left out below
    });
    for (std::size_t r = 0; r < rowCount; ++r) {
        const int n = counts[r];
        if (n < 2 || n > kMostMeetings)
            continue;
        auto* row = meetings.data() + r * kMostMeetings;
        // In order of their left ends (a few, mostly in order already).
        for (int i = 1; i < n; ++i)
            for (int j = i; j > 0 && row[j].x0 < row[j - 1].x0; --j)
                std::swap(row[j], row[j - 1]);
        // Between the outline's stretches on the row, from the left: inside
        // where the sides crossed so far wind round.
        ColumnSpan widest{0, 0};
        float stretchEnd = row[0].x1;
        int winding = row[0].winding;
        for (int k = 1; k < n; ++k) {
            if (row[k].x0 > stretchEnd && winding != 0) {
                const ColumnSpan gap{ceilOf(stretchEnd), floorOf(row[k].x0)};
                if (gap.second - gap.first > widest.second - widest.first)
                    widest = gap;
            }
            stretchEnd = std::max(stretchEnd, row[k].x1);
            winding += row[k].winding;
        }
        rows[r] = widest;
    }
}

void reachedColumns(const juce::Point<float>* points, std::size_t count, int top, std::vector<ColumnSpan>& rows)
{
    if (!placeable(points, count)) {
        std::fill(rows.begin(), rows.end(),
                  ColumnSpan{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()});
        return;
    }
    std::fill(rows.begin(), rows.end(), ColumnSpan{0, 0});
    forEachMeeting(points, count, top, top + static_cast<int>(rows.size()), [&](int y, float x0, float x1, int) {
        // Every pixel the side passes through, and the one its right end
        // touches the edge of.
        const ColumnSpan met{floorOf(x0), floorOf(x1) + 1};
        auto& row = rows[static_cast<std::size_t>(y - top)];
        row =
            row.first < row.second ? ColumnSpan{std::min(row.first, met.first), std::max(row.second, met.second)} : met;
    });
}

void CoverCount::begin(int firstRow, int rows)
{
    top = firstRow;
    twiceSomewhere = false;
    coveredOnce.assign(static_cast<std::size_t>(std::max(rows, 0)), ColumnSpan{0, 0});
    coveredTwice.assign(coveredOnce.size(), ColumnSpan{0, 0});
}

void CoverCount::add(const std::vector<ColumnSpan>& covered, int firstRow)
{
    for (std::size_t i = 0; i < covered.size(); ++i) {
        const auto span = covered[i];
        const int row = firstRow + static_cast<int>(i) - top;
        if (span.first >= span.second || row < 0 || row >= static_cast<int>(coveredOnce.size()))
            continue;
        auto& once = coveredOnce[static_cast<std::size_t>(row)];
        const ColumnSpan both{std::max(once.first, span.first), std::min(once.second, span.second)};
        if (both.first < both.second) {
            auto& twice = coveredTwice[static_cast<std::size_t>(row)];
            twice = joinedSpans(twice, both);
            twiceSomewhere = true;
        }
        once = joinedSpans(once, span);
    }
}

ColumnSpan CoverCount::twice(int row) const
{
    const int i = row - top;
    return i >= 0 && i < static_cast<int>(coveredTwice.size()) ? coveredTwice[static_cast<std::size_t>(i)]
                                                               : ColumnSpan{0, 0};
}

} // namespace bodycover
