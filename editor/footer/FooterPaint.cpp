// The footer's paint (mode header, the selected loop's waveform strip, the
// selected parameter's texts) and its geometry. Everything is recomputed on
// every paint; click tests use the same rectangles. Message thread only.
#include "editor/footer/EditorFooter.h"

#include "editor/loops/LoopManager.h"
#include "editor/paint/FooterLayout.h"
#include "editor/theme/EditorIcons.h"
#include "editor/window/InterfaceScale.h"
#include "processor/Looper.h"
#include "processor/modulation/LfoMath.h"

#include <cmath>

namespace yemt {

namespace {

// The diagnostic line of the waveform strip is written at most this often.
constexpr double kWaveformTraceSeconds = 0.5;

juce::String sixDecimals(double value)
{
    return juce::String(value, 6);
}

} // namespace

// ---------------------------------------------------------------------------
// Geometry

EditorFooter::FooterLayout EditorFooter::computeFooterLayout() const
{
    const auto columns = yemt::computeFooterColumns(editorArea);
    FooterLayout layout;
    layout.left = columns.left;
    layout.middle = columns.middle;
    layout.right = columns.right;
    layout.infoText = getSelectedParameterInfoText();
    layout.infoLines = juce::StringArray::fromLines(layout.infoText);
    if (layout.infoLines.isEmpty())
        layout.infoLines.add({});
    layout.valueCell = yemt::footerBottomRow(columns.right);
    layout.valueCellValid = true;
    return layout;
}

std::optional<juce::Rectangle<int>> EditorFooter::getFooterWaveformBounds(juce::Rectangle<int> middle) const
{
    return yemt::footerWaveformStrip(middle, footerWaveformExpanded);
}

std::optional<juce::Rectangle<int>> EditorFooter::getActiveFooterWaveformBounds() const
{
    if (hideControls)
        return std::nullopt;
    const auto selected = loopManager.getSelectedLoopId();
    if (!selected || !looper.getOverview(*selected))
        return std::nullopt;
    return getFooterWaveformBounds(yemt::computeFooterColumns(editorArea).middle);
}

std::optional<juce::Rectangle<int>> EditorFooter::getVersionStripBounds() const
{
    const auto left = yemt::computeFooterColumns(editorArea).left;
    if (hideControls || left.isEmpty())
        return std::nullopt;
    return yemt::footerBottomRow(left);
}

juce::Rectangle<int> EditorFooter::getFooterValueCellBounds() const
{
    return yemt::footerBottomRow(yemt::computeFooterColumns(editorArea).right);
}

juce::String EditorFooter::getVersionText()
{
    return juce::String("Version ") + "1.6.0";
}

// ---------------------------------------------------------------------------
// Texts

juce::String EditorFooter::getSelectedParameterInfoText() const
{
    const int id = getSelectedParameterId();
    const auto label = getParameterLabel(id);
    if (!isParameterLfoEnabled(id))
        return label + "\n" + formatParameterValue(id, getParameterValue(id));
    // The selected loop's cached slot for a loop id, else the editor's own.
    const auto& state = *findParameterLfo(id);
    const double value = yemt::lfoValueAt(state, nowSeconds());
    return "[" + formatParameterValue(id, state.min) + ", " + formatParameterValue(id, state.max) + "]\n"
           + juce::String(state.period, 2) + " sec\n" + label + ": " + formatParameterValue(id, value);
}

juce::String EditorFooter::getFooterHeaderText() const
{
    const auto selected = loopManager.getSelectedLoopId();
    if (!selected)
        return "GLOBAL";
    if (const auto number = looper.getLoopNumber(*selected))
        return "LOOP " + juce::String(*number);
    // A loop the processor has no record of: its engine slot stands in.
    const auto slot = selected->slot == yemt::VoiceHandle::invalid().slot ? 0 : static_cast<int>(selected->slot);
    return "LOOP " + juce::String(juce::jmax(slot, 0) + 1);
}

// ---------------------------------------------------------------------------
// Painting

void EditorFooter::paintFooter(juce::Graphics& g)
{
    // The rings repaint their area every frame and the footer is painted over
    // the whole window: where the repaint does not reach it, none of its
    // texts, overview or heads is looked up.
    const auto columns = yemt::computeFooterColumns(editorArea);
    auto reach = columns.left.getUnion(columns.middle).getUnion(columns.right);
    if (const auto strip = getFooterWaveformBounds(columns.middle))
        reach = reach.getUnion(*strip);
    // The strip's edge and head marks stand a little beside it.
    if (!g.clipRegionIntersects(reach.expanded(8)))
        return;
    const auto layout = computeFooterLayout();
    const auto muted = getThemePalette(themeId).muted;
    g.setColour(muted);
    g.setFont(footerFont());
    g.drawFittedText(getFooterHeaderText(), yemt::footerBottomRow(layout.left), juce::Justification::centredLeft, 1);

    paintFooterWaveform(g, layout.middle);

    // The parameter texts stand on the right column's bottom rows, the last
    // line lowest; the entry field covers that row while it is open.
    g.setColour(muted);
    g.setFont(footerFont());
    auto rows = layout.right;
    for (int i = layout.infoLines.size(); --i >= 0;) {
        const int h = juce::jmin(rows.getHeight(), 24);
        const auto row = rows.removeFromBottom(h);
        const bool last = i == layout.infoLines.size() - 1;
        if (last && numericEntryOpen)
            continue;
        if (h > 0)
            g.drawFittedText(layout.infoLines[i], row, juce::Justification::centredRight, 1);
    }
}

void EditorFooter::paintFooterWaveform(juce::Graphics& g, juce::Rectangle<int> middle)
{
    const auto selected = loopManager.getSelectedLoopId();
    if (!selected)
        return;
    const auto strip = getFooterWaveformBounds(middle);
    if (!strip)
        return;
    const auto overview = looper.getOverview(*selected);
    if (!overview)
        return;
    const auto edges =
        yemt::waveformStripEdges(*strip, overview->windowStart, overview->windowEnd, footerWaveformExpanded);
    if (yemt::isFooterWaveformDebugEnabled())
        traceFooterWaveform(*selected, *strip, edges);

    auto heads = looper.getHeadSnapshots(*selected);
    if (heads.status != yemt::EngineStatus::ok)
        heads.heads.clear();
    yemt::paintWaveformStrip(g, overview->points, *strip, edges, footerWaveformExpanded,
                             getThemePalette(themeId).foreground, heads.heads);
}

void EditorFooter::traceFooterWaveform(yemt::VoiceHandle loop, juce::Rectangle<int> strip,
                                       const yemt::WaveformStripEdges& edges) const
{
    static double lastTraceSeconds = -1.0;
    const double now = nowSeconds();
    if (lastTraceSeconds >= 0.0 && now - lastTraceSeconds < kWaveformTraceSeconds)
        return;
    lastTraceSeconds = now;

    const int x = strip.getX(), w = strip.getWidth();
    juce::String line = "[FOOTER_WAVEFORM normStart=" + sixDecimals(edges.ws) + " normEnd=" + sixDecimals(edges.we)
                        + " startX=" + juce::String(juce::roundToInt(edges.startX))
                        + " endX=" + juce::String(juce::roundToInt(edges.endX)) + " minX=" + juce::String(x)
                        + " maxX=" + juce::String(x + w - 1) + " width=" + juce::String(w);
    const auto window = looper.getLoopWindowSeconds(loop);
    if (window.status != yemt::EngineStatus::ok)
        line << " boundaryErr=" << static_cast<int>(window.status);
    else
        line << " boundaryStartSec=" << sixDecimals(window.start) << " boundaryEndSec=" << sixDecimals(window.end);
    const auto state = looper.getLoopState(loop);
    if (state.status != yemt::EngineStatus::ok)
        line << " snapshotErr=" << static_cast<int>(state.status);
    else
        line << " allocSec=" << sixDecimals(state.bufferSeconds) << " posSec=" << sixDecimals(state.positionSeconds);
    juce::Logger::writeToLog(line + "]");
}

// ---------------------------------------------------------------------------
// Repainting what moves

namespace {

// FNV-1a over the words that decide what the strip draws.
struct StripSignature {
    std::uint64_t hash = 1469598103934665603ull;
    void add(std::uint64_t word)
    {
        for (int i = 0; i < 8; ++i) {
            hash ^= (word >> (8 * i)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    void add(double value)
    {
        add(std::isfinite(value) && std::abs(value) < 9e18
                ? static_cast<std::uint64_t>(static_cast<std::int64_t>(std::llround(value)))
                : std::uint64_t{0});
    }
};

} // namespace

bool EditorFooter::repaintChangedFooter()
{
    if (hideControls)
        return false;
    bool asked = false;
    const auto columns = yemt::computeFooterColumns(editorArea);

    const auto text = getFooterHeaderText() + "\n" + getSelectedParameterInfoText() + (numericEntryOpen ? "\n1" : "");
    if (text != footerTextShown) {
        footerTextShown = text;
        repaintFooter(yemt::footerBottomRow(columns.left));
        repaintFooter(columns.right);
        asked = true;
    }

    // What the strip draws, to the pixel: its place, the window's edges, the
    // bars (through a checksum of the points) and where each head stands.
    StripSignature signature;
    const auto selected = loopManager.getSelectedLoopId();
    const auto strip = getFooterWaveformBounds(columns.middle);
    const auto overview = selected && strip ? looper.getOverview(*selected) : std::nullopt;
    if (overview) {
        const auto edges =
            yemt::waveformStripEdges(*strip, overview->windowStart, overview->windowEnd, footerWaveformExpanded);
        signature.add(static_cast<std::uint64_t>(strip->getY()) << 32 | static_cast<std::uint32_t>(strip->getWidth()));
        signature.add(edges.startX);
        signature.add(edges.endX);
        double checksum = 0.0;
        for (const float point : overview->points)
            checksum = checksum * 1.000001 + std::abs(point);
        signature.add(checksum * 1e6);
        const auto heads = looper.getHeadSnapshots(*selected);
        if (heads.status == yemt::EngineStatus::ok)
            for (const auto& head : heads.heads) {
                signature.add(static_cast<std::uint64_t>(head.kind) << 8 | (head.releasing != 0 ? 1u : 0u));
                signature.add(yemt::waveformHeadX(*strip, edges, footerWaveformExpanded, head.windowPhase));
                signature.add(head.level * 16.0);
            }
    }
    if (signature.hash != footerStripShown) {
        footerStripShown = signature.hash;
        // The strip with the notches and heads under it (a change of its size
        // repaints the whole editor).
        if (const auto area = getFooterWaveformBounds(columns.middle))
            repaintFooter(area->withBottom(area->getBottom() + 18).expanded(3, 0));
        asked = true;
    }
    return asked;
}

// ---------------------------------------------------------------------------
// Mouse

bool EditorFooter::toggleFooterWaveformExpanded(const juce::MouseEvent& event)
{
    if (event.getNumberOfClicks() != 1)
        return false;
    const auto strip = getActiveFooterWaveformBounds();
    if (!strip || !strip->contains(event.getPosition()))
        return false;
    footerWaveformExpanded = !footerWaveformExpanded;
    repaintFooter();
    return true;
}

} // namespace yemt
