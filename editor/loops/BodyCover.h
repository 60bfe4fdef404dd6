#pragma once
// Which pixels of a frame the smile bodies of rings painted later cover twice:
// under two blobs (each 95 % opaque) a pixel shows a quarter of a percent of
// what lay beneath, under a level, so a ring below may leave it as it is.
// Found row by row from each blob's outline. Rings stacked on one another, as
// a session of new loops shows them, wobble and drift each their own way:
// together they hide most of every body beneath them, where any one disc
// inside them all (SoftwareTarget::hidden) hides only the middles.
//
// Coordinates are pixels of the image painted into. Any thread; the
// functions keep scratch buffers per thread.

#include "editor/paint/SoftwareTarget.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <vector>

namespace bodycover {

// For each row top + i of rows, columns whose pixels lie wholly inside the
// closed polygon of count points (non-zero winding); where a row holds more
// than one such stretch, the widest. A row the outline meets more than a
// handful of times gets none, and so does every row of a polygon with a point
// not finite or far astray.
void coveredColumns(const juce::Point<float>* points, std::size_t count, int top, std::vector<ColumnSpan>& rows);

// For each row top + i of rows, columns holding every pixel the closed
// polygon touches there (none where it touches none). A polygon with a point
// not finite or far astray reaches every column of every row.
void reachedColumns(const juce::Point<float>* points, std::size_t count, int top, std::vector<ColumnSpan>& rows);

// Counts the shapes covering each row, topmost first, one stretch a row for
// once and one for twice or more: each a part of what the shapes added so far
// cover so often (where a row's covers fall apart, the wider part is kept).
class CoverCount {
public:
    // Rows [top, top + rows), nothing covered.
    void begin(int top, int rows);
    // A shape's covered columns for the rows from firstRow on.
    void add(const std::vector<ColumnSpan>& covered, int firstRow);
    // Columns two or more of the shapes added cover, on the given row.
    ColumnSpan twice(int row) const;
    // Whether any row is covered twice.
    bool anyTwice() const { return twiceSomewhere; }

private:
    int top = 0;
    bool twiceSomewhere = false;
    std::vector<ColumnSpan> coveredOnce, coveredTwice;
};

} // namespace bodycover
