/*
 * Lays out, colours and wires the top bar's buttons and draws the load percentage beside them.
 * Construction creates the buttons, and setTheme gives them their shapes and colours, so it has to
 * run before they show anything. The update methods ask the looper for its current state and
 * compare it with what is shown, which makes them cheap to call repeatedly. Hiding the controls
 * overrides all this: the buttons lose visibility and bounds, and painting stops.
 */
#include "editor/topbar/TopBar.h"

#include "editor/platform/OpenInBrowser.h"
#include "editor/theme/EditorIcons.h"
#include "processor/Looper.h"
#include "processor/bridges/grid/GridController.h"

#include <cmath>

namespace yemt {

namespace {

const char* const kPluginPolicyHint = "Set YEMT_VOVA_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.";
// The button property that remembers the colour last given, so the 60 Hz
// refresh repaints a button only when its colour really changes.
const juce::Identifier kShownColour{"yemtShownColour"};
const juce::Identifier kShownFullScreen{"yemtFullScreen"};

} // namespace

// All three colours start fully transparent; setButtonColours supplies the real ones.
TopBar::FullBoundsShapeButton::FullBoundsShapeButton(const juce::String& name)
    : juce::ShapeButton(name, juce::Colour(0x00000000), juce::Colour(0x00000000), juce::Colour(0x00000000))
{}

bool TopBar::FullBoundsShapeButton::hitTest(int x, int y)
{
    // The whole rectangle takes clicks, including the empty parts between the strokes of an icon.
    return getLocalBounds().contains(x, y);
}

TopBar::TopBar(yemt::Looper& p) : looper(p)
{
    // The bar lets clicks on its empty areas through to what lies behind it, while its child
    // buttons still receive theirs.
    setInterceptsMouseClicks(false, true);
    setWantsKeyboardFocus(false);
    buildIcons();
    buildButtons();
}

bool TopBar::isStandalone() const
{
    return looper.getWrapperType() == juce::AudioProcessor::wrapperType_Standalone;
}

void TopBar::buildIcons()
{
    sunIcon = makeSunIconPath();
    moonIcon = makeMoonIconPath();
    smileIcon = loadSvgIconPath("smile.svg");
    maximizeIcon = makeMaximizeIconPath();
    minimizeIcon = makeMinimizeIconPath();
    terminalIcon = makeTerminalIconPath();
    gridIcon = makeGridIconPath();
    playIcon = loadSvgIconPath("play.svg");
    stopIcon = loadSvgIconPath("square.svg");
    fastForwardIcon = loadSvgIconPath("fast-forward.svg");
    rewindIcon = loadSvgIconPath("rewind.svg");
    recordIcon = loadSvgIconPath("circle.svg");
}

void TopBar::buildButtons()
{
    auto prepare = [](juce::ShapeButton& button) {
        // A button that refuses keyboard focus leaves key presses with the component that had them
        // before the click.
        button.setWantsKeyboardFocus(false);
        button.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    };

    prepare(fullscreenButton);
    fullscreenButton.onClick = [this] { onFullscreenButtonClicked(); };
    fullscreenButton.setTooltip("Enter full screen");
    // addChildComponent adds the button hidden, as for the others below; setControlsHidden at the
    // end of this method decides which ones show.
    addChildComponent(fullscreenButton);

    prepare(themeButton);
    themeButton.onClick = [this] {
        if (!closesHelpInstead())
            onThemeClicked();
    };
    addChildComponent(themeButton);

    gridStatusButton.setWantsKeyboardFocus(false);
    // An indicator rather than a control: it has no click handler and stays disabled.
    gridStatusButton.setEnabled(false);
    addChildComponent(gridStatusButton);

    // The buttons light up from the engine state on every tick.
    struct Tape {
        FullBoundsShapeButton& button;
        TapeButton which;
        const char* tooltip;
    };
    for (const auto& tape : {Tape{tapeRewindButton, TapeButton::rewind, "Rewind"},
                             Tape{tapeStopButton, TapeButton::stop, "Stop (press again for start)"},
                             Tape{tapePlayButton, TapeButton::play, "Play"},
                             Tape{tapeFastForwardButton, TapeButton::fastForward, "Fast Forward"},
                             Tape{tapeRecordButton, TapeButton::record, "Record"}}) {
        prepare(tape.button);
        tape.button.setTooltip(tape.tooltip);
        // The lambda copies which instead of referring to tape, because the list being looped over
        // is gone by the time of a click.
        tape.button.onClick = [this, which = tape.which] {
            // A click meant to dismiss the help panel must not also start or
            // stop a loop the musician could not see under it.
            if (!closesHelpInstead())
                onTapeClicked(which);
        };
        addChildComponent(tape.button);
    }

    prepare(runtimeWebButton);
    runtimeWebButton.setTooltip("Open runtime web editor");
    runtimeWebButton.onClick = [this] {
        if (!closesHelpInstead())
            openRuntimeWebEditor();
    };
    addChildComponent(runtimeWebButton);
    const bool runtimeAllowed = looper.isVovaRuntimeAllowed();
    runtimeWebButton.setEnabled(runtimeAllowed);
    if (!runtimeAllowed)
        runtimeWebButton.setTooltip(juce::String("Runtime web editor is disabled in plugin wrappers. ")
                                    + kPluginPolicyHint);
    setControlsHidden(false);
}

void TopBar::setControlsHidden(bool hidden)
{
    hideControls = hidden;
    const bool showControls = !hidden;
    fullscreenButton.setVisible(isStandalone() && showControls);
    themeButton.setVisible(showControls);
    for (auto* button :
         {&tapeRewindButton, &tapeStopButton, &tapePlayButton, &tapeFastForwardButton, &tapeRecordButton})
        button->setVisible(showControls);
    runtimeWebButton.setVisible(looper.isVovaRuntimeAllowed() && showControls);
    if (hidden) {
        // Cleared together with the button so that, once controls return, the next
        // updateGridStatusButton sees a change and shows it again. Nothing here brings it back.
        gridConnectedShown = false;
        gridStatusButton.setVisible(false);
    }
    // Called directly because a change of visibility alone does not lay the bar out: hiding
    // empties the bounds, and showing has to restore them.
    resized();
}

void TopBar::setTypeface(juce::Typeface::Ptr face, float scale)
{
    typeface = std::move(face);
    textScale = scale;
    // The cached area was measured with the old font; updateLoadMeter measures it again when next
    // needed.
    loadMeterRepaintArea.reset();
}

juce::Colour TopBar::mutedColour() const
{
    return getThemePalette(theme).muted;
}

void TopBar::setTheme(EditorTheme newTheme, std::optional<VoiceHandle> selected)
{
    // Stored first, since mutedColour and the update methods called below read the member and not
    // the argument.
    theme = newTheme;
    setButtonShape(runtimeWebButton, terminalIcon);
    setMutedColours(runtimeWebButton);
    setButtonShape(tapePlayButton, playIcon);
    setButtonShape(tapeStopButton, stopIcon);
    setButtonShape(tapeFastForwardButton, fastForwardIcon);
    setButtonShape(tapeRewindButton, rewindIcon);
    setButtonShape(tapeRecordButton, recordIcon);
    updateFullscreenButton();

    // The icon shows where a click leads, not the current theme, so these branches must agree with
    // nextTheme: sun in smile (to light), moon in light (to dark), smile otherwise.
    const juce::Path* icon = &smileIcon;
    const char* tooltip = "Switch to smile mode";
    if (theme == kSmileTheme) {
        icon = &sunIcon;
        tooltip = "Switch to light mode";
    } else if (theme == kLightTheme) {
        icon = &moonIcon;
        tooltip = "Switch to dark mode";
    }
    setButtonShape(themeButton, *icon);
    themeButton.setTooltip(tooltip);
    setMutedColours(themeButton);

    setButtonShape(gridStatusButton, gridIcon);
    setMutedColours(gridStatusButton);
    updateTransportButtons(selected);
}

void TopBar::setButtonColours(juce::ShapeButton& button, juce::Colour colour)
{
    auto& properties = button.getProperties();
    // Kept as 64 bits because an opaque colour does not fit a signed int: 0xff5f5f5f is
    // 4284440415.
    const juce::var shown(static_cast<juce::int64>(colour.getARGB()));
    if (properties[kShownColour] == shown)
        return;
    properties.set(kShownColour, shown);
    // withAlpha replaces the alpha rather than multiplying it, so an unlit tape button at 0.82
    // also goes to 0.7 under the mouse and 0.5 when pressed.
    button.setColours(colour, colour.withAlpha(0.7f), colour.withAlpha(0.5f));
    button.repaint();
}

void TopBar::setMutedColours(juce::ShapeButton& button)
{
    setButtonColours(button, mutedColour());
}

void TopBar::setButtonShape(juce::ShapeButton& button, const juce::Path& shape)
{
    // An icon that failed to load leaves the button as it was.
    if (shape.isEmpty())
        return;
    // The first flag keeps the button's size, which a unit-square shape would otherwise shrink to
    // about one pixel; the second keeps the icon's proportions.
    button.setShape(shape, false, true, false);
    button.repaint();
}

// With a selected voice the lights follow that loop alone. Without one, only play and stop can
// light, and only when the known voices agree.
void TopBar::updateTransportButtons(std::optional<VoiceHandle> selected)
{
    bool play = false, stop = false, fastForward = false, rewind = false, record = false;
    if (selected) {
        // A selected voice with no known state counts as not playing, so only stop lights.
        const auto state = knownLoopState(looper, *selected);
        const bool playing = state.has_value() && state->playing != 0;
        // The musician's rate: a file recorded at another sample rate plays
        // at its own pitch through a multiplier that is not a tape speed.
        double rate = 1.0;
        // With a multiplier of 0.5, a stored rate of 0.5 gives 1.0 and lights play, while a stored
        // rate of 1.0 gives 2.0 and lights fast forward. A multiplier of zero or less is not
        // divided by.
        if (state.has_value())
            rate = state->rateMultiplier > 0.0 ? state->rate / state->rateMultiplier : state->rate;
        const bool unitRate = std::abs(rate - 1.0) <= 1e-6;
        play = playing && unitRate;
        stop = !playing;
        // Any forward speed other than 1 counts, so half speed lights this button too. A playing
        // loop at rate 0 lights none of play, stop, fast forward and rewind.
        fastForward = playing && rate > 0.0 && !unitRate;
        rewind = playing && rate < -1e-6;
        record = state.has_value() && state->recording != 0;
    } else {
        const auto handles = looper.getVoiceHandles();
        // Without this test an empty list would leave both flags true and light play and stop
        // together.
        if (!handles.empty()) {
            // A mixture of playing and stopped voices clears both flags, so neither button lights.
            bool all = true, none = true;
            for (const auto handle : handles) {
                if (const auto state = knownLoopState(looper, handle)) {
                    all = all && state->playing != 0;
                    none = none && state->playing == 0;
                }
            }
            play = all;
            stop = none;
        }
    }
    const auto palette = getThemePalette(theme);
    const auto unlit = palette.muted.withAlpha(0.82f);
    setButtonColours(tapePlayButton, play ? palette.foreground : unlit);
    setButtonColours(tapeStopButton, stop ? palette.foreground : unlit);
    setButtonColours(tapeFastForwardButton, fastForward ? palette.foreground : unlit);
    setButtonColours(tapeRewindButton, rewind ? palette.foreground : unlit);
    setButtonColours(tapeRecordButton, record ? palette.accent : unlit);
}

void TopBar::updateFullscreenButton()
{
    if (!isStandalone()) {
        fullscreenButton.setVisible(false);
        fullscreenButton.setBounds({});
        return;
    }
    setMutedColours(fullscreenButton);
    const auto* peer = getPeer();
    // Until the component sits in a window there is no peer, and the state reads as not full
    // screen; a later call corrects it.
    const bool full = peer != nullptr && peer->isFullScreen();
    const auto& icon = full ? minimizeIcon : maximizeIcon;
    // Asked every frame: the shape and the tip are set only when they change.
    const juce::var shownShape(full);
    // Before the first call the property is void, which differs from both true and false, so the
    // icon is set then whatever the window's state.
    if (fullscreenButton.getProperties()[kShownFullScreen] != shownShape) {
        fullscreenButton.getProperties().set(kShownFullScreen, shownShape);
        setButtonShape(fullscreenButton, icon);
        fullscreenButton.setTooltip(full ? "Exit full screen" : "Enter full screen");
    }
}

void TopBar::onFullscreenButtonClicked()
{
    if (closesHelpInstead() || !isStandalone())
        return;
    if (auto* peer = getPeer())
        peer->setFullScreen(!peer->isFullScreen());
    // Shows the new icon at once instead of at the next refresh.
    updateFullscreenButton();
}

void TopBar::updateGridStatusButton()
{
    const auto status = looper.getGridStatus();
    const bool visible = status.connected && !hideControls;
    if (visible != gridConnectedShown) {
        gridConnectedShown = visible;
        gridStatusButton.setVisible(visible);
    }
    // The tooltip text is tracked apart from visibility, so it stays current while the indicator
    // is hidden.
    if (status.text != gridStatusText) {
        gridStatusText = status.text;
        gridStatusButton.setTooltip(gridStatusText);
    }
}

void TopBar::openRuntimeWebEditor()
{
    // The policy is checked here as well, so the method does not depend on the button being
    // disabled.
    if (!looper.isVovaRuntimeAllowed()) {
        juce::Logger::writeToLog(juce::String("[vova] runtime web UI disabled by policy; ") + kPluginPolicyHint);
        return;
    }
    const auto url = looper.getRuntimeWebUiUrl();
    // An empty address is treated as the runtime not running: the log gets a line and the user a
    // message.
    if (url.isEmpty()) {
        juce::Logger::writeToLog("[vova] runtime web UI unavailable");
        onError("The live-coding editor is not running", 3.2);
        return;
    }
    const auto launch = openInDefaultBrowser(url);
    if (!launch.started) {
        juce::Logger::writeToLog("[vova] runtime web UI not opened: " + launch.error);
        onError(launch.error, 6.0);
    }
}

bool TopBar::updateLoadMeter()
{
    if (!loadMeter.step(looper.getLoadPercentage()))
        return false;
    // Measured on first use and kept, since it depends only on the bar's bounds and font; resized
    // and setTypeface drop it when those change. Repainting just this area leaves the rest of the
    // bar alone.
    if (!loadMeterRepaintArea)
        loadMeterRepaintArea = loadMeterRepaintBounds(loadMeterTextBounds(getLocalBounds()), loadMeterFont());
    repaint(*loadMeterRepaintArea);
    return true;
}

int TopBar::getDisplayedLoadPercent() const
{
    // A negative displayed value falls back on the looper's own figure, rounded and clamped to
    // 0-100, so 103.6 reads as 100.
    if (loadMeter.displayed >= 0)
        return loadMeter.displayed;
    return juce::jlimit(0, 100, juce::roundToInt(looper.getLoadPercentage()));
}

void TopBar::paint(juce::Graphics& g)
{
    if (hideControls)
        return;
    g.setColour(mutedColour());
    g.setFont(loadMeterFont());
    g.drawText(juce::String(getDisplayedLoadPercent()) + "%", loadMeterTextBounds(getLocalBounds()),
               juce::Justification::centredRight, true);
}

juce::ShapeButton* TopBar::findButton(const juce::String& name)
{
    for (auto* button : std::initializer_list<juce::ShapeButton*>{
             &fullscreenButton, &themeButton, &gridStatusButton, &runtimeWebButton, &tapePlayButton, &tapeStopButton,
             &tapeFastForwardButton, &tapeRewindButton, &tapeRecordButton})
        if (button->getName() == name)
            return button;
    // Null for a name no button carries, so callers must check.
    return nullptr;
}

juce::Font TopBar::loadMeterFont() const
{
    // The text does not shrink below 10: a scale of 0.5 would give 9 and is raised.
    return makeInterfaceFont(typeface, juce::jmax(18.0f * textScale, 10.0f));
}

void TopBar::resized()
{
    loadMeterRepaintArea.reset();
    if (hideControls) {
        for (auto* button : std::initializer_list<juce::Component*>{
                 &fullscreenButton, &themeButton, &gridStatusButton, &runtimeWebButton, &tapePlayButton,
                 &tapeStopButton, &tapeFastForwardButton, &tapeRewindButton, &tapeRecordButton}) {
            button->setBounds({});
            button->setVisible(false);
        }
        return;
    }
    const auto b = getLocalBounds();
    const int x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    // The icons stay within the top 42 units however tall the bar is. At a height of 42, labelH is
    // 30, the 18-unit icons start at 12 and the 16-unit grid icon at 13, so all are centred on 21.
    const int bar = juce::jmin(h, 42);
    const int labelH = juce::jmax(bar - 12, 0);
    const int iconY = y + 6 + (labelH - 18) / 2;
    const int gridY = y + 6 + (labelH - 16) / 2;

    // A running left edge: without the full-screen button the others move up into its place. With
    // x = 0 the theme, web and grid icons stand at 34, 58 and 82 in the standalone program, and at
    // 10, 34 and 58 in a plugin.
    int column = x + 10;
    if (isStandalone()) {
        fullscreenButton.setVisible(true);
        fullscreenButton.setBounds(column, iconY, 18, 18);
        column += 24;
    } else {
        fullscreenButton.setVisible(false);
        fullscreenButton.setBounds({});
    }
    themeButton.setBounds(column, iconY, 18, 18);
    runtimeWebButton.setBounds(column + 24, iconY, 18, 18);
    gridStatusButton.setBounds(column + 48, gridY, 16, 16);

    // The tape row is 106 wide: five steps of 22 less the last gap of 4. With x = 0 and a width of
    // 800, avail is 780 and centred is 347, so the row runs from 347 to 453.
    const int avail = juce::jmax(w - 20, 0);
    int start = x + 10;
    const int centred = x + avail / 2 - 43;
    if (avail > 106 && centred >= x + 10)
        start = juce::jmin(centred, x + avail - 96);
    tapeRewindButton.setBounds(start, iconY, 18, 18);
    tapeStopButton.setBounds(start + 22, iconY, 18, 18);
    tapePlayButton.setBounds(start + 44, iconY, 18, 18);
    tapeFastForwardButton.setBounds(start + 66, iconY, 18, 18);
    tapeRecordButton.setBounds(start + 88, iconY, 18, 18);
}

} // namespace yemt
