// The "Keybindings" help panel, painted over everything but the parameter
// overview and closed by its close box, a click outside it or H. Message
// thread only.
#include "editor/paint/HelpPanel.h"

#include "editor/theme/EditorIcons.h"

namespace {

const char* const kHelpRows[][2] = {
    {"N", "create new loop"},
    {"CLICK+DRAG O", "select loop and set pan/volume"},
    {"CLICK PERIMETER O", "jump cut on selected loop"},
    {"DBL-CLICK OUTSIDE O", "clear loop selection"},
    {"CLICK+DRAG OUTSIDE O", "adjust selected parameter"},
    {"DBL-CLICK FOOTER VALUE", "type numeric value (enter/esc)"},
    {"LEFT / RIGHT / UP / DOWN", "select parameter + adjust"},
    {"P / R", "toggle play / record"},
    {"TOP TAPE CONTROLS", "mouse: rw, stop, play, ff, rec (stop while stopped = 0)"},
    {"Z", "hold to save loop setup as preset"},
    {"I / O", "hold to load / save session archive (.zip)"},
    {"DELETE / BACKSPACE", "hold to delete selected loop"},
    {"X", "hold to clear selected loop audio"},
    {"C / V", "copy selected loop / paste duplicate"},
    {"F1..F12", "select loop 1..12"},
    {"0..7", "cut: 0/8..7/8 (selected/all)"},
    {"L", "toggle LFO on selected parameter"},
    {"Q / A / W / S", "increase / decrease LFO min/max"},
};
constexpr int kHelpRowCount = static_cast<int>(sizeof(kHelpRows) / sizeof(kHelpRows[0]));

// Where the rows go in a panel: below the title (30 px), the subtitle (30 px)
// and a gap of 10 px. Rows are 26 px at full scale; when the panel is too low
// for every row they get lower (with their text) down to 16 px, so that the
// window's own size shows every binding.
struct HelpRowLayout {
    int titleHeight = 0, subtitleHeight = 0;
    int firstRowY = 0;
    int rowHeight = 16;
    int rows = 0;
    float fontScale = 1.0f;
};

HelpRowLayout layoutHelpRows(juce::Rectangle<int> panel, float s)
{
    HelpRowLayout layout;
    int room = juce::jmax(panel.getHeight() - 32, 0);
    layout.titleHeight = juce::jmin(room, 30);
    room -= layout.titleHeight;
    layout.subtitleHeight = juce::jmin(room, 30);
    room -= layout.subtitleHeight;
    const int gap = juce::jmin(room, 10);
    room -= gap;
    layout.firstRowY = panel.getY() + 16 + layout.titleHeight + layout.subtitleHeight + gap;
    const int nominal = juce::jmax(juce::roundToInt(26.0f * s), 16);
    layout.rowHeight = juce::jlimit(16, nominal, room / kHelpRowCount);
    layout.rows = juce::jmin(kHelpRowCount, room / layout.rowHeight);
    layout.fontScale = static_cast<float>(layout.rowHeight) / static_cast<float>(nominal);
    return layout;
}

juce::Font panelFont(const HelpPanel::Look& look, float height, float factor)
{
    // The interface's text size (never under 10 px), then the panel's own
    // factor, never under 9 px.
    return yemt::makeInterfaceFont(look.typeface,
                                   juce::jmax(juce::jmax(height * look.textScale, 10.0f) * factor, 9.0f));
}

} // namespace

void HelpPanel::setEditorArea(juce::Rectangle<int> area, float scale)
{
    editorArea = area;
    uiScale = scale;
}

bool HelpPanel::openOnFirstShow()
{
    if (!helpPendingOnFirstShow)
        return false;
    helpPendingOnFirstShow = false;
    if (controlsHidden) {
        helpFade = helpTarget = 0.0f;
        return false;
    }
    if (!showHelpOnStartup)
        return false;
    helpFade = 0.0f;
    helpTarget = 1.0f;
    onRepaint(editorArea);
    return true;
}

void HelpPanel::hideHelpOverlay()
{
    helpFade = helpTarget = 0.0f;
    helpPendingOnFirstShow = false;
    showHelpOnStartup = false;
    onClosed();
}

void HelpPanel::toggleHelpOverlay()
{
    if (controlsHidden)
        return;
    if (isHelpOverlayOpen())
        hideHelpOverlay();
    else
        helpTarget = 1.0f;
    onRepaint(editorArea);
}

juce::Rectangle<int> HelpPanel::getHelpPanelBounds() const
{
    return {80, 120, juce::jmax(editorArea.getWidth() - 160, 0), juce::jmax(editorArea.getHeight() - 240, 0)};
}

juce::Rectangle<int> HelpPanel::getHelpCloseButtonBounds() const
{
    const auto panel = getHelpPanelBounds();
    const int side = juce::roundToInt(juce::jmax(24.0f * uiScale, 16.0f));
    const int inset = juce::roundToInt(juce::jmax(10.0f * uiScale, 8.0f));
    return {panel.getRight() - inset - side, panel.getY() + inset, side, side};
}

bool HelpPanel::handleHelpOverlayClick(juce::Point<int> point)
{
    if (controlsHidden || !isHelpOverlayVisible())
        return false;
    if (getHelpPanelBounds().contains(point) && !getHelpCloseButtonBounds().contains(point))
        return true;
    hideHelpOverlay();
    return true;
}

int HelpPanel::getHelpRowsShown() const
{
    return layoutHelpRows(getHelpPanelBounds(), juce::jlimit(0.72f, 1.0f, uiScale)).rows;
}

bool HelpPanel::advanceHelpFade()
{
    if (controlsHidden)
        helpFade = helpTarget = 0.0f;
    if (helpFade == helpTarget)
        return false;
    // About half a second from hidden to shown.
    const float step = 0.08f;
    helpFade =
        helpTarget > helpFade ? juce::jmin(helpTarget, helpFade + step) : juce::jmax(helpTarget, helpFade - step);
    // The fade changes nothing but the panel.
    onRepaint(getHelpPanelPaintBounds());
    return true;
}

juce::Rectangle<int> HelpPanel::getHelpPanelPaintBounds() const
{
    // The outline's half pixel and its anti-aliasing stay within 2 px.
    return getHelpPanelBounds().getUnion(getHelpCloseButtonBounds().expanded(3)).expanded(2);
}

void HelpPanel::paintHelpOverlay(juce::Graphics& g, const Look& look)
{
    if (helpFade <= 0.001f)
        return;
    const auto area = getHelpPanelPaintBounds();
    if (area.isEmpty() || !g.clipRegionIntersects(area))
        return;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const HelpPanelImageKey key{look.theme, area, getHelpCloseButtonBounds(), scale};
    if (helpPanelImage.isNull() || !(key == helpPanelImageKey)) {
        helpPanelImageKey = key;
        const auto pixels = (area.toFloat() * scale).getSmallestIntegerContainer();
        helpPanelImage =
            juce::Image(juce::Image::ARGB, juce::jmax(pixels.getWidth(), 1), juce::jmax(pixels.getHeight(), 1), true);
        juce::Graphics image(helpPanelImage);
        image.addTransform(
            juce::AffineTransform::translation(static_cast<float>(-area.getX()), static_cast<float>(-area.getY()))
                .scaled(scale));
        drawHelpPanel(image, look);
    }
    // Shown, the image blends exactly as the panel's parts would one after
    // the other (over is associative); while fading it fades as one layer.
    g.setOpacity(helpFade);
    if (scale == 1.0f)
        g.drawImageAt(helpPanelImage, area.getX(), area.getY());
    else
        g.drawImageTransformed(helpPanelImage,
                               juce::AffineTransform::scale(1.0f / scale)
                                   .translated(static_cast<float>(area.getX()), static_cast<float>(area.getY())));
    g.setOpacity(1.0f);
}

void HelpPanel::drawHelpPanel(juce::Graphics& g, const Look& look) const
{
    // Drawn opaque: the image takes the fade.
    const float a = 1.0f;
    const auto palette = yemt::getThemePalette(look.theme);
    const auto panel = getHelpPanelBounds();
    const auto close = getHelpCloseButtonBounds();
    const float s = juce::jlimit(0.72f, 1.0f, uiScale);

    g.setColour(palette.panel.withMultipliedAlpha(a));
    g.fillRoundedRectangle(panel.toFloat(), 12.0f);
    g.setColour(palette.panelText.withMultipliedAlpha(a));
    g.drawRoundedRectangle(panel.toFloat(), 12.0f, 1.0f);

    const auto box = close.expanded(3).toFloat();
    g.setColour(palette.foreground.withAlpha(0.14f * a));
    g.fillRoundedRectangle(box, 6.0f);
    g.setColour(palette.foreground.withAlpha(0.55f * a));
    g.drawRoundedRectangle(box, 6.0f, 1.0f);
    g.setColour(palette.foreground.withAlpha(a));
    if (look.closeIcon == nullptr || look.closeIcon->isEmpty()) {
        g.setFont(panelFont(look, 16.0f, 1.0f));
        g.drawText("X", close, juce::Justification::centred, false);
    } else {
        juce::Path stroked;
        juce::PathStrokeType(0.083f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath(stroked, *look.closeIcon);
        const auto inner = close.toFloat().reduced(0.14f * static_cast<float>(close.getWidth()));
        g.fillPath(stroked, stroked.getTransformToScaleToFit(inner, true));
    }

    const int x0 = panel.getX() + 18, tw = juce::jmax(panel.getWidth() - 36, 0);
    const auto layout = layoutHelpRows(panel, s);
    const int y0 = panel.getY() + 16;
    g.setColour(palette.muted.withAlpha(a));
    g.setFont(panelFont(look, 30.0f, s));
    g.drawText("Keybindings", x0, y0, tw, layout.titleHeight, juce::Justification::centredTop, false);
    g.setFont(panelFont(look, 20.0f, s));
    g.drawText("Press 'H', click outside, or click X to close", x0, y0 + layout.titleHeight, tw, layout.subtitleHeight,
               juce::Justification::centredTop, false);

    const int r = layout.rowHeight;
    g.setFont(panelFont(look, 24.0f, s * layout.fontScale));
    int y = layout.firstRowY;
    // A text too wide for its column is narrowed (down to 70 %) before it is
    // shortened, so the long tape-controls line still reads whole.
    constexpr float kNarrowest = 0.7f;
    for (int row = 0; row < layout.rows; ++row, y += r) {
        g.setColour(palette.foreground.withAlpha(a));
        g.drawFittedText(kHelpRows[row][0], x0 - 10, y + 1, tw / 2, juce::jmax(r - 2, 0),
                         juce::Justification::centredRight, 1, kNarrowest);
        g.setColour(palette.muted.withAlpha(a));
        g.drawFittedText(kHelpRows[row][1], x0 + tw / 2 + 2, y + 1, juce::jmax(tw - tw / 2 - 24, 0),
                         juce::jmax(r - 2, 0), juce::Justification::centredLeft, 1, kNarrowest);
    }
}
