#pragma once
// The Ctrl parameter overview's data: the two grids of cells (every parameter
// of the footer's loop mode or global mode, six per row), their geometry in
// the editor, and the way back from a hovered cell's parameter to the footer
// cursor that selects it. Pure functions; the editor's message thread uses them.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

namespace yemt {

constexpr int kOverviewCellCount = 36;
constexpr int kOverviewColumns = 6;

struct ParameterGridCell {
    int id = 0; // a ControlParamId
    bool present = false;
};
using ParameterGrid = std::array<ParameterGridCell, kOverviewCellCount>;

// The loop order of the footer without the fifteen "Input Loop" entries.
ParameterGrid makeLoopParameterGrid();
// The global order of the footer (LEFT/RIGHT order).
ParameterGrid makeGlobalParameterGrid();
// Each grid is built once per process.
const ParameterGrid& parameterGridFor(bool loopMode);

// The loop cursor's kind of a loop ControlParamId (0..46); none otherwise.
std::optional<int> controlParamIdToLoopParameterKind(int id);
// The global cursor's index of a global ControlParamId (47..65); none otherwise.
std::optional<int> globalParameterIndexOfId(int id);

struct OverviewGeometry {
    juce::Rectangle<float> panel;
    std::array<juce::Rectangle<float>, kOverviewCellCount> cells{};
};
// A square grid centred in the editor bounds with 28 px margins; empty for
// bounds of 1 px or less.
OverviewGeometry layoutOverviewGrid(juce::Rectangle<int> bounds);
// The first cell containing p (left and top edges inside, right and bottom
// outside), or -1.
int overviewCellAt(const OverviewGeometry& geometry, juce::Point<float> p);

} // namespace yemt
