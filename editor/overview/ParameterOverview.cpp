/*
 * Lays out a square grid of parameter cells in a panel, finds the cell under the pointer and moves
 * the footer's cursor to that cell's parameter. Two fixed grids, one for loop mode and one for the
 * global parameters, say which control id each cell shows; the footer model supplies the mode,
 * cursor, selection and texts. A layout must come first, since hit testing and painting both read
 * the stored geometry. After that, update drives visibility and hover, and asks for a repaint when
 * something changed.
 */
#include "editor/overview/ParameterOverview.h"

#include "editor/footer/FooterParameterModel.h"

namespace yemt {

namespace Id = ControlParamId;

namespace {

// Quantize BPM means nothing while no quantize resolution is set: its cell
// lights up under the mouse but does not move the cursor.
bool isCellEnabled(const ParameterGridCell& cell, bool quantize)
{
    return cell.present && (cell.id != Id::lengthQuantizeBpm || quantize);
}

} // namespace

// Walks the kinds in display order and leaves out those that map to input slots. The rest are
// packed without gaps, so a cell's index is not its index in kLoopParameterOrder.
ParameterGrid makeLoopParameterGrid()
{
    ParameterGrid grid{};
    std::size_t next = 0;
    for (const int kind : kLoopParameterOrder) {
        const int id = loopParameterKindToControlParamId(kind);
        if (id >= Id::firstInputSlot && id <= Id::lastInputSlot)
            continue;
        // Stops once the grid is full, before a write past its end.
        if (next == grid.size())
            break;
        grid[next++] = {id, true};
    }
    return grid;
}

ParameterGrid makeGlobalParameterGrid()
{
    ParameterGrid grid{};
    std::size_t next = 0;
    // Entries go in one for one with no bound check, so the order must hold no more entries than
    // the grid has cells.
    for (const int index : kGlobalParameterOrder)
        grid[next++] = {globalParameterIdAt(index), true};
    return grid;
}

const ParameterGrid& parameterGridFor(bool loopMode)
{
    // Both grids are built on the first call and kept, so the returned reference stays valid.
    static const ParameterGrid loopGrid = makeLoopParameterGrid();
    static const ParameterGrid globalGrid = makeGlobalParameterGrid();
    return loopMode ? loopGrid : globalGrid;
}

// Turns a cell's id back into the kind the loop cursor uses, so it has to undo
// loopParameterKindToControlParamId. Ids 0 to 7 are a permutation (2 gives 7, 7 gives 5), ids from
// 8 up to loopIdCount map to themselves, and others give nullopt.
std::optional<int> controlParamIdToLoopParameterKind(int id)
{
    switch (id) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 7;
    case 3: return 6;
    case 4: return 4;
    case 5: return 3;
    case 6: return 2;
    case 7: return 5;
    default: break;
    }
    if (id >= 8 && id < Id::loopIdCount)
        return id;
    return std::nullopt;
}

std::optional<int> globalParameterIndexOfId(int id)
{
    for (std::size_t i = 0; i < kGlobalParameterIds.size(); ++i)
        if (kGlobalParameterIds[i] == id)
            return static_cast<int>(i);
    return std::nullopt;
}

OverviewGeometry layoutOverviewGrid(juce::Rectangle<int> bounds)
{
    OverviewGeometry geometry;
    if (bounds.getWidth() <= 1 || bounds.getHeight() <= 1)
        return geometry;
    const auto x = static_cast<float>(bounds.getX()), y = static_cast<float>(bounds.getY());
    // 28 px are kept free on each side: 20 for the panel's border around the cells and 8 outside
    // it. An area of 656 x 456 leaves 600 x 400, so side is 400, gap 6.4 and cell about 61.3.
    const float aw = juce::jmax(static_cast<float>(bounds.getWidth()) - 56.0f, 0.0f);
    const float ah = juce::jmax(static_cast<float>(bounds.getHeight()) - 56.0f, 0.0f);
    const float side = juce::jmax(juce::jmin(aw, ah), 1.0f);
    const float gap = juce::jlimit(3.0f, 10.0f, side * 0.016f);
    const float cell = juce::jmax((side - 5.0f * gap) / 6.0f, 1.0f);
    // Summed again from the cell, because in a tiny area the minimum sizes make the grid larger
    // than side; centring needs the real extent.
    const float grid = 6.0f * cell + 5.0f * gap;
    const float gx = x + 28.0f + aw / 2.0f - grid / 2.0f;
    const float gy = y + 28.0f + ah / 2.0f - grid / 2.0f;
    const float panelSide = juce::jmax(grid + 40.0f, 0.0f);
    geometry.panel = {gx - 20.0f, gy - 20.0f, panelSide, panelSide};
    // Row by row: with six columns, cell 8 is column 2 of row 1. The sizes above assume six
    // columns and six rows.
    for (int i = 0; i < kOverviewCellCount; ++i)
        geometry.cells[static_cast<std::size_t>(i)] = {gx + static_cast<float>(i % kOverviewColumns) * (cell + gap),
                                                       gy + static_cast<float>(i / kOverviewColumns) * (cell + gap),
                                                       cell, cell};
    return geometry;
}

int overviewCellAt(const OverviewGeometry& geometry, juce::Point<float> p)
{
    // A point in a gap or outside the grid matches no cell and gives -1.
    for (int i = 0; i < kOverviewCellCount; ++i)
        if (geometry.cells[static_cast<std::size_t>(i)].contains(p))
            return i;
    return -1;
}

void ParameterOverview::layoutParameterOverview(juce::Rectangle<int> area)
{
    geometry = layoutOverviewGrid(area);
}

bool ParameterOverview::update(bool wanted, juce::Point<float> position)
{
    bool changed = false;
    if (wanted != overviewVisible) {
        overviewVisible = wanted;
        // Forgotten on hiding, so the next showing does not start with a stale highlight.
        if (!wanted)
            overviewHover = -1;
        onRepaint();
        changed = true;
    }
    // The hover call stands left of the || so that it still runs when changed is already true.
    if (overviewVisible)
        changed = updateOverviewHover(position) || changed;
    return changed;
}

bool ParameterOverview::updateOverviewHover(juce::Point<float> position)
{
    const int hovered = overviewCellAt(geometry, position);
    bool changed = hovered != overviewHover;
    overviewHover = hovered;
    if (hovered >= 0) {
        const bool loopMode = footer.inLoopMode();
        const auto& cell = parameterGridFor(loopMode)[static_cast<std::size_t>(hovered)];
        if (isCellEnabled(cell, footer.quantizeActive())) {
            // The cursor counts in kinds in loop mode and in indices into kGlobalParameterIds
            // otherwise, so the id is converted to match.
            const auto target =
                loopMode ? controlParamIdToLoopParameterKind(cell.id) : globalParameterIndexOfId(cell.id);
            // Checked even when the hovered cell is the same as before: a cursor moved by other
            // means returns to the cell under a resting pointer, while one already there is left
            // alone.
            if (target && *target != footer.readCursor(loopMode)) {
                footer.moveCursor(loopMode, *target);
                changed = true;
            }
        }
    }
    if (changed)
        onRepaint();
    return changed;
}

void ParameterOverview::paintParameterOverview(juce::Graphics& g, const ThemePalette& palette,
                                               const juce::Font& font) const
{
    const auto& panel = geometry.panel;
    if (!overviewVisible || panel.isEmpty())
        return;
    const auto& grid = parameterGridFor(footer.inLoopMode());
    const int selected = footer.selectedParameterId();
    const bool quantize = footer.quantizeActive();

    g.setColour(palette.panel.withAlpha(0.6f));
    g.fillRoundedRectangle(panel, 14.0f);
    g.setColour(palette.panelText.withAlpha(0.7f));
    g.drawRoundedRectangle(panel, 14.0f, 1.2f);
    g.setFont(font);

    for (int i = 0; i < kOverviewCellCount; ++i) {
        const auto& entry = grid[static_cast<std::size_t>(i)];
        // A copy, so enlarging the hovered cell below leaves the geometry used for hit testing
        // unchanged.
        auto c = geometry.cells[static_cast<std::size_t>(i)];
        const bool enabled = isCellEnabled(entry, quantize);
        const bool chosen = entry.present && entry.id == selected;
        const bool hovered = i == overviewHover;
        if (hovered) {
            c = c.expanded(2.0f);
            g.setColour(palette.foreground.withAlpha(0.15f));
            g.fillRoundedRectangle(c.expanded(3.0f), 11.5f);
        }
        g.setColour(palette.background.withAlpha(0.98f));
        g.fillRoundedRectangle(c, 10.0f);
        float alpha = enabled ? 0.85f : (entry.present ? 0.35f : 0.22f);
        float width = 1.0f;
        if (chosen) {
            alpha = juce::jmax(alpha, 0.95f);
            width = 2.1f;
        }
        // Comes after the chosen case so that hover wins when a cell is both.
        if (hovered) {
            alpha = 1.0f;
            width = 2.7f;
        }
        g.setColour(palette.foreground.withAlpha(alpha));
        g.drawRoundedRectangle(c, 10.0f, width);
        if (!entry.present)
            continue;

        g.setColour(enabled ? palette.foreground.withAlpha(hovered ? 1.0f : 0.92f) : palette.muted.withAlpha(0.7f));
        const auto r = c.toNearestInt();
        // The height less 5 px at top and bottom is split between label and value; an odd pixel
        // goes to the value (61 px gives 25 and 26).
        const int room = juce::jmax(r.getHeight() - 10, 0), top = room / 2;
        const int textW = juce::jmax(r.getWidth() - 12, 0);
        g.drawFittedText(footer.labelText(entry.id), r.getX() + 6, r.getY() + 5, textW, top,
                         juce::Justification::centred, 1);
        g.drawFittedText(footer.valueText(entry.id), r.getX() + 6, r.getY() + 5 + top, textW, room - top,
                         juce::Justification::centred, 1);
    }
}

} // namespace yemt
