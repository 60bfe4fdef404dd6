#pragma once
// ParameterOverview: while Ctrl is held, every parameter of the footer's mode
// (loop or global) as a grid of cells over the window, six per row; the
// hovered cell moves the footer cursor to its parameter, so Ctrl plus a mouse
// move picks what the keys and drags then adjust. Below the class, the pure
// functions it is made of: the two grids, their geometry and the way back
// from a cell's parameter to the cursor that selects it.
//
// Threads: message thread only.
//
// It is drawn into the editor's own paint, over everything (no component of
// its own: the editor swallows the loop area's clicks while it shows). The
// editor decides when it may show (Ctrl, the window's focus, nothing else
// covering the window) and where the pointer is; what it reads and moves of
// the footer is handed to it as the functions below.

#include "editor/theme/EditorTheme.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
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

class ParameterOverview {
public:
    // What the overview reads of the toolkit: the real-time Ctrl state, whether
    // the window has the focus and the mouse position in editor coordinates.
    struct PointerState {
        bool ctrlDown = false;
        bool windowFocused = false;
        juce::Point<float> position;
    };

    // The footer it shows and steers.
    struct FooterAccess {
        // Loop mode while a loop is selected, global mode otherwise.
        std::function<bool()> inLoopMode = [] { return false; };
        // Quantize BPM means something only while a quantize resolution is set.
        std::function<bool()> quantizeActive = [] { return false; };
        std::function<int()> selectedParameterId = [] { return 0; };
        // The footer's cursor of that mode (a loop kind or a global index).
        std::function<int(bool loopMode)> readCursor = [](bool) { return 0; };
        std::function<void(bool loopMode, int cursor)> moveCursor = [](bool, int) {};
        std::function<juce::String(int id)> labelText = [](int) { return juce::String(); };
        std::function<juce::String(int id)> valueText = [](int) { return juce::String(); };
    };
    FooterAccess footer;
    // The whole editor needs painting again.
    std::function<void()> onRepaint = [] {};

    // The editor's bounds: the grid is centred in them.
    void layoutParameterOverview(juce::Rectangle<int> area);
    // Shown while `wanted`; hidden, nothing is hovered. Shown, the cell under
    // `position` is hovered and moves the footer cursor. True when the
    // visibility, the hovered cell or the cursor changed.
    bool update(bool wanted, juce::Point<float> position);

    bool isVisible() const { return overviewVisible; }
    int getHover() const { return overviewHover; }
    const OverviewGeometry& getGeometry() const { return geometry; }

    void paintParameterOverview(juce::Graphics& g, const ThemePalette& palette, const juce::Font& font) const;

private:
    bool updateOverviewHover(juce::Point<float> position);

    OverviewGeometry geometry;
    bool overviewVisible = false;
    int overviewHover = -1;
};

} // namespace yemt
