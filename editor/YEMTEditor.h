#pragma once
// YEMTEditor: the looper's window. In the stand-alone wrapper it is the content
// of the main window; it owns the loop area, the top bar and a tooltip window,
// and paints its own overlays over them.
//
// Threads: message thread only. It reads the processor's published snapshots
// and the engine's lock-free queries; it never blocks the audio thread.
//
// The interface scale, the window overrides, the theme, the fonts and icons and
// the start-up choices ("ui-settings.json") are decided in the constructor.

#include "editor/footer/FooterParameterModel.h"
#include "editor/footer/ParameterSteps.h"
#include "editor/hold/HoldActions.h"
#include "editor/keys/KeyBindings.h"
#include "editor/loops/LoopManager.h"
#include "editor/overview/ParameterOverview.h"
#include "editor/paint/FooterLayout.h"
#include "editor/paint/FooterWaveform.h"
#include "editor/paint/HelpPanel.h"
#include "editor/presets/EditorPresets.h"
#include "editor/sessions/EditorSessions.h"
#include "editor/theme/EditorTheme.h"
#include "editor/topbar/TopBar.h"
#include "editor/transport/TapeTransport.h"
#include "editor/window/FramePacer.h"
#include "editor/window/InterfaceScale.h"
#include "editor/window/UiCpuMeter.h"
#include "engine/EngineTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <unordered_map>

class YEMTProcessor;
namespace yemt::test {
struct EditorProbe;
}

class YEMTEditor : public juce::AudioProcessorEditor,
                   public juce::FileDragAndDropTarget,
                   public juce::TextDragAndDropTarget,
                   private juce::FocusChangeListener {
public:
    explicit YEMTEditor(YEMTProcessor& processor);
    ~YEMTEditor() override;

    // Text-button fonts in the interface typeface, scaled with the interface.
    class EditorLookAndFeel : public juce::LookAndFeel_V4 {
    public:
        juce::Typeface::Ptr typeface;
        float textScale = 1.0f;
        juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    };

    // ---- juce::Component ----
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    // A click on the editor itself: the help panel's click rule, then an open
    // entry is committed and the editor takes the keys.
    void mouseDown(const juce::MouseEvent& event) override;

    // ---- keyboard focus ----
    // The keys are the looper's: when its window is shown or becomes active
    // again (after a dialog, a menu or another program), the window hands the
    // focus to its first focusable component, which in the stand-alone
    // wrapper is the title bar's options button, not the editor; the editor
    // then takes it. True for a component of the editor's own window outside
    // the editor; never for one of another window (a dialog) or the editor's
    // own children (the numeric entry field).
    bool shouldTakeFocusFrom(const juce::Component* focused) const;

    // ---- theme ----
    EditorTheme getTheme() const { return themeId; }
    ThemePalette getThemePalette() const { return yemt::getThemePalette(themeId); }
    juce::Colour getThemeBackground() const { return getThemePalette().background; }
    juce::Colour getThemeMutedColour() const { return getThemePalette().muted; }
    void setTheme(EditorTheme theme, bool persist);
    void cycleTheme();
    void refreshThemeButtons();

    // ---- fonts ----
    static juce::Font makeFont(const juce::Typeface::Ptr& typeface, float height);
    float scaledFontHeight(float height) const { return juce::jmax(height * textScale, 10.0f); }
    juce::Font interfaceFont(float height) const { return makeFont(interfaceTypeface, scaledFontHeight(height)); }

    // ---- top bar ----
    yemt::TopBar& getTopBar() { return topBar; }
    // The tape buttons lit from the selected loop (or from all loops).
    void updateTransportButtons() { topBar.updateTransportButtons(getSelectedLoopId()); }

    // ---- interface settings ("ui-settings.json") ----
    juce::DynamicObject::Ptr readUiSettings() const;
    bool writeUiSettings(juce::DynamicObject& settings) const;
    int readLastPresetIndex() const;
    void writeLastPresetIndex(int index) const;
    bool readShowHelpOnStartup() const;
    void writeShowHelpOnStartup(bool show) const;
    EditorTheme readTheme() const;

    // ---- presets ("presets.json") ----
    EditorPresets& getPresets() { return presets; }
    const EditorPresets& getPresets() const { return presets; }

    // ---- start-up and help ----
    void onFirstShown();
    // After the first paint: the last session's restore when it waits, then
    // runFirstRunImport.
    void runStartupWork();
    // The processor's pending first-run sample import, then the imported loop
    // selected as after a dropped file.
    void runFirstRunImport();
    // After an import that may have given the loop a new handle.
    void selectImportedLoop(yemt::VoiceHandle imported);
    HelpPanel& getHelpPanel() { return helpPanel; }
    const HelpPanel& getHelpPanel() const { return helpPanel; }
    // A click on the editor or the loop area while the help panel shows: the
    // panel's click rule in its coordinates; false while it is hidden.
    bool handleHelpOverlayClick(const juce::MouseEvent& event);

    // ---- Ctrl parameter overview ----
    // Shows or hides the overview from the Ctrl key (and the window's focus,
    // the help panel and the entry field) and hands it the pointer; true when
    // the visibility, the hovered cell or the cursor changed.
    bool updateModifierOverlay();
    // Ctrl going down or up shows or hides the overview at once, not at the
    // timer's next tick.
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    yemt::ParameterOverview& getParameterOverview() { return parameterOverview; }
    const yemt::ParameterOverview& getParameterOverview() const { return parameterOverview; }
    using PointerState = yemt::ParameterOverview::PointerState;

    // ---- frames ----
    // The editor's one clock is the window's vertical blank (FramePacer picks
    // the frames: about 60 a second while the window can be seen, four while
    // it cannot). A frame runs the editor's tick and then the loop area's.
    void runFrame();
    // The editor's part of a frame; true when it asked for a repaint of the
    // editor's own drawing (the loop area asks for its ring frames itself).
    // Nothing that stayed the same is repainted.
    bool runTimerTick();
    // Whether the window can be seen, checked a few times a second while it
    // can and at every frame while it cannot (each check asks the window
    // system; a paint while it is thought unseen brings the next frame at
    // once). While it cannot (minimised, unmapped) the rings stop and the
    // tick keeps holds and the controls in step but paints nothing; the
    // first tick that finds it seen again repaints the whole editor. Tests
    // may decide it.
    bool isWindowSeen() const { return windowSeen; }

    // ---- status message ----
    // With withBurst the "loading" "audio" result burst (failed for an error)
    // is shown as well.
    void showStatusMessage(const juce::String& text, int kind, double seconds, bool withBurst = false);
    void clearStatusMessage();
    juce::Rectangle<int> getStatusMessageBounds() const;
    const juce::String& getStatusText() const { return statusText; }
    int getStatusKind() const { return statusKind; }

    // ---- queries ----
    std::optional<yemt::LoopState> getEngineLoopState(yemt::VoiceHandle id) const;
    std::optional<yemt::VoiceHandle> getSelectedLoopId() const { return loopManager.getSelectedLoopId(); }
    void setLoopSelection(std::optional<yemt::VoiceHandle> loop) { loopManager.setSelection(loop); }
    const LoopManager& getLoopManager() const { return loopManager; }
    float getUiScale() const { return uiScale; }
    float getTextScale() const { return textScale; }
    bool areControlsHidden() const { return hideControls; }
    bool isStandalone() const;

    // ---- footer parameter model ----
    // The editor's copy of the global settings that the footer shows and edits.
    // Until the processor's arrive, the editor's start values (the same a
    // fresh preset holds).
    struct GlobalView : yemt::GlobalSettings {
        GlobalView() : yemt::GlobalSettings(yemt::kEditorStartGlobals) {}
        bool globalLfoEnabled = false;
    };
    using EditorLoopControlState = yemt::EditorLoopControlState;

    bool hasLoopSelection() const { return loopManager.hasSelection(); }
    int getSelectedParameterId() const;
    void selectAdjacentLoopParameter(int direction);
    void selectAdjacentGlobalParameter(int direction);
    void ensureValidLoopParameterSelection();
    // The cursors as session archives store them: a kind of the loop order and
    // an index into the global ids. Restoring clamps numbers from outside.
    int getLoopParameterCursor() const { return loopParameterCursor; }
    int getGlobalParameterCursor() const { return globalParameterCursor; }
    void restoreParameterCursors(double loopKind, double globalIndex);

    double parameterMin(int id) const;
    double parameterMax(int id) const;
    double loopWindowLimit(int id, double bufferSeconds) const;
    double getSelectedLoopBufferSeconds() const;
    double getLoopBufferSeconds(std::optional<yemt::VoiceHandle> loop) const;
    double getParameterValue(int id) const;
    std::optional<double> getLoopControlValue(int id) const;
    void setParameterValue(int id, double value);
    bool isParameterLfoEnabled(int id) const;
    const yemt::LfoState* findParameterLfo(int id) const;
    void toggleSelectedParameterLfo();
    void adjustSelectedParameterLfo(double x, int which); // 0 minimum, 1 maximum, 2 period
    void enableAllPanVolumeLfos();
    bool isLengthQuantizeActive() const { return globalView.lengthQuantizeMode != 0; }
    double quantizedLengthStep() const;
    double snapLengthToQuantize(double seconds) const;
    double snapResetEveryToQuantize(double seconds) const;
    EditorLoopControlState makeDefaultLoopControls() const;
    void fromProcessorLoopControls(const yemt::LoopControlState& p, EditorLoopControlState& e, bool* changed) const;
    yemt::LoopControlState toProcessorLoopControls(const EditorLoopControlState& e) const;
    const GlobalView& getGlobalView() const { return globalView; }
    const EditorLoopControlState& getSelectedLoopView() const { return selectedLoopView; }
    const yemt::LfoState& getLfoState(int id) const
    {
        return lfoStates[static_cast<std::size_t>(juce::jlimit(0, 65, id))];
    }

    // ---- parameter labels and value texts ----
    juce::String getParameterLabel(int id) const;
    juce::String formatParameterValue(int id, double value) const;

    // ---- control cache and processor sync ----
    EditorLoopControlState* getLoopControlsForLoop(yemt::VoiceHandle loop);
    EditorLoopControlState* findSelectedLoopControls();
    const EditorLoopControlState* findLoopControls(yemt::VoiceHandle loop) const;
    std::size_t getLoopControlCacheSize() const { return loopControlCache.size(); }
    void loadSelectedLoopControls();
    void loadLoopControlsIntoView(const EditorLoopControlState& e);
    void storeSelectedLoopControls();
    void pushActiveLoopToProcessor();
    void pushGlobalControls();
    void pushParameterToHost(int id);
    void pruneLoopControlCache();
    void onLoopSelectionChanged();
    // True when a value, the selection or the cursor changed; it repaints
    // only the Ctrl overview (the tick repaints the footer where it changed).
    bool syncGlobalsFromProcessor();
    void resumeRingDragLfos(double now);
    void setSelectedPanVolume(double pan, double volumeDb);
    // One tick of the 60 Hz timer's control work (ring-drag LFOs, the sync).
    // The overview rebuild is left out while nothing shows it.
    bool syncControlsTick(bool rebuildOverview = true);

    // ---- footer stepping and dragging ----
    void adjustSelectedParameter(double x);
    double keyRepeatAcceleration(double x, int direction);
    void setSelectedParameterFromDrag(double position);
    void endParameterDrag();
    // The footer's keys (UP/DOWN, LEFT/RIGHT, L, W/S/Q/A with an LFO running);
    // false for any other key.
    bool handleFooterKey(const juce::KeyPress& key);
    bool keyPressed(const juce::KeyPress& key) override;
    bool handleKeyPress(const juce::KeyPress& key);
    bool keyStateChanged(bool isKeyDown) override;

    // ---- tape transport (the five tape buttons, P, SPACE and R) ----
    yemt::TapeTransport& getTapeTransport() { return tapeTransport; }
    // The loop C copied, which V copies again.
    std::optional<yemt::VoiceHandle> getCopySourceLoop() const { return copySourceLoopId; }

    // ---- hold-to-confirm actions and result bursts ----
    yemt::HoldActions& getHoldActions() { return holdActions; }
    const yemt::HoldActions& getHoldActions() const { return holdActions; }

    // ---- session archives ----
    EditorSessions& getSessions() { return sessions; }

    // ---- dropped audio ----
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    bool isInterestedInTextDrag(const juce::String& text) override;
    void textDropped(const juce::String& text, int x, int y) override;
    void handleDroppedFiles(const juce::StringArray& files, const juce::String& kind);
    std::optional<juce::File> resolveDroppedTextPath(const juce::String& text, juce::String& error,
                                                     juce::String& firstCandidate) const;
    // True when the file's import started: it is decoded beside the message
    // thread and reaches the loop later, with its own status message.
    bool importDroppedAudio(const juce::File& file, const juce::String& kind);
    // The import's end (message thread): `handle` is the loop's, new when it
    // was recreated for the file's length.
    void finishDroppedImport(const juce::File& file, yemt::VoiceHandle target, bool ok, yemt::VoiceHandle handle,
                             const juce::String& error);
    // The host and wrapper this editor runs in, logged once at construction.
    void logDropHost() const;

    // ---- numeric entry on the footer's value cell ----
    void beginNumericEntry();
    void positionNumericEntry();
    void commitNumericEntry();
    void closeNumericEntry();
    bool isNumericEntryOpen() const { return numericEntryOpen; }
    juce::TextEditor& getNumericEntryField() { return numericEntry; }
    bool handleClickWhileNumericEntry(const juce::MouseEvent& event);
    bool handleFooterDoubleClick(const juce::MouseEvent& event);
    void setParameterFromEntry(int id, double value);
    juce::String formatNumericEntryText(int id, double value) const;
    std::optional<double> parseNumericEntry(int id, const juce::String& text, double startValue) const;
    juce::Rectangle<int> getFooterValueCellBounds() const;

    // ---- footer painting (editor/paint) ----
    // The footer's three columns and the selected parameter's texts.
    struct FooterLayout {
        juce::Rectangle<int> left, middle, right;
        juce::String infoText;
        juce::StringArray infoLines;
        juce::Rectangle<int> valueCell;
        bool valueCellValid = false;
    };
    FooterLayout computeFooterLayout() const;
    // The waveform strip in the middle column (tall while expanded); none when
    // it would be narrower than 16 px.
    std::optional<juce::Rectangle<int>> getFooterWaveformBounds(juce::Rectangle<int> middle) const;
    // The strip only while it is drawn: a loop is selected and has an overview.
    std::optional<juce::Rectangle<int>> getActiveFooterWaveformBounds() const;
    // The left column's bottom row, where hovering shows the version.
    std::optional<juce::Rectangle<int>> getVersionStripBounds() const;
    static juce::String getVersionText();
    juce::String getSelectedParameterInfoText() const;
    juce::String getFooterHeaderText() const;
    // A single click on the drawn strip flips its size; false for any other click.
    bool toggleFooterWaveformExpanded(const juce::MouseEvent& event);
    bool isFooterWaveformExpanded() const { return footerWaveformExpanded; }
    void setFooterWaveformExpanded(bool expanded)
    {
        footerWaveformExpanded = expanded;
        repaint();
    }
    // The loop area's cursor and tooltip (the version over the version strip).
    void updateHoverCursorAndTooltip(const juce::MouseEvent& event);
    const juce::String& getHoverTooltip() const { return hoverTooltip; }
    // Each timer tick: repaints the footer's texts and the waveform strip when
    // what they show changed since the last paint it asked for (a head moved
    // by a pixel, the overview was rebuilt, an LFO moved the value); the rest
    // of the editor does not repaint them. True when it asked for a repaint.
    bool repaintChangedFooter();

    static double nowSeconds();
    // nowSeconds, or the test clock when one is set.
    double clockSeconds() const { return testClock ? testClock() : nowSeconds(); }

private:
    void onVerticalBlank();
    void globalFocusChanged(juce::Component* focused) override;
    void computeScaleAndSize();
    void logUiScaleLine();
    void connectTopBar();
    void makeStartupChoices();
    void paintStatusMessage(juce::Graphics& g);

    // What presets and session archives reach beyond the processor.
    void connectPresetsAndSessions();
    void setGlobalsFrom(const yemt::GlobalSettings& globals);
    void followReplacedLoops();
    void helpPanelClosed();
    bool handleMouseDownIntercept(const juce::MouseEvent& event);

    YEMTProcessor& processor;

    struct RingDragLfoHold {
        bool active = false;
        bool panLfoWasOn = false;
        bool volumeLfoWasOn = false;
        double lastDragSeconds = 0.0;
    };
    struct LoopKeyHash {
        std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(yemt::loopIdKeyHash(key)); }
    };
    template <typename Value>
    using LoopKeyMap = std::unordered_map<std::uint64_t, Value, LoopKeyHash>;

    void setLoopControlValue(int id, double value);
    void applyLoopControlValue(EditorLoopControlState& entry, int id, double value, double bufferSeconds) const;
    void setGlobalLfoEnabled(bool enabled);
    void pushLfoEdit(int id);
    void queueLoopControls(yemt::VoiceHandle loop, EditorLoopControlState& entry);
    // The published state of one loop folded into its entry, unless an edit of
    // the editor is still on its way; true when the entry changed.
    bool followPublishedLoop(yemt::VoiceHandle loop, EditorLoopControlState& entry, bool* lfosChanged);
    bool followPublishedLoop(const std::optional<yemt::LoopControlState>& published, EditorLoopControlState& entry,
                             bool* lfosChanged);
    bool publishedHasTaken(std::uint64_t sequence) const;
    // Before an entry goes out as a whole state: the published state and the
    // loop's stored values folded in; true when the entry or its LFOs changed.
    bool followLoopBeforeEdit(yemt::VoiceHandle loop, EditorLoopControlState& entry);
    void followSelectedLoopBeforeEdit();
    yemt::LfoState* editableLfo(int id);
    void pushWindowThrottled();
    // An edited value to where it goes: the loop's state and the host, or the globals.
    void pushEditedParameter(int id);
    void paintFooter(juce::Graphics& g);
    void paintFooterWaveform(juce::Graphics& g, juce::Rectangle<int> middle);
    void traceFooterWaveform(yemt::VoiceHandle loop, juce::Rectangle<int> strip,
                             const yemt::WaveformStripEdges& edges) const;
    // The help panel opened over a button closes instead of pressing it.
    bool closeHelpInsteadOfClick();
    bool updateWindowSeen();
    void connectParameterOverview();
    PointerState readPointerState() const;
    bool keysAccepted() const;
    void afterLoopCreated(yemt::VoiceHandle loop);
    void connectTapeTransport();
    void connectHoldActions();
    yemt::KeyBindings::Targets makeKeyTargets();

    int loopParameterCursor = 0;
    int globalParameterCursor = 0;
    EditorLoopControlState selectedLoopView;
    GlobalView globalView;
    std::array<yemt::LfoState, yemt::ControlParamId::count> lfoStates{};
    LoopKeyMap<EditorLoopControlState> loopControlCache;
    LoopKeyMap<RingDragLfoHold> ringDragLfoHolds;
    yemt::VoiceHandle selectedLoopId{0, 0};
    bool hasSelectedLoop = false;
    bool followingProcessor = false;
    // The editor's own choice of loop holds until the processor has taken
    // the request that carried it (the queue sequence it got): a publication
    // older than that, even one of an earlier choice of the editor's, is not
    // followed.
    bool pendingFollow = false;
    std::uint64_t activeLoopRequestSequence = 0;
    std::uint64_t globalsPushedSequence = 0;
    bool dragPushArmed = false;
    double dragPushSeconds = 0.0;
    double dragPushedStart = 0.0;
    double dragPushedLength = 0.0;
    yemt::KeyRepeat keyRepeat;
    juce::Random lfoRandom;

    EditorLookAndFeel lookAndFeel;
    juce::Typeface::Ptr interfaceTypeface;
    bool firstShownHandled = false;
    EditorTheme themeId = yemt::kDarkTheme;
    juce::Path closeIcon; // the help panel's
    bool hideControls = false;
    juce::TooltipWindow tooltipWindow{this, 500};
    // The timing trace's accounts of the timers and paints (before the loop
    // area, which reports into it, so it outlives it).
    yemt::UiCpuMeter cpuMeter{yemt::isUiTimingDebugEnabled()};
    LoopManager loopManager;
    yemt::TopBar topBar{processor};
    EditorPresets presets{processor};
    EditorSessions sessions{processor};
    HelpPanel helpPanel;
    juce::String statusText;
    int statusKind = 0;
    double statusExpirySeconds = 0.0;
    bool statusVisible = false;
    juce::TextEditor numericEntry;
    bool numericEntryOpen = false;
    bool footerWaveformExpanded = false;
    juce::String hoverTooltip;
    std::uint64_t footerStripShown = 0;
    juce::String footerTextShown;
    int numericEntryParameterId = yemt::ControlParamId::preset;
    double numericEntryStartValue = 0.0;
    std::optional<yemt::VoiceHandle> copySourceLoopId;
    yemt::TapeTransport tapeTransport{processor};
    yemt::HoldActions holdActions{processor, presets, sessions};
    yemt::KeyBindings keyBindings{tapeTransport, holdActions, helpPanel, makeKeyTargets()};
    // Test seams: the clock of holds, status messages and the double press,
    // and the physical key state the hold poll asks for.
    std::function<double()> testClock;
    std::function<bool(int)> testKeyDown;
    float uiScale = 1.0f;
    float textScale = 1.0f;
    yemt::ParameterOverview parameterOverview;
    std::function<PointerState()> testPointerState; // test seam: the pointer
    int ticksUntilPointerPoll = 0;
    bool windowSeen = true;
    int ticksUntilVisibilityCheck = 0;
    std::optional<bool> testWindowSeen; // test seam: whether the window is seen
    bool uiScaleTimerLinePrinted = false;
    bool firstPaintTraced = false;
    bool firstRunImportRequested = false;
    yemt::FramePacer framePacer;
    // Last: it calls back into the members above.
    juce::VBlankAttachment frameClock;

    // The seams above (test*) are set by the tests' probe only.
    friend struct yemt::test::EditorProbe;
    JUCE_DECLARE_WEAK_REFERENCEABLE(YEMTEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(YEMTEditor)
};
