/*
 * Builds the plug-in's window and joins its parts, which reach one another through callbacks set
 * in the constructor: the loop area, top bar, footer, help panel, tape transport, hold actions,
 * presets, sessions and dropped audio. After that, input comes in through keys, clicks and drops,
 * and time through the vertical blank, which drives one tick per accepted frame. The footer holds
 * the loop controls that go to the processor, so code that adds, removes or swaps loops refreshes
 * the loop area first, then the selection, then the footer's cache. User actions that touch loops
 * first bring in a last session still waiting to be restored, because its swap replaces the loops.
 * Painting is split: the loop area covers the window, and what lies over it is drawn after the
 * children.
 */
#include "editor/YEMTEditor.h"

#include "editor/platform/WindowVisibility.h"
#include "editor/settings/UiSettings.h"
#include "editor/theme/EditorIcons.h"
#include "processor/YEMTProcessor.h"

#include <cmath>
#include <cstdio>

// ---------------------------------------------------------------------------
// Nested classes

juce::Font YEMTEditor::EditorLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // The label is 10 px lower than its button, at least 16 before scaling and at least 12 after
    // it. A 30 px button at scale 0.8 gives 20 * 0.8 = 16; a 20 px button at 0.7 gives 16 * 0.7 =
    // 11.2, raised to 12.
    const float height = juce::jmax(juce::jmax(static_cast<float>(buttonHeight - 10), 16.0f) * textScale, 12.0f);
    return makeFont(typeface, height);
}

// ---------------------------------------------------------------------------
// Construction

YEMTEditor::YEMTEditor(YEMTProcessor& p) : juce::AudioProcessorEditor(p), processor(p), looper(p), loopManager(p)
{
    // This runs before the rest because the lines below use the textScale it sets, and because it
    // passes hideControls on to the panels. Its setSize call already leads to resized(), so
    // resized() must work before any callback is connected.
    computeScaleAndSize();
    // Button text shrinks with the interface but does not grow past its normal size: a textScale
    // of 1.3 becomes 1.0 here, while the top bar and footer get the unclamped value.
    lookAndFeel.textScale = juce::jlimit(0.7f, 1.0f, textScale);
    if (yemt::isUiScaleDebugEnabled())
        logUiScaleLine();

    // Its paint fills every pixel: the window beneath need not paint first.
    setOpaque(true);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    // The bold face itself: every text of the interface is bold (makeFont).
    interfaceTypeface = loadEmbeddedTypeface("Poppins-Bold.ttf");
    // If the embedded face cannot be loaded, JUCE's default sans serif stays as it is. When it did
    // load, the default look and feel is changed, which is shared by the components in this
    // process that use it.
    if (interfaceTypeface != nullptr)
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(interfaceTypeface);
    lookAndFeel.typeface = interfaceTypeface;
    topBar.setTypeface(interfaceTypeface, textScale);
    footer.setTypeface(interfaceTypeface, textScale);

    // The callbacks below capture this without a guard. That holds because loopManager is a member
    // and goes away with the editor; a callback that can fire later, such as the delayed one at
    // the end of this constructor, needs a safe pointer.
    loopManager.onSelectionChanged = [this](bool) {
        footer.onLoopSelectionChanged();
        repaint();
    };
    // A result of true means the click has been used up and must not reach the loops; false lets
    // the loop area do its own hit test.
    loopManager.onMouseDownIntercept = [this](const juce::MouseEvent& event) {
        return handleMouseDownIntercept(event);
    };
    loopManager.onPanVolumeDrag = [this](double pan, double volumeDb) { footer.setSelectedPanVolume(pan, volumeDb); };
    loopManager.onOutsideDrag = [this](double position) { footer.setSelectedParameterFromDrag(position); };
    loopManager.onOutsideDragEnd = [this] { footer.endParameterDrag(); };
    loopManager.onMouseMove = [this](const juce::MouseEvent& event) { updateHoverCursorAndTooltip(event); };
    // The loop area keeps a pointer to this meter, so the destructor takes it back before the
    // members are destroyed.
    loopManager.setCpuMeter(&cpuMeter);
    connectFooter();
    connectDroppedAudio();
    connectPresetsAndSessions();
    connectParameterOverview();
    helpPanel.onRepaint = [this](juce::Rectangle<int> area) { repaint(area); };
    helpPanel.onClosed = [this] { helpPanelClosed(); };
    addAndMakeVisible(loopManager);
    closeIcon = loadSvgIconPath("x.svg");
    connectTopBar();
    connectTapeTransport();
    connectHoldActions();
    addAndMakeVisible(topBar);
    // This comes after the connect calls because it can apply a preset, whose callbacks reach the
    // footer and the loop area. Moved further up, the preset would be applied with those callbacks
    // still empty.
    makeStartupChoices();

    footer.setNumericEntryParent(*this);

    // The desktop keeps a plain pointer to the listener, so this call must stay paired with the
    // removal in the destructor.
    juce::Desktop::getInstance().addFocusChangeListener(this);
    frameClock = juce::VBlankAttachment(this, [this] { onVerticalBlank(); });
    // The delayed call cannot be cancelled, and a host may close the window within the half
    // second. The safe pointer turns null when the editor is deleted, and the call then does
    // nothing.
    juce::Component::SafePointer<YEMTEditor> self(this);
    juce::Timer::callAfterDelay(500, [self] {
        if (self != nullptr)
            self->onFirstShown();
    });
    droppedAudio.logDropHost();
}

YEMTEditor::~YEMTEditor()
{
    // The outside sources of callbacks are cut off first: the focus listener, then the vertical
    // blank. No frame can then run on an editor that is half destroyed.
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

// Works out the scale, then the size, then hands both on. A scale override wins over the scale
// fitted to the primary display, and in the standalone program the width and height can each be
// overridden separately, so one may be forced while the other follows the scale.
void YEMTEditor::computeScaleAndSize()
{
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    uiScale = yemt::getUiScaleOverride().value_or(yemt::areaFitScale(primary));
    textScale = yemt::textScaleForUiScale(uiScale);
    auto size = yemt::scaledEditorSize(uiScale);
    // Window overrides are read for the standalone program alone; inside a host, hideControls
    // keeps its initial value.
    if (isStandalone()) {
        const auto overrides = yemt::readStandaloneWindowOverrides(true);
        if (overrides.hasWidth)
            size.x = overrides.width;
        if (overrides.hasHeight)
            size.y = overrides.height;
        hideControls = overrides.hideControls;
    }
    helpPanel.setControlsHidden(hideControls);
    topBar.setControlsHidden(hideControls);
    footer.setControlsHidden(hideControls);
    // JUCE calls resized() from within setSize when the size changes, and resized() reads uiScale,
    // textScale and hideControls. They must have their final values by this line.
    setSize(size.x, size.y);
    if (isStandalone()) {
        setResizable(true, false);
        // The starting size is also the smallest size. The upper limit is 4096 or the starting
        // size if that is larger, so the maximum never falls below the minimum: 1200 wide may grow
        // to 4096, while a forced 5000 stays at 5000.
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
    // A missing primary display is printed as -1 in its fields, not left out, so the line keeps
    // its shape. The raw text pointers come from temporary strings, which live until the end of
    // this whole call; moving one into a pointer variable beforehand would leave it dangling.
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

void YEMTEditor::connectTopBar()
{
    topBar.closesHelpInstead = [this] { return closeHelpInsteadOfClick(); };
    topBar.onThemeClicked = [this] { cycleTheme(); };
    topBar.onTapeClicked = [this](yemt::TopBar::TapeButton button) {
        using Tape = yemt::TopBar::TapeButton;
        // A tape button acts on the selected loop, so a waiting session has to replace the loops
        // before the transport looks at the selection.
        bringInLastSessionFirst();
        switch (button) {
        case Tape::rewind: tapeTransport.tapeRewind(); break;
        case Tape::stop: tapeTransport.tapeStop(); break;
        case Tape::play: tapeTransport.tapePlay(); break;
        case Tape::fastForward: tapeTransport.tapeFastForward(); break;
        case Tape::record: tapeTransport.tapeRecord(); break;
        }
    };
    topBar.onError = [this](const juce::String& text, double seconds) {
        showStatusMessage(text, StatusKind::error, seconds);
    };
}

void YEMTEditor::connectTapeTransport()
{
    tapeTransport.selectedLoop = [this] { return loopManager.getSelectedLoopId(); };
    tapeTransport.clockSeconds = [this] { return clockSeconds(); };
    // Stores a new rate in three places in a fixed order: the footer's cached entry, the
    // processor, and the visible controls. The entry comes first because the other two are filled
    // from it.
    tapeTransport.storeLoopRate = [this](yemt::VoiceHandle loop, double rate) {
        auto* entry = footer.getLoopControlsForLoop(loop);
        // No entry means the footer has no controls for this loop; false tells the transport that
        // the rate was not stored.
        if (entry == nullptr)
            return false;
        entry->playbackRate = rate;
        processor.setLoopControlState(loop, footer.toProcessorLoopControls(*entry));
        // The footer shows one loop at a time. Loading the entry of a loop that is not selected
        // would put its values in front of the musician as if they belonged to the selected one.
        if (loopManager.getSelectedLoopId() == loop)
            footer.loadLoopControlsIntoView(*entry);
        return true;
    };
    // The strip repainted is the height of the top bar, the same 42 px cap that resized() uses;
    // change the two together.
    tapeTransport.onTransportChanged = [this] {
        updateTransportButtons();
        repaint(0, 0, getWidth(), juce::jmin(getHeight(), 42));
    };
}

void YEMTEditor::connectHoldActions()
{
    holdActions.clockSeconds = [this] { return clockSeconds(); };
    // testKeyDown, when set, takes the place of the real keyboard, so a held key can be simulated
    // without a window.
    holdActions.isKeyDown = [this](int keyCode) {
        return testKeyDown ? testKeyDown(keyCode) : juce::KeyPress::isKeyCurrentlyDown(keyCode);
    };
    // An empty rectangle stands for the whole window here, not for nothing to paint.
    holdActions.onRepaint = [this](juce::Rectangle<int> area) {
        if (area.isEmpty())
            repaint();
        else
            repaint(area);
    };
    // The loop area is refreshed first so that it has let go of the deleted loop; the footer then
    // drops cached controls for loops that are gone and sends the processor the loop that is now
    // selected.
    holdActions.onLoopDeleted = [this] {
        loopManager.refresh(false);
        footer.pruneLoopControlCache();
        footer.pushActiveLoopToProcessor();
    };
    holdActions.onLoopCleared = [this] { footer.pushActiveLoopToProcessor(); };
    holdActions.onError = [this](const juce::String& text, double seconds) {
        showStatusMessage(text, StatusKind::error, seconds);
    };
}

// Builds the functions through which key bindings act on the editor. They look up the selection
// and the loop handles when a key is pressed, not when the targets are made, so they keep working
// after loops are added or swapped.
yemt::KeyBindings::Targets YEMTEditor::makeKeyTargets()
{
    yemt::KeyBindings::Targets targets;
    targets.selectedLoop = [this] { return loopManager.getSelectedLoopId(); };
    // The index counts through the processor's current handles from 0. With three loops, index 3
    // is past the end and the key does nothing.
    targets.selectLoopAt = [this](std::size_t index) {
        const auto handles = processor.getVoiceHandles();
        if (index >= handles.size())
            return;
        loopManager.selectLoop(handles[index]);
        footer.pruneLoopControlCache();
        footer.pushActiveLoopToProcessor();
        repaint();
    };
    // Copying remembers the loop's handle, not its audio, so a later paste duplicates the loop as
    // it is by then. With nothing selected, the earlier source is kept.
    targets.copyLoop = [this] {
        if (const auto sel = loopManager.getSelectedLoopId())
            copySourceLoopId = *sel;
    };
    targets.pasteLoop = [this] {
        // The copy of the audio is made off the message thread, so the window
        // keeps answering; the copy is selected once it is there.
        if (!copySourceLoopId)
            return;
        juce::String why;
        // The background copy may finish after the window has closed, so the callback holds a weak
        // reference and gives up when it is null. It receives either the new loop or none with a
        // reason; an empty reason is passed over without a message.
        const auto done = [editor = juce::WeakReference<YEMTEditor>(this)](std::optional<yemt::VoiceHandle> copy,
                                                                           const juce::String& refused) {
            if (editor == nullptr)
                return;
            if (!copy) {
                if (refused.isNotEmpty())
                    editor->showStatusMessage("The loop was not duplicated. " + refused, StatusKind::error, 6.0);
                return;
            }
            // The copy becomes the next source: pasting twice duplicates the first copy the second
            // time, not the original loop.
            editor->copySourceLoopId = *copy;
            editor->afterLoopCreated(*copy);
        };
        // A refusal can come at two moments: at once, through the false result and the reason
        // filled in here, or later through the callback above. Both lead to the same message.
        if (!processor.duplicateLoopInBackground(*copySourceLoopId, done, &why) && why.isNotEmpty())
            showStatusMessage("The loop was not duplicated. " + why, StatusKind::error, 6.0);
    };
    targets.newLoop = [this] {
        juce::String why;
        if (const auto created = processor.createNewLoop(&why))
            afterLoopCreated(*created);
        else if (why.isNotEmpty())
            showStatusMessage("No new loop. " + why, StatusKind::error, 6.0);
    };
    targets.cycleTheme = [this] { cycleTheme(); };
    targets.footerKey = [this](const juce::KeyPress& key) { return footer.handleFooterKey(key); };
    return targets;
}

// Restores what the interface remembered: theme, help setting, presets and the last preset. The
// theme is set without saving because it has just been read from the settings file. Loops are
// listed and one is selected before a preset may be applied.
void YEMTEditor::makeStartupChoices()
{
    setTheme(readTheme(), false);
    helpPanel.setShowOnStartup(readShowHelpOnStartup());
    presets.loadPresets();

    loopManager.refresh(false);
    selectActiveOrFirstLoop();

    const int index = readLastPresetIndex();
    // The processor is asked even if the saved index turns out to be unusable. A preset is applied
    // on its own only when the processor agrees and the index lies from 0 up to, but not
    // including, the slot count.
    const bool autoApply = processor.consumeStartupPresetAutoApply();
    const bool valid = index >= 0 && index < yemt::kPresetSlotCount;
    if (autoApply && valid) {
        juce::Logger::writeToLog("[lifecycle] startup preset applying index=" + juce::String(index));
        presets.applyPreset(index, false);
    } else {
        juce::Logger::writeToLog(juce::String("[lifecycle] startup preset skipped; selecting init patch index=0 (")
                                 + (valid ? "last preset retained on disk only" : "no valid saved preset") + ")");
        // This sets slot 0 as the current one without going through applyPreset, unlike the branch
        // above.
        presets.setCurrentPresetIndex(0);
    }
    // The presets shown are not the file's: the musician reads why, as the log does.
    if (presets.getLoadProblem().isNotEmpty())
        showStatusMessage(presets.getLoadProblem(), StatusKind::error, 12.0);
}

// ---------------------------------------------------------------------------
// What presets and session archives reach beyond the processor

void YEMTEditor::connectPresetsAndSessions()
{
    presets.readGlobals = [this]() -> yemt::GlobalSettings { return footer.getGlobalView(); };
    presets.onGlobalsApplied = [this](const yemt::GlobalSettings& globals) { footer.setGlobalsFrom(globals); };
    // A preset can replace the loops, so the handles held by the loop area and the footer have to
    // be brought up to date afterwards.
    presets.onLoopsReplaced = [this] { followReplacedLoops(); };
    presets.onIndexRemembered = [this](int index) { writeLastPresetIndex(index); };
    presets.onError = [this](const juce::String& text) { showStatusMessage(text, StatusKind::error, 4.0); };
    presets.onShownChanged = [this] { repaint(); };

    // Sessions reach the footer in both directions: the read callbacks collect globals, cursors
    // and loop controls, and the others put them back. The footer's state can then travel in an
    // archive without the session code knowing the footer.
    sessions.readGlobals = [this]() -> yemt::GlobalSettings { return footer.getGlobalView(); };
    sessions.onGlobalsRead = [this](const yemt::GlobalSettings& globals) { footer.setGlobalsFrom(globals); };
    sessions.readLoopCursor = [this] { return footer.getLoopParameterCursor(); };
    sessions.readGlobalCursor = [this] { return footer.getGlobalParameterCursor(); };
    sessions.onCursorsRead = [this](double loopKind, double globalIndex) {
        footer.restoreParameterCursors(loopKind, globalIndex);
    };
    sessions.readSelectedLoop = [this] { return loopManager.getSelectedLoopId(); };
    sessions.cachedLoopControls = [this](yemt::VoiceHandle loop) { return footer.findLoopControls(loop); };
    sessions.defaultLoopControls = [this] { return footer.makeDefaultLoopControls(); };
    sessions.loopControlsToRestore = [this](yemt::VoiceHandle loop) { return footer.getLoopControlsForLoop(loop); };
    sessions.onLoopControlsRestored = [this](yemt::VoiceHandle loop, yemt::EditorLoopControlState& entry) {
        footer.queueLoopControls(loop, entry);
    };
    sessions.onLoopsReplaced = [this] { loopManager.refresh(false); };
    // The saved selection is put back first, because the footer then loads the controls of the
    // selected loop and pushes that loop to the processor. If the archive names no loop, the
    // present selection is used.
    sessions.onRestored = [this](std::optional<yemt::VoiceHandle> selected) {
        if (selected)
            loopManager.selectLoop(*selected);
        footer.onLoopSelectionChanged();
        footer.pruneLoopControlCache();
        footer.pushActiveLoopToProcessor();
        repaint();
    };
    sessions.onError = [this](const juce::String& text, double seconds) {
        showStatusMessage(text, StatusKind::error, seconds);
    };
    sessions.onResult = [this](const juce::String& verb, bool failed) {
        holdActions.showResultBurst(verb, "session", failed, true);
    };
}

void YEMTEditor::connectFooter()
{
    footer.onRepaint = [this] { repaint(); };
    footer.onRepaintArea = [this](juce::Rectangle<int> area) { repaint(area); };
    // The overview shows values that it reads from the footer, so the window needs repainting for
    // them only while the overview is visible.
    footer.onValuesFollowed = [this] {
        if (parameterOverview.isVisible())
            repaint();
    };
    footer.onSelectionSettled = [this] { refreshThemeButtons(); };
    // The transport keeps rates by loop handle. When the footer prunes its cache, the transport
    // gets the same list of living loops, so that the two forget the same ones.
    footer.onLoopsPruned = [this](const std::vector<yemt::VoiceHandle>& live) {
        tapeTransport.forgetRatesOfLoopsNotIn(live);
    };
}

void YEMTEditor::connectDroppedAudio()
{
    // The last argument asks for the result burst as well, so a failed drop is shown there in
    // addition to the status text.
    droppedAudio.onError = [this](const juce::String& text, double seconds) {
        showStatusMessage(text, StatusKind::error, seconds, true);
    };
    droppedAudio.onInfo = [this](const juce::String& text, double seconds) {
        showStatusMessage(text, StatusKind::information, seconds);
    };
    // An imported loop starts from the footer's default controls, not from those of the loop
    // selected at the moment of the drop.
    droppedAudio.importControls = [this] { return footer.toProcessorLoopControls(footer.makeDefaultLoopControls()); };
    droppedAudio.selectImportedLoop = [this](yemt::VoiceHandle imported) { selectImportedLoop(imported); };
    droppedAudio.onLoopsRefreshed = [this] { footer.pruneLoopControlCache(); };
}

void YEMTEditor::connectParameterOverview()
{
    // The overview keeps no values of its own here. Cursor, labels and values are read from the
    // footer when asked for, and moving the cursor writes back to it, so the two cannot drift
    // apart.
    auto& cursor = parameterOverview.footer;
    cursor.inLoopMode = [this] { return footer.hasLoopSelection(); };
    cursor.quantizeActive = [this] { return footer.isLengthQuantizeActive(); };
    cursor.selectedParameterId = [this] { return footer.getSelectedParameterId(); };
    cursor.readCursor = [this](bool loopMode) {
        return loopMode ? footer.getLoopParameterCursor() : footer.getGlobalParameterCursor();
    };
    cursor.moveCursor = [this](bool loopMode, int at) { footer.setParameterCursor(loopMode, at); };
    cursor.labelText = [this](int id) { return footer.getParameterLabel(id); };
    cursor.valueText = [this](int id) { return footer.formatParameterValue(id, footer.getParameterValue(id)); };
    parameterOverview.onRepaint = [this] { repaint(); };
}

YEMTEditor::PointerState YEMTEditor::readPointerState() const
{
    // A test can supply the whole pointer state, and the window system is then not asked at all.
    if (testPointerState)
        return testPointerState();
    PointerState state;
    state.ctrlDown = juce::ModifierKeys::getCurrentModifiersRealtime().isCtrlDown();
    // Each of these is a round trip to the window system, asked every frame:
    // with Ctrl up (nearly always) the overview is not wanted, whatever the
    // focus, and the pointer is not looked at.
    if (!state.ctrlDown)
        return state;
    // Without a peer the editor is on no desktop window and counts as unfocused, which keeps the
    // overview closed. The mouse position is in screen coordinates and is converted to the
    // editor's own.
    const auto* peer = getPeer();
    state.windowFocused = peer != nullptr && peer->isFocused();
    state.position = getLocalPoint(nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());
    return state;
}

// Decides whether the Ctrl overview should show and passes on the pointer position. It is reached
// from modifierKeysChanged, keyStateChanged and the tick, so it has to give the same answer
// however often it runs for the same state.
bool YEMTEditor::updateModifierOverlay()
{
    const auto pointer = readPointerState();
    // The overview never covers the help panel or an open entry field, and a
    // window in the background does not answer a Ctrl held for another one.
    const bool wanted = pointer.ctrlDown && pointer.windowFocused && !hideControls && !footer.isNumericEntryOpen()
                        && !helpPanel.isHelpOverlayOpen();
    return parameterOverview.update(wanted, pointer.position);
}

void YEMTEditor::modifierKeysChanged(const juce::ModifierKeys&)
{
    updateModifierOverlay();
}

// Order matters: the loop area must know the new loops before the footer follows the selection,
// and the cache is pruned last.
void YEMTEditor::followReplacedLoops()
{
    loopManager.refresh(false);
    footer.onLoopSelectionChanged();
    footer.pruneLoopControlCache();
}

// ---------------------------------------------------------------------------
// Theme

void YEMTEditor::setTheme(EditorTheme theme, bool persist)
{
    // The old theme is kept only to decide about the repaint. The loop area, footer and top bar
    // are told even when the theme is unchanged, which is how they get it at start-up when the
    // saved theme equals the initial one.
    const auto old = themeId;
    themeId = theme;
    loopManager.setTheme(theme);
    footer.setTheme(theme);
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
    topBar.setTheme(themeId, getSelectedLoopId());
}

juce::Font YEMTEditor::makeFont(const juce::Typeface::Ptr& typeface, float height)
{
    return yemt::makeInterfaceFont(typeface, height);
}

// While the help panel is visible, a click on the top bar closes the panel and does nothing else;
// true tells the bar to skip the button's own action.
bool YEMTEditor::closeHelpInsteadOfClick()
{
    if (!helpPanel.isHelpOverlayVisible())
        return false;
    helpPanel.hideHelpOverlay();
    return true;
}

// Keys are claimed back only from components in the same top-level window that lie outside the
// editor, such as a button of the window's frame. The editor's own children, an open entry field
// among them, keep the focus, and so does anything in another window.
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

// The order of these checks is the order of priority: an open entry field, the Ctrl overview, the
// help panel, then the footer. The waiting session is brought in after the first three, since a
// click they use up does not touch the loops.
bool YEMTEditor::handleMouseDownIntercept(const juce::MouseEvent& event)
{
    const auto inWindow = event.getEventRelativeTo(this);
    if (footer.isNumericEntryOpen())
        return footer.handleClickWhileNumericEntry(inWindow);
    // While Ctrl shows the overview, clicks must not reach the rings under it.
    if (parameterOverview.isVisible())
        return true;
    if (handleHelpOverlayClick(event))
        return true;
    // The loop area hit-tests after this, on the session's loops.
    bringInLastSessionFirst();
    if (footer.toggleFooterWaveformExpanded(inWindow))
        return true;
    return footer.handleFooterDoubleClick(inWindow);
}

void YEMTEditor::mouseDown(const juce::MouseEvent& event)
{
    if (handleHelpOverlayClick(event))
        return;
    // The typed value is committed before the focus is taken from the entry field.
    if (footer.isNumericEntryOpen())
        footer.commitNumericEntry();
    grabKeyboardFocus();
}

// ---------------------------------------------------------------------------
// Keys

bool YEMTEditor::keysAccepted() const
{
    if (footer.isNumericEntryOpen())
        return false;
    // A window on the desktop takes keys only while it and the editor (or a
    // child) have the focus; without a peer, keys come from direct calls.
    if (auto* peer = getPeer())
        return peer->isFocused() && hasKeyboardFocus(true);
    return true;
}

bool YEMTEditor::keyPressed(const juce::KeyPress& key)
{
    // The key is handled before the log line is put together, so the loop number and loop count
    // printed are those after the key took effect.
    const bool used = handleKeyPress(key);
    if (yemt::isKeyDebugEnabled()) {
        const auto sel = loopManager.getSelectedLoopId();
        const auto number = sel ? processor.getLoopNumber(*sel) : std::nullopt;
        juce::Logger::writeToLog("[keys] " + key.getTextDescription() + " used=" + (used ? "1" : "0")
                                 + " loop=" + (number ? juce::String(*number) : juce::String("none"))
                                 + " loops=" + juce::String(static_cast<int>(processor.getVoiceHandles().size())));
    }
    return used;
}

// Returning false lets JUCE offer the key to the parent component, so a key that is not accepted
// here can still reach the host. The session and a valid parameter selection must be in place
// before the bindings run, because their targets act on both.
bool YEMTEditor::handleKeyPress(const juce::KeyPress& key)
{
    if (!keysAccepted())
        return false;
    bringInLastSessionFirst();
    footer.ensureValidParameterSelection();
    return keyBindings.handleKeyPress(key);
}

// JUCE calls this for keys going down and coming up. An active hold is polled at once, so that a
// release is noticed without waiting for the next frame, and the event is reported as used while
// the hold lasts.
bool YEMTEditor::keyStateChanged(bool)
{
    const bool overviewChanged = updateModifierOverlay();
    if (holdActions.getHoldOverlay().isActive()) {
        holdActions.pollHoldAction();
        return true;
    }
    return overviewChanged;
}

// The loop area has to be refreshed before it is asked to select a loop it has not listed yet. The
// push at the end makes the new loop active in the processor, with the footer's controls.
void YEMTEditor::afterLoopCreated(yemt::VoiceHandle loop)
{
    loopManager.refresh(false);
    loopManager.selectLoop(loop);
    footer.pruneLoopControlCache();
    footer.pushActiveLoopToProcessor();
    repaint();
}

// ---------------------------------------------------------------------------
// Interface settings

juce::DynamicObject::Ptr YEMTEditor::readUiSettings() const
{
    // The settings file is read again on each call and nothing is cached, so this belongs in
    // start-up and rare actions, not in the tick.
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
    // Closing the panel also switches off its showing at the next start.
    writeShowHelpOnStartup(false);
    // The hand shown over the close box is not wanted once the panel is gone.
    loopManager.setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void YEMTEditor::showStatusMessage(const juce::String& text, StatusKind kind, double seconds, bool withBurst)
{
    statusText = text;
    statusKind = kind;
    // The message stays for at least 0.2 seconds, and the tick removes it: shown at clock 10 for 4
    // seconds, it goes at the first tick at or after 14. A newer message replaces both the text
    // and the expiry of the one before.
    statusExpirySeconds = clockSeconds() + juce::jmax(seconds, 0.2);
    statusVisible = true;
    if (withBurst)
        holdActions.showResultBurst("loading", "audio", kind == StatusKind::error, true);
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
    // The box keeps 16 px free on either side within limits of 120 to 640. A window 1000 wide
    // gives 640 starting at x = 180; one 400 wide gives 368 starting at x = 16.
    const int width = juce::jlimit(120, 640, getWidth() - 32);
    return {(getWidth() - width) / 2, 50, width, 32};
}

double YEMTEditor::nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

std::optional<yemt::LoopState> YEMTEditor::getEngineLoopState(yemt::VoiceHandle id) const
{
    return yemt::knownLoopState(processor, id);
}

// ---------------------------------------------------------------------------
// Timer, layout and painting

void YEMTEditor::onVerticalBlank()
{
    // The display may refresh faster than the editor wants to work. The pacer picks which blanks
    // become frames, and it is told whether the window is seen because unseen frames come far less
    // often.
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
        // The block ends the measurement before loopManager.runFrame, so the editorTimer figure
        // covers the editor's tick alone.
        const yemt::UiCpuMeter::Scope measured(cpuMeter, yemt::UiCpuMeter::editorTimer);
        runTimerTick();
    }
    loopManager.runFrame(nowSeconds());
    if (const auto line = cpuMeter.takePeriodicReport(); !line.empty()) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

// Keeps windowSeen up to date and returns true just on the tick where the window comes back into
// view. While it is seen, 15 ticks pass between checks; while it is not, each tick asks, so the
// return is noticed on the first frame after it.
bool YEMTEditor::updateWindowSeen()
{
    // A quarter of a second between checks while it is seen: each reads the
    // window system's events (and now and then asks it). Unseen, the frames
    // come that seldom anyway.
    constexpr int kTicksPerVisibilityCheck = 15;
    bool seen = windowSeen;
    if (testWindowSeen) {
        seen = *testWindowSeen;
    } else if (!windowSeen || --ticksUntilVisibilityCheck <= 0) {
        ticksUntilVisibilityCheck = kTicksPerVisibilityCheck;
        seen = yemt::isWindowViewable(*this);
    }
    const bool cameBack = seen && !windowSeen;
    // The loop area is told only when the answer changes, not on each tick.
    if (seen != windowSeen)
        loopManager.setRingPaintingWanted(seen);
    windowSeen = seen;
    if (cameBack)
        repaint(); // nothing was painted while it could not be seen
    return cameBack;
}

bool YEMTEditor::isPointerOverWindow() const
{
    if (testPointerOverWindow)
        return *testPointerOverWindow;
    // Kept by JUCE from the window's enter, move and leave events: null once
    // the pointer has left every window of the program.
    const auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    return under != nullptr && under->getTopLevelComponent() == getTopLevelComponent();
}

void YEMTEditor::updateTooltipWindow()
{
    // The tooltip window exists only while it can be of use. The comparison below checks the wish
    // against whether the window is there, so it is made or removed once per change and left alone
    // otherwise.
    const bool wanted = windowSeen && isPointerOverWindow();
    if (wanted == tooltipWindow.has_value())
        return;
    if (wanted)
        tooltipWindow.emplace(this, kTooltipDelayMs);
    else
        tooltipWindow.reset();
}

// Does the periodic work of one frame and returns whether any step asked for something to be
// redrawn. In the lines that gather this, the call stands to the left of "|| asked" on purpose:
// the other way round, an earlier true would skip the call and its side effects.
bool YEMTEditor::runTimerTick()
{
    bool asked = updateWindowSeen();
    updateTooltipWindow();
    // A grid that connects or goes shows within a quarter of a second: its
    // status is a locked copy of the grid thread's device state and a text.
    constexpr int kTicksPerGridStatusPoll = 15;
    // Counts down from 15, so the poll runs on every fifteenth tick after the first one.
    if (--ticksUntilGridStatusPoll <= 0) {
        ticksUntilGridStatusPoll = kTicksPerGridStatusPoll;
        topBar.updateGridStatusButton();
        // A grid key's loop refused on the audio thread is told here.
        if (const auto refusal = processor.takeGridLoopRefusal())
            showStatusMessage(*refusal, StatusKind::error, 6.0);
    }
    // The controls first, so the tape buttons light from the loop they select.
    // Unseen, they follow the processor at the rate of the frames then.
    asked = (footer.syncControlsTick(windowSeen) && parameterOverview.isVisible()) || asked;
    // None of this can be seen while the window is hidden, so it is skipped; the controls above
    // still follow the processor.
    if (windowSeen) {
        topBar.updateFullscreenButton();
        updateTransportButtons();
        asked = topBar.updateLoadMeter() || asked;
        asked = footer.repaintChangedFooter() || asked;
    }

    asked = helpPanel.advanceHelpFade() || asked;
    if (statusVisible && clockSeconds() >= statusExpirySeconds) {
        clearStatusMessage();
        asked = true;
    }

    asked = holdActions.tick() || asked;

    // Ctrl going down or up reaches the editor as a key event at once
    // (modifierKeysChanged); the tick only asks the window system for the
    // pointer a few times a second, in case an event was missed, and every
    // tick while the overview follows the mouse.
    constexpr int kTicksPerPointerPoll = 15;
    // While the overview is visible the left side already decides, and the counter is not touched;
    // resetting it inside gives a full wait of 15 ticks once the overview closes.
    if (parameterOverview.isVisible() || --ticksUntilPointerPoll <= 0) {
        ticksUntilPointerPoll = kTicksPerPointerPoll;
        asked = updateModifierOverlay() || asked;
    }

    // Printed once, from a tick, so that it can be set beside the constructor's line: by now the
    // host has had the chance to place and scale the window.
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
    loopManager.setBounds(b);
    // The bar is 42 px high, or the whole height in a window lower than that.
    topBar.setBounds(b.withHeight(juce::jmin(b.getHeight(), 42)));
    holdActions.setEditorArea(b, textScale, hideControls);
    footer.setEditorArea(b);
    if (hideControls)
        return;
    parameterOverview.layoutParameterOverview(b);
    // The loop area has the same bounds as the window and would otherwise cover the bar. The
    // argument keeps this from moving the keyboard focus.
    topBar.toFront(false);
}

void YEMTEditor::paint(juce::Graphics& g)
{
    const yemt::UiCpuMeter::Scope measured(cpuMeter, yemt::UiCpuMeter::editorPaint);
    if (!windowSeen && !testWindowSeen)
        framePacer.wake(); // painted: the window may be back
    // The loop area paints its own background, and it covers the window.
    juce::RectangleList<int> bare(getLocalBounds());
    // Only what the loop area leaves uncovered is filled. Usually that is nothing, but the editor
    // has declared itself opaque, so with the loop area hidden it must still paint each pixel
    // itself.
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
        // The work is posted, not run inside paint, so that this first picture can reach the
        // screen. The window may be closed before the message arrives, hence the weak reference.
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
    if (processor.runPendingStartupRestore())
        showLoopsSwappedIn();
    runFirstRunImport();
}

// Called ahead of tape buttons, keys, clicks in the loop area and drops. With nothing pending it
// returns at once, so calling it before a new kind of action costs little.
void YEMTEditor::bringInLastSessionFirst()
{
    // The last session is read beside the window and swapped in a moment
    // later, replacing every loop: a take, a dropped file, a preset or an
    // archive in that moment would be thrown away with the loops it went
    // into. The session comes in first (this waits for its read), and the
    // action acts on it.
    if (!processor.hasPendingStartupState())
        return;
    processor.bringInStartupSession();
    showLoopsSwappedIn();
    // The loop selected went with the swap; the action needs one.
    if (!loopManager.getSelectedLoopId())
        selectActiveOrFirstLoop();
}

// The processor's active loop is preferred and the first loop is the fallback. With no loops at
// all, the selection is left as it was.
void YEMTEditor::selectActiveOrFirstLoop()
{
    const auto active = processor.getPublishedActiveLoop();
    const auto handles = processor.getVoiceHandles();
    if (active.valid)
        loopManager.selectLoop(active.id);
    else if (!handles.empty())
        loopManager.selectLoop(handles.front());
}

void YEMTEditor::showLoopsSwappedIn()
{
    loopManager.refresh(false);
    footer.pruneLoopControlCache();
}

void YEMTEditor::runFirstRunImport()
{
    if (const auto imported = processor.runPendingFirstRunImport())
        selectImportedLoop(*imported);
}

// Unlike afterLoopCreated, this makes the loop active in the processor directly, without pushing
// the footer's controls. The refresh must still come first, since the loop area can select only
// loops it has listed.
void YEMTEditor::selectImportedLoop(yemt::VoiceHandle imported)
{
    loopManager.refresh(false);
    loopManager.selectLoop(imported);
    footer.pruneLoopControlCache();
    processor.setActiveLoop({imported, true});
}

// JUCE calls this after the children are painted, which is what lets these parts appear above the
// loop area that fills the window. Later calls lie on top of earlier ones: footer, hold actions,
// status message, help panel, overview.
void YEMTEditor::paintOverChildren(juce::Graphics& g)
{
    const yemt::UiCpuMeter::Scope measured(cpuMeter, yemt::UiCpuMeter::editorPaint);
    if (hideControls)
        return;
    footer.paintFooter(g);
    const auto palette = getThemePalette();
    holdActions.paint(g, palette.foreground, palette.muted, palette.accent, interfaceTypeface);
    paintStatusMessage(g);
    helpPanel.paintHelpOverlay(g, {themeId, interfaceTypeface, textScale, &closeIcon});
    parameterOverview.paintParameterOverview(g, getThemePalette(), interfaceFont(20.0f));
}

void YEMTEditor::paintStatusMessage(juce::Graphics& g)
{
    if (!statusVisible || statusText.isEmpty())
        return;
    const auto palette = getThemePalette();
    const auto b = getStatusMessageBounds().toFloat();
    const bool error = statusKind == StatusKind::error;
    g.setColour(error ? palette.accent.withAlpha(0.16f) : palette.muted.withAlpha(0.2f));
    g.fillRoundedRectangle(b, 7.0f);
    g.setColour(error ? palette.accent.withAlpha(0.95f) : palette.foreground.withAlpha(0.85f));
    g.drawRoundedRectangle(b, 7.0f, 1.1f);
    g.setColour(error ? palette.accent : palette.foreground);
    g.setFont(interfaceFont(14.0f));
    // The text sits 10 px in from the sides and 3 px from top and bottom: a 640 by 32 box leaves
    // 620 by 26. The lower limit of 0 keeps a tiny box from giving a negative size.
    const auto text = juce::Rectangle<float>(b.getX() + 10.0f, b.getY() + 3.0f, juce::jmax(b.getWidth() - 20.0f, 0.0f),
                                             juce::jmax(b.getHeight() - 6.0f, 0.0f))
                          .toNearestInt();
    g.drawFittedText(statusText, text, juce::Justification::centred, 2);
}

// ---------------------------------------------------------------------------
// Dropped audio and the pointer over the loop area

bool YEMTEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    return droppedAudio.isInterestedInFileDrag(files);
}

void YEMTEditor::filesDropped(const juce::StringArray& files, int x, int y)
{
    bringInLastSessionFirst();
    droppedAudio.filesDropped(files, x, y);
}

bool YEMTEditor::isInterestedInTextDrag(const juce::String& text)
{
    return droppedAudio.isInterestedInTextDrag(text);
}

void YEMTEditor::textDropped(const juce::String& text, int x, int y)
{
    bringInLastSessionFirst();
    droppedAudio.textDropped(text, x, y);
}

// Mouse moves arrive through the loop area, which covers the window, so cursor and tooltip are set
// on it and not on the editor. Positions are converted first, because the help panel and the
// footer's strip are laid out in editor coordinates.
void YEMTEditor::updateHoverCursorAndTooltip(const juce::MouseEvent& event)
{
    const auto p = event.getEventRelativeTo(this).getPosition();
    if (helpPanel.isHelpOverlayVisible()) {
        loopManager.setMouseCursor(helpPanel.getHelpCloseButtonBounds().contains(p)
                                       ? juce::MouseCursor::PointingHandCursor
                                       : juce::MouseCursor::NormalCursor);
        // hoverTooltip mirrors the text last given to the loop area, so setTooltip is called when
        // the text changes and not on each mouse move. Both must be cleared together here, or the
        // strip's text would not come back after the panel closes.
        if (hoverTooltip.isNotEmpty()) {
            hoverTooltip.clear();
            loopManager.setTooltip({});
        }
        return;
    }
    loopManager.setMouseCursor(juce::MouseCursor::NormalCursor);
    // The strip is optional: without one, or with the pointer outside it, the text is empty and an
    // earlier tooltip is removed.
    const auto strip = footer.getVersionStripBounds();
    const auto text = strip && strip->contains(p) ? yemt::EditorFooter::getVersionText() : juce::String();
    if (text != hoverTooltip) {
        hoverTooltip = text;
        loopManager.setTooltip(text);
    }
}
