#include "editor/YEMTEditor.h"

#include "editor/loops/EngineLoopState.h"
#include "editor/platform/OpenInBrowser.h"
#include "editor/platform/WindowVisibility.h"
#include "editor/settings/UiSettings.h"
#include "editor/theme/EditorIcons.h"
#include "processor/YEMTProcessor.h"

#include <cmath>
#include <cstdio>

namespace {

const char* const kPluginPolicyHint = "Set YEMT_VOVA_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.";
// The button property that remembers the colour last given, so the 60 Hz
// refresh repaints a button only when its colour really changes.
const juce::Identifier kShownColour{"yemtShownColour"};

} // namespace

// ---------------------------------------------------------------------------
// Nested classes

YEMTEditor::FullBoundsShapeButton::FullBoundsShapeButton(const juce::String& name)
    : juce::ShapeButton(name, juce::Colour(0x00000000), juce::Colour(0x00000000), juce::Colour(0x00000000))
{}

bool YEMTEditor::FullBoundsShapeButton::hitTest(int x, int y)
{
    return getLocalBounds().contains(x, y);
}

juce::Font YEMTEditor::EditorLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    const float height = juce::jmax(juce::jmax(static_cast<float>(buttonHeight - 10), 16.0f) * textScale, 12.0f);
    return makeFont(typeface, height);
}

// ---------------------------------------------------------------------------
// Construction

YEMTEditor::YEMTEditor(YEMTProcessor& p) : juce::AudioProcessorEditor(p), processor(p), loopManager(p)
{
    computeScaleAndSize();
    lookAndFeel.textScale = juce::jlimit(0.7f, 1.0f, textScale);
    if (yemt::isUiScaleDebugEnabled())
        logUiScaleLine();

    // Its paint fills every pixel: the window beneath need not paint first.
    setOpaque(true);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    // The bold face itself: every text of the interface is bold (makeFont).
    interfaceTypeface = loadEmbeddedTypeface("Poppins-Bold.ttf");
    if (interfaceTypeface != nullptr)
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(interfaceTypeface);
    lookAndFeel.typeface = interfaceTypeface;

    loopManager.onSelectionChanged = [this](bool) {
        onLoopSelectionChanged();
        repaint();
    };
    loopManager.onMouseDownIntercept = [this](const juce::MouseEvent& event) {
        return handleMouseDownIntercept(event);
    };
    loopManager.onPanVolumeDrag = [this](double pan, double volumeDb) { setSelectedPanVolume(pan, volumeDb); };
    loopManager.onOutsideDrag = [this](double position) { setSelectedParameterFromDrag(position); };
    loopManager.onOutsideDragEnd = [this] { endParameterDrag(); };
    loopManager.onMouseMove = [this](const juce::MouseEvent& event) { updateHoverCursorAndTooltip(event); };
    loopManager.setCpuMeter(&cpuMeter);
    connectPresetsAndSessions();
    helpPanel.onRepaint = [this](juce::Rectangle<int> area) { repaint(area); };
    helpPanel.onClosed = [this] { helpPanelClosed(); };
    addAndMakeVisible(loopManager);
    buildIcons();
    buildButtons();
    makeStartupChoices();

    // The footer's entry field: return commits, escape discards, leaving it commits.
    // It sits on the value cell and looks like the value it replaces: right-aligned,
    // centred in the cell's height, without a frame of its own.
    numericEntry.setMultiLine(false, true);
    numericEntry.setReturnKeyStartsNewLine(false);
    numericEntry.setJustification(juce::Justification::centredRight);
    numericEntry.setBorder(juce::BorderSize<int>(0));
    numericEntry.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    numericEntry.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    numericEntry.setFont(interfaceFont(20.0f));
    numericEntry.setSelectAllWhenFocused(true);
    numericEntry.onReturnKey = [this] { commitNumericEntry(); };
    numericEntry.onEscapeKey = [this] { closeNumericEntry(); };
    numericEntry.onFocusLost = [this] {
        if (numericEntryOpen)
            commitNumericEntry();
    };
    addChildComponent(numericEntry);

    juce::Desktop::getInstance().addFocusChangeListener(this);
    frameClock = juce::VBlankAttachment(this, [this] { onVerticalBlank(); });
    juce::Component::SafePointer<YEMTEditor> self(this);
    juce::Timer::callAfterDelay(500, [self] {
        if (self != nullptr)
            self->onFirstShown();
    });
    logDropHost();
}

YEMTEditor::~YEMTEditor()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    frameClock = {};
    loopManager.setCpuMeter(nullptr);
    if (const auto total = cpuMeter.totalReport(); !total.empty()) {
        std::fprintf(stderr, "%s\n", total.c_str());
        std::fflush(stderr);
    }
}

bool YEMTEditor::isStandalone() const
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

void YEMTEditor::computeScaleAndSize()
{
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    uiScale = yemt::getUiScaleOverride().value_or(yemt::areaFitScale(primary));
    textScale = yemt::textScaleForUiScale(uiScale);
    auto size = yemt::scaledEditorSize(uiScale);
    if (isStandalone()) {
        const auto overrides = yemt::readStandaloneWindowOverrides(true);
        if (overrides.hasWidth)
            size.x = overrides.width;
        if (overrides.hasHeight)
            size.y = overrides.height;
        hideControls = overrides.hideControls;
    }
    helpPanel.setControlsHidden(hideControls);
    setSize(size.x, size.y);
    if (isStandalone()) {
        setResizable(true, false);
        setResizeLimits(size.x, size.y, juce::jmax(size.x, 4096), juce::jmax(size.y, 4096));
    }
}

void YEMTEditor::logUiScaleLine()
{
    auto& desktop = juce::Desktop::getInstance();
    const auto* primary = desktop.getDisplays().getPrimaryDisplay();
    const float displayScale = juce::jmax(yemt::primaryDisplayScale(), 1.0f);
    const double dpi = primary != nullptr ? primary->dpi : -1.0;
    const float effective = yemt::sanitizeDisplayScale(displayScale, dpi);
    const auto forced = yemt::getUiScaleOverride();
    const auto exec = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    std::fprintf(
        stderr,
        "[UI_SCALE] stage=ctor algo=%s exec=%s wrapper=%s standalone=%d globalScale=%.3f displayScale=%.3f "
        "primaryScale=%.3f primaryDpi=%.1f primaryUser=%dx%d approxScale=%.3f forcedScale=%s "
        "effectiveScale=%.3f displayDerivedScale=%.3f areaFitScale=%.3f finalScale=%.3f textScale=%.3f "
        "editorSize=%dx%d\n",
        "classfit-v3", exec.toRawUTF8(), wrapperTypeNameOf(processor.wrapperType).toRawUTF8(), isStandalone() ? 1 : 0,
        static_cast<double>(desktop.getGlobalScaleFactor()), static_cast<double>(displayScale),
        primary != nullptr ? primary->scale : -1.0, dpi, primary != nullptr ? primary->userArea.getWidth() : -1,
        primary != nullptr ? primary->userArea.getHeight() : -1,
        static_cast<double>(juce::Component::getApproximateScaleFactorForComponent(this)),
        forced ? juce::String(*forced, 3).toRawUTF8() : "none", static_cast<double>(effective),
        static_cast<double>(yemt::displayDerivedScale(effective)), static_cast<double>(yemt::areaFitScale(primary)),
        static_cast<double>(uiScale), static_cast<double>(textScale), getWidth(), getHeight());
    std::fflush(stderr);
}

void YEMTEditor::buildIcons()
{
    sunIcon = yemt::makeSunIconPath();
    moonIcon = yemt::makeMoonIconPath();
    smileIcon = loadSvgIconPath("smile.svg");
    maximizeIcon = yemt::makeMaximizeIconPath();
    minimizeIcon = yemt::makeMinimizeIconPath();
    terminalIcon = yemt::makeTerminalIconPath();
    gridIcon = yemt::makeGridIconPath();
    playIcon = loadSvgIconPath("play.svg");
    stopIcon = loadSvgIconPath("square.svg");
    fastForwardIcon = loadSvgIconPath("fast-forward.svg");
    rewindIcon = loadSvgIconPath("rewind.svg");
    recordIcon = loadSvgIconPath("circle.svg");
    closeIcon = loadSvgIconPath("x.svg");
}

void YEMTEditor::buildButtons()
{
    const bool showControls = !hideControls;
    auto prepare = [](juce::ShapeButton& button) {
        button.setWantsKeyboardFocus(false);
        button.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    };

    prepare(fullscreenButton);
    fullscreenButton.onClick = [this] { onFullscreenButtonClicked(); };
    fullscreenButton.setTooltip("Enter full screen");
    addChildComponent(fullscreenButton);
    fullscreenButton.setVisible(isStandalone() && showControls);

    prepare(themeButton);
    themeButton.onClick = [this] { onThemeButtonClicked(); };
    addChildComponent(themeButton);
    themeButton.setVisible(showControls);

    gridStatusButton.setWantsKeyboardFocus(false);
    gridStatusButton.setEnabled(false);
    addChildComponent(gridStatusButton);

    // The buttons light up from the engine state on every tick; their clicks
    // run the tape transport (editor/keys).
    struct Tape {
        FullBoundsShapeButton& button;
        const char* tooltip;
    };
    for (const auto& tape : {Tape{tapeRewindButton, "Rewind"}, Tape{tapeStopButton, "Stop (press again for start)"},
                             Tape{tapePlayButton, "Play"}, Tape{tapeFastForwardButton, "Fast Forward"},
                             Tape{tapeRecordButton, "Record"}}) {
        prepare(tape.button);
        tape.button.setTooltip(tape.tooltip);
        tape.button.onClick = [this, button = &tape.button] {
            // A click meant to dismiss the help panel must not also start or
            // stop a loop the musician could not see under it.
            if (closeHelpInsteadOfClick())
                return;
            if (button == &tapePlayButton)
                tapePlay();
            else if (button == &tapeStopButton)
                tapeStop();
            else if (button == &tapeRewindButton)
                tapeRewind();
            else if (button == &tapeFastForwardButton)
                tapeFastForward();
            else
                tapeRecord();
        };
        addChildComponent(tape.button);
        tape.button.setVisible(showControls);
    }

    prepare(runtimeWebButton);
    runtimeWebButton.setTooltip("Open runtime web editor");
    runtimeWebButton.onClick = [this] { onRuntimeWebButtonClicked(); };
    addChildComponent(runtimeWebButton);
    const bool runtimeAllowed = processor.isVovaRuntimeAllowed();
    runtimeWebButton.setEnabled(runtimeAllowed);
    runtimeWebButton.setVisible(runtimeAllowed && showControls);
    if (!runtimeAllowed)
        runtimeWebButton.setTooltip(juce::String("Runtime web editor is disabled in plugin wrappers. ")
                                    + kPluginPolicyHint);
}

void YEMTEditor::makeStartupChoices()
{
    setTheme(readTheme(), false);
    helpPanel.setShowOnStartup(readShowHelpOnStartup());
    presets.loadPresets();

    loopManager.refresh(false);
    const auto active = processor.getPublishedActiveLoop();
    const auto handles = processor.getVoiceHandles();
    if (active.valid)
        loopManager.selectLoop(active.id);
    else if (!handles.empty())
        loopManager.selectLoop(handles.front());

    const int index = readLastPresetIndex();
    const bool autoApply = processor.consumeStartupPresetAutoApply();
    const bool valid = index >= 0 && index < yemt::kPresetSlotCount;
    if (autoApply && valid) {
        juce::Logger::writeToLog("[lifecycle] startup preset applying index=" + juce::String(index));
        presets.applyPreset(index, false);
    } else {
        juce::Logger::writeToLog(juce::String("[lifecycle] startup preset skipped; selecting init patch index=0 (")
                                 + (valid ? "last preset retained on disk only" : "no valid saved preset") + ")");
        presets.setCurrentPresetIndex(0);
    }
}

// ---------------------------------------------------------------------------
// What presets and session archives reach beyond the processor

void YEMTEditor::connectPresetsAndSessions()
{
    presets.readGlobals = [this]() -> yemt::GlobalSettings { return globalView; };
    presets.onGlobalsApplied = [this](const yemt::GlobalSettings& globals) { setGlobalsFrom(globals); };
    presets.onLoopsReplaced = [this] { followReplacedLoops(); };
    presets.onIndexRemembered = [this](int index) { writeLastPresetIndex(index); };
    presets.onError = [this](const juce::String& text) { showStatusMessage(text, 1, 4.0); };
    presets.onShownChanged = [this] { repaint(); };

    sessions.readGlobals = [this]() -> yemt::GlobalSettings { return globalView; };
    sessions.onGlobalsRead = [this](const yemt::GlobalSettings& globals) { setGlobalsFrom(globals); };
    sessions.readLoopCursor = [this] { return loopParameterCursor; };
    sessions.readGlobalCursor = [this] { return globalParameterCursor; };
    sessions.onCursorsRead = [this](double loopKind, double globalIndex) {
        restoreParameterCursors(loopKind, globalIndex);
    };
    sessions.readSelectedLoop = [this] { return loopManager.getSelectedLoopId(); };
    sessions.cachedLoopControls = [this](yemt::VoiceHandle loop) { return findLoopControls(loop); };
    sessions.defaultLoopControls = [this] { return makeDefaultLoopControls(); };
    sessions.loopControlsToRestore = [this](yemt::VoiceHandle loop) { return getLoopControlsForLoop(loop); };
    sessions.onLoopControlsRestored = [this](yemt::VoiceHandle loop, EditorLoopControlState& entry) {
        queueLoopControls(loop, entry);
    };
    sessions.onLoopsReplaced = [this] { loopManager.refresh(false); };
    sessions.onRestored = [this](std::optional<yemt::VoiceHandle> selected) {
        if (selected)
            loopManager.selectLoop(*selected);
        onLoopSelectionChanged();
        pruneLoopControlCache();
        pushActiveLoopToProcessor();
        repaint();
    };
    sessions.onError = [this](const juce::String& text, double seconds) { showStatusMessage(text, 1, seconds); };
    sessions.onResult = [this](const juce::String& verb, bool failed) {
        showResultBurst(verb, "session", failed, true);
    };
}

void YEMTEditor::setGlobalsFrom(const yemt::GlobalSettings& globals)
{
    static_cast<yemt::GlobalSettings&>(globalView) = globals;
    pushGlobalControls();
}

void YEMTEditor::followReplacedLoops()
{
    loopManager.refresh(false);
    onLoopSelectionChanged();
    pruneLoopControlCache();
}

// ---------------------------------------------------------------------------
// Theme

void YEMTEditor::setTheme(EditorTheme theme, bool persist)
{
    const auto old = themeId;
    themeId = theme;
    loopManager.setTheme(theme);
    refreshThemeButtons();
    if (old != theme)
        repaint();
    if (persist)
        yemt::writeUiSettingsKey(yemt::uiSettingsFile(), "theme", juce::String(yemt::themeKey(theme)));
}

void YEMTEditor::cycleTheme()
{
    setTheme(yemt::nextTheme(themeId), true);
}

void YEMTEditor::refreshThemeButtons()
{
    setButtonShape(runtimeWebButton, terminalIcon);
    setMutedColours(runtimeWebButton);
    setButtonShape(tapePlayButton, playIcon);
    setButtonShape(tapeStopButton, stopIcon);
    setButtonShape(tapeFastForwardButton, fastForwardIcon);
    setButtonShape(tapeRewindButton, rewindIcon);
    setButtonShape(tapeRecordButton, recordIcon);
    updateFullscreenButton();

    const juce::Path* icon = &smileIcon;
    const char* tooltip = "Switch to smile mode";
    if (themeId == yemt::kSmileTheme) {
        icon = &sunIcon;
        tooltip = "Switch to light mode";
    } else if (themeId == yemt::kLightTheme) {
        icon = &moonIcon;
        tooltip = "Switch to dark mode";
    }
    setButtonShape(themeButton, *icon);
    themeButton.setTooltip(tooltip);
    setMutedColours(themeButton);

    setButtonShape(gridStatusButton, gridIcon);
    setMutedColours(gridStatusButton);
    updateTransportButtons();
}

void YEMTEditor::setButtonColours(juce::ShapeButton& button, juce::Colour colour)
{
    auto& properties = button.getProperties();
    const juce::var shown(static_cast<juce::int64>(colour.getARGB()));
    if (properties[kShownColour] == shown)
        return;
    properties.set(kShownColour, shown);
    button.setColours(colour, colour.withAlpha(0.7f), colour.withAlpha(0.5f));
    button.repaint();
}

void YEMTEditor::setMutedColours(juce::ShapeButton& button)
{
    setButtonColours(button, getThemeMutedColour());
}

void YEMTEditor::setButtonShape(juce::ShapeButton& button, const juce::Path& shape)
{
    // An icon that failed to load leaves the button as it was.
    if (shape.isEmpty())
        return;
    button.setShape(shape, false, true, false);
    button.repaint();
}

juce::Font YEMTEditor::makeFont(const juce::Typeface::Ptr& typeface, float height)
{
    return yemt::makeInterfaceFont(typeface, height);
}

// ---------------------------------------------------------------------------
// Top bar

void YEMTEditor::updateTransportButtons()
{
    bool play = false, stop = false, fastForward = false, rewind = false, record = false;
    if (const auto selected = getSelectedLoopId()) {
        const auto state = getEngineLoopState(*selected);
        const bool playing = state.has_value() && state->playing != 0;
        // The musician's rate: a file recorded at another sample rate plays
        // at its own pitch through a multiplier that is not a tape speed.
        double rate = 1.0;
        if (state.has_value())
            rate = state->rateMultiplier > 0.0 ? state->rate / state->rateMultiplier : state->rate;
        const bool unitRate = std::abs(rate - 1.0) <= 1e-6;
        play = playing && unitRate;
        stop = !playing;
        fastForward = playing && rate > 0.0 && !unitRate;
        rewind = playing && rate < -1e-6;
        record = state.has_value() && state->recording != 0;
    } else {
        const auto handles = processor.getVoiceHandles();
        if (!handles.empty()) {
            bool all = true, none = true;
            for (const auto handle : handles) {
                if (const auto state = getEngineLoopState(handle)) {
                    all = all && state->playing != 0;
                    none = none && state->playing == 0;
                }
            }
            play = all;
            stop = none;
        }
    }
    const auto palette = getThemePalette();
    const auto unlit = palette.muted.withAlpha(0.82f);
    setButtonColours(tapePlayButton, play ? palette.foreground : unlit);
    setButtonColours(tapeStopButton, stop ? palette.foreground : unlit);
    setButtonColours(tapeFastForwardButton, fastForward ? palette.foreground : unlit);
    setButtonColours(tapeRewindButton, rewind ? palette.foreground : unlit);
    setButtonColours(tapeRecordButton, record ? palette.accent : unlit);
}

void YEMTEditor::updateFullscreenButton()
{
    if (!isStandalone()) {
        fullscreenButton.setVisible(false);
        fullscreenButton.setBounds({});
        return;
    }
    setMutedColours(fullscreenButton);
    const auto* peer = getPeer();
    const bool full = peer != nullptr && peer->isFullScreen();
    const auto& icon = full ? minimizeIcon : maximizeIcon;
    const juce::var shownShape(full);
    if (fullscreenButton.getProperties()["yemtFullScreen"] != shownShape) {
        fullscreenButton.getProperties().set("yemtFullScreen", shownShape);
        setButtonShape(fullscreenButton, icon);
    }
    fullscreenButton.setTooltip(full ? "Exit full screen" : "Enter full screen");
}

void YEMTEditor::openRuntimeWebEditor()
{
    if (!processor.isVovaRuntimeAllowed()) {
        juce::Logger::writeToLog(juce::String("[vova] runtime web UI disabled by policy; ") + kPluginPolicyHint);
        return;
    }
    const auto url = processor.getRuntimeWebUiUrl();
    if (url.isEmpty()) {
        juce::Logger::writeToLog("[vova] runtime web UI unavailable");
        showStatusMessage("The live-coding editor is not running", 1, 3.2);
        return;
    }
    const auto launch = yemt::openInDefaultBrowser(url);
    if (!launch.started) {
        juce::Logger::writeToLog("[vova] runtime web UI not opened: " + launch.error);
        showStatusMessage(launch.error, 1, 6.0);
    }
}

bool YEMTEditor::closeHelpInsteadOfClick()
{
    if (!helpPanel.isHelpOverlayVisible())
        return false;
    helpPanel.hideHelpOverlay();
    return true;
}

void YEMTEditor::onThemeButtonClicked()
{
    if (!closeHelpInsteadOfClick())
        cycleTheme();
}

void YEMTEditor::onFullscreenButtonClicked()
{
    if (closeHelpInsteadOfClick() || !isStandalone())
        return;
    if (auto* peer = getPeer())
        peer->setFullScreen(!peer->isFullScreen());
    updateFullscreenButton();
}

void YEMTEditor::onRuntimeWebButtonClicked()
{
    if (!closeHelpInsteadOfClick())
        openRuntimeWebEditor();
}

bool YEMTEditor::shouldTakeFocusFrom(const juce::Component* focused) const
{
    if (focused == nullptr || focused == this || isParentOf(focused))
        return false;
    return focused->getTopLevelComponent() == getTopLevelComponent();
}

void YEMTEditor::globalFocusChanged(juce::Component* focused)
{
    // Called after the focus moved (asynchronously), so the window's own
    // choice is undone before the next key arrives. A dialog still open over
    // the window keeps the keys.
    if (shouldTakeFocusFrom(focused) && isShowing() && !isCurrentlyBlockedByAnotherModalComponent())
        grabKeyboardFocus();
}

bool YEMTEditor::handleMouseDownIntercept(const juce::MouseEvent& event)
{
    if (numericEntryOpen)
        return handleClickWhileNumericEntry(event);
    // While Ctrl shows the overview, clicks must not reach the rings under it.
    if (overviewVisible)
        return true;
    if (handleHelpOverlayClick(event))
        return true;
    if (toggleFooterWaveformExpanded(event))
        return true;
    return handleFooterDoubleClick(event);
}

void YEMTEditor::mouseDown(const juce::MouseEvent& event)
{
    if (handleHelpOverlayClick(event))
        return;
    if (numericEntryOpen)
        commitNumericEntry();
    grabKeyboardFocus();
}

void YEMTEditor::updateGridStatusButton()
{
    const auto status = processor.getGridStatus();
    const bool visible = status.connected && !hideControls;
    if (visible != gridConnectedShown) {
        gridConnectedShown = visible;
        gridStatusButton.setVisible(visible);
    }
    if (status.text != gridStatusText) {
        gridStatusText = status.text;
        gridStatusButton.setTooltip(gridStatusText);
    }
}

juce::ShapeButton* YEMTEditor::findTopBarButton(const juce::String& name)
{
    for (auto* button : std::initializer_list<juce::ShapeButton*>{
             &fullscreenButton, &themeButton, &gridStatusButton, &runtimeWebButton, &tapePlayButton, &tapeStopButton,
             &tapeFastForwardButton, &tapeRewindButton, &tapeRecordButton})
        if (button->getName() == name)
            return button;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Interface settings

juce::DynamicObject::Ptr YEMTEditor::readUiSettings() const
{
    return yemt::readUiSettingsFile(yemt::uiSettingsFile()).settings;
}

bool YEMTEditor::writeUiSettings(juce::DynamicObject& settings) const
{
    return yemt::writeUiSettingsFile(yemt::uiSettingsFile(), settings);
}

int YEMTEditor::readLastPresetIndex() const
{
    return yemt::lastPresetIndexFrom(*readUiSettings());
}

void YEMTEditor::writeLastPresetIndex(int index) const
{
    yemt::writeUiSettingsKey(yemt::uiSettingsFile(), "last_preset_index", index);
}

bool YEMTEditor::readShowHelpOnStartup() const
{
    return yemt::showHelpOnStartupFrom(*readUiSettings());
}

void YEMTEditor::writeShowHelpOnStartup(bool show) const
{
    yemt::writeUiSettingsKey(yemt::uiSettingsFile(), "show_help_on_startup", show);
}

EditorTheme YEMTEditor::readTheme() const
{
    return yemt::themeFrom(*readUiSettings());
}

// ---------------------------------------------------------------------------
// Start-up, help and status

void YEMTEditor::onFirstShown()
{
    if (firstShownHandled)
        return;
    firstShownHandled = true;
    // The panel opens on a timer, late on a busy machine: a launcher that
    // clicks it away waits for this line rather than for a guessed delay.
    if (helpPanel.openOnFirstShow() && yemt::isUiTimingDebugEnabled()) {
        std::fprintf(stderr, "[UI_TIMING] help panel opening\n");
        std::fflush(stderr);
    }
}

bool YEMTEditor::handleHelpOverlayClick(const juce::MouseEvent& event)
{
    return helpPanel.handleHelpOverlayClick(event.getEventRelativeTo(this).getPosition());
}

void YEMTEditor::helpPanelClosed()
{
    writeShowHelpOnStartup(false);
    // The hand shown over the close box is not wanted once the panel is gone.
    loopManager.setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void YEMTEditor::showStatusMessage(const juce::String& text, int kind, double seconds, bool withBurst)
{
    statusText = text;
    statusKind = kind;
    statusExpirySeconds = clockSeconds() + juce::jmax(seconds, 0.2);
    statusVisible = true;
    if (withBurst)
        showResultBurst("loading", "audio", kind == 1, true);
    else
        repaint(getStatusMessageBounds());
}

void YEMTEditor::clearStatusMessage()
{
    if (!statusVisible)
        return;
    statusVisible = false;
    statusText.clear();
    repaint(getStatusMessageBounds());
}

juce::Rectangle<int> YEMTEditor::getStatusMessageBounds() const
{
    const int width = juce::jlimit(120, 640, getWidth() - 32);
    return {(getWidth() - width) / 2, 50, width, 32};
}

double YEMTEditor::nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

std::optional<yemt::LoopState> YEMTEditor::getEngineLoopState(yemt::VoiceHandle id) const
{
    return yemt::knownLoopState(processor.getEngine(), id);
}

// ---------------------------------------------------------------------------
// Timer, layout and painting

void YEMTEditor::onVerticalBlank()
{
    if (framePacer.isFrame(nowSeconds(), windowSeen))
        runFrame();
}

void YEMTEditor::runFrame()
{
    if (!cpuMeter.isEnabled()) {
        runTimerTick();
        loopManager.runFrame(nowSeconds());
        return;
    }
    {
        const yemt::UiCpuMeter::Scope measured(cpuMeter, yemt::UiCpuMeter::editorTimer);
        runTimerTick();
    }
    loopManager.runFrame(nowSeconds());
    if (const auto line = cpuMeter.takePeriodicReport(); !line.empty()) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

bool YEMTEditor::updateWindowSeen()
{
    // A quarter of a second between checks while it is seen: each asks the
    // window system. Unseen, the frames come that seldom anyway.
    constexpr int kTicksPerVisibilityCheck = 15;
    bool seen = windowSeen;
    if (testWindowSeen) {
        seen = *testWindowSeen;
    } else if (!windowSeen || --ticksUntilVisibilityCheck <= 0) {
        ticksUntilVisibilityCheck = kTicksPerVisibilityCheck;
        seen = yemt::isWindowViewable(*this);
    }
    const bool cameBack = seen && !windowSeen;
    if (seen != windowSeen)
        loopManager.setRingPaintingWanted(seen);
    windowSeen = seen;
    if (cameBack)
        repaint(); // nothing was painted while it could not be seen
    return cameBack;
}

bool YEMTEditor::runTimerTick()
{
    bool asked = updateWindowSeen();
    updateGridStatusButton();
    // The controls first, so the tape buttons light from the loop they select.
    // Unseen, they follow the processor at the rate of the frames then.
    asked = (syncControlsTick(windowSeen) && overviewVisible) || asked;
    if (windowSeen) {
        updateFullscreenButton();
        updateTransportButtons();
        asked = updateLoadMeter() || asked;
        asked = repaintChangedFooter() || asked;
    }

    asked = helpPanel.advanceHelpFade() || asked;
    if (statusVisible && clockSeconds() >= statusExpirySeconds) {
        clearStatusMessage();
        asked = true;
    }

    if (holdKind != kHoldNone && holdOverlay.isActive()) {
        pollHoldAction();
        asked = true;
    }
    const double now = clockSeconds();
    float dt = 1.0f / 60.0f;
    if (lastHoldTickSeconds >= 0.0)
        dt = now < lastHoldTickSeconds ? 0.0f : static_cast<float>(juce::jmin(now - lastHoldTickSeconds, 0.1));
    lastHoldTickSeconds = now;
    // The overlay moves for a hold's second and a burst's spray: only where
    // it draws is repainted, once more after it stopped to wipe its last frame.
    if (holdOverlay.tick(dt) || !holdAreaShown.isEmpty()) {
        repaintHoldOverlay();
        asked = true;
    }

    // Ctrl going down or up reaches the editor as a key event at once
    // (modifierKeysChanged); the tick only asks the window system for the
    // pointer a few times a second, in case an event was missed, and every
    // tick while the overview follows the mouse.
    constexpr int kTicksPerPointerPoll = 15;
    if (overviewVisible || --ticksUntilPointerPoll <= 0) {
        ticksUntilPointerPoll = kTicksPerPointerPoll;
        asked = updateModifierOverlay() || asked;
    }

    if (!uiScaleTimerLinePrinted && yemt::isUiScaleDebugEnabled()) {
        uiScaleTimerLinePrinted = true;
        const auto screen = getScreenBounds();
        std::fprintf(stderr,
                     "[UI_SCALE] stage=timer wrapper=%s desktopScale=%.3f approxScale=%.3f localSize=%dx%d "
                     "screenBounds=%dx%d\n",
                     wrapperTypeNameOf(processor.wrapperType).toRawUTF8(), static_cast<double>(getDesktopScaleFactor()),
                     static_cast<double>(juce::Component::getApproximateScaleFactorForComponent(this)), getWidth(),
                     getHeight(), screen.getWidth(), screen.getHeight());
        std::fflush(stderr);
    }
    return asked;
}

void YEMTEditor::resized()
{
    const auto b = getLocalBounds();
    helpPanel.setEditorArea(b, uiScale);
    if (hideControls) {
        for (auto* button : std::initializer_list<juce::Component*>{
                 &fullscreenButton, &themeButton, &gridStatusButton, &runtimeWebButton, &tapePlayButton,
                 &tapeStopButton, &tapeFastForwardButton, &tapeRewindButton, &tapeRecordButton}) {
            button->setBounds({});
            button->setVisible(false);
        }
        loopManager.setBounds(b);
        return;
    }
    const int x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const int bar = juce::jmin(h, 42);
    const int labelH = juce::jmax(bar - 12, 0);
    const int iconY = y + 6 + (labelH - 18) / 2;
    const int gridY = y + 6 + (labelH - 16) / 2;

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

    loopManager.setBounds(b);
    layoutParameterOverview();
    positionNumericEntry();
    for (auto* button : std::initializer_list<juce::Component*>{
             &fullscreenButton, &themeButton, &runtimeWebButton, &gridStatusButton, &tapeRewindButton, &tapeStopButton,
             &tapePlayButton, &tapeFastForwardButton, &tapeRecordButton})
        button->toFront(false);
}

void YEMTEditor::paint(juce::Graphics& g)
{
    const yemt::UiCpuMeter::Scope measured(cpuMeter, yemt::UiCpuMeter::editorPaint);
    if (!windowSeen && !testWindowSeen)
        framePacer.wake(); // painted: the window may be back
    // The loop area paints its own background, and it covers the window.
    juce::RectangleList<int> bare(getLocalBounds());
    if (loopManager.isVisible())
        bare.subtract(loopManager.getBounds());
    if (!bare.isEmpty()) {
        g.setColour(getThemeBackground());
        g.fillRectList(bare);
    }
    if (!firstRunImportRequested) {
        // The last session's restore and the first start's sample import take
        // a while: the window shows first. The restore goes first, so that an
        // import only lands in a loop 1 the session did not replace.
        firstRunImportRequested = true;
        juce::MessageManager::callAsync([editor = juce::WeakReference<YEMTEditor>(this)] {
            if (editor != nullptr)
                editor->runStartupWork();
        });
    }
    if (!firstPaintTraced && yemt::isUiTimingDebugEnabled()) {
        // Wall-clock time, so that a launcher can tell how long the window took.
        firstPaintTraced = true;
        std::fprintf(stderr, "[UI_TIMING] first paint epochMs=%lld\n",
                     static_cast<long long>(juce::Time::currentTimeMillis()));
        std::fflush(stderr);
    }
}

void YEMTEditor::runStartupWork()
{
    if (processor.runPendingStartupRestore()) {
        loopManager.refresh(false);
        pruneLoopControlCache();
    }
    runFirstRunImport();
}

void YEMTEditor::runFirstRunImport()
{
    if (const auto imported = processor.runPendingFirstRunImport())
        selectImportedLoop(*imported);
}

void YEMTEditor::selectImportedLoop(yemt::VoiceHandle imported)
{
    loopManager.refresh(false);
    loopManager.selectLoop(imported);
    pruneLoopControlCache();
    processor.setActiveLoop({imported, true});
}

void YEMTEditor::paintOverChildren(juce::Graphics& g)
{
    const yemt::UiCpuMeter::Scope measured(cpuMeter, yemt::UiCpuMeter::editorPaint);
    if (hideControls)
        return;
    paintLoadMeter(g);
    paintFooter(g);
    const auto palette = getThemePalette();
    holdOverlay.setScale(textScale);
    holdOverlay.setBounds(getHoldOverlayBounds());
    holdOverlay.paint(g, palette.foreground, palette.muted, palette.accent, interfaceTypeface);
    paintStatusMessage(g);
    helpPanel.paintHelpOverlay(g, {themeId, interfaceTypeface, textScale, &closeIcon});
    paintParameterOverview(g);
}

void YEMTEditor::repaintHoldOverlay()
{
    // The same placement as paintOverChildren gives it.
    holdOverlay.setScale(textScale);
    holdOverlay.setBounds(getHoldOverlayBounds());
    const auto area = hideControls ? juce::Rectangle<int>() : holdOverlay.getPaintBounds();
    const auto stale = holdAreaShown.getUnion(area).getIntersection(getLocalBounds());
    holdAreaShown = area;
    if (!stale.isEmpty())
        repaint(stale);
}

void YEMTEditor::paintStatusMessage(juce::Graphics& g)
{
    if (!statusVisible || statusText.isEmpty())
        return;
    const auto palette = getThemePalette();
    const auto b = getStatusMessageBounds().toFloat();
    const bool error = statusKind == 1;
    g.setColour(error ? palette.accent.withAlpha(0.16f) : palette.muted.withAlpha(0.2f));
    g.fillRoundedRectangle(b, 7.0f);
    g.setColour(error ? palette.accent.withAlpha(0.95f) : palette.foreground.withAlpha(0.85f));
    g.drawRoundedRectangle(b, 7.0f, 1.1f);
    g.setColour(error ? palette.accent : palette.foreground);
    g.setFont(interfaceFont(14.0f));
    const auto text = juce::Rectangle<float>(b.getX() + 10.0f, b.getY() + 3.0f, juce::jmax(b.getWidth() - 20.0f, 0.0f),
                                             juce::jmax(b.getHeight() - 6.0f, 0.0f))
                          .toNearestInt();
    g.drawFittedText(statusText, text, juce::Justification::centred, 2);
}
