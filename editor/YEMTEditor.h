#pragma once
// YEMTEditor: the looper's window. In the stand-alone wrapper it is the content
// of the main window; it owns the loop area, the top bar and a tooltip window,
// and paints its own overlays over them.
//
// Threads: message thread only. It reads the processor's published snapshots
// and the engine's lock-free queries; it never blocks the audio thread.
//
// The footer (its values, the control cache and sync, its gestures, entry
// field and paint) is an EditorFooter and dropped audio a DroppedAudio; the
// window owns them, lays them out and hands them its events.
//
// The interface scale, the window overrides, the theme, the fonts and icons and
// the start-up choices ("ui-settings.json") are decided in the constructor.

#include "editor/footer/EditorFooter.h"
#include "editor/hold/HoldActions.h"
#include "editor/input/DroppedAudio.h"
#include "editor/keys/KeyBindings.h"
#include "editor/loops/LoopManager.h"
#include "editor/overview/ParameterOverview.h"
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

#include <cstdint>
#include <functional>
#include <optional>

class YEMTProcessor;
namespace yemt::test {
struct EditorProbe;
}

class YEMTEditor : public juce::AudioProcessorEditor,
                   public juce::FileDragAndDropTarget,
                   public juce::TextDragAndDropTarget,
                   public yemt::QuitWaiter,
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
    // Before a musician's action (a key, a tape button, a drop, a click in the
    // loop area): brings in the
    // last session if it still waits, so the action is not replaced by it.
    void bringInLastSessionFirst();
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
    // Whether tooltips are shown (their window exists: only while the
    // window can be seen and the pointer is over it; checked every frame).
    bool hasTooltipWindow() const { return tooltipWindow.has_value(); }
    // Whether the pointer is over the editor's window, as JUCE last found it
    // from the window's pointer events (no round trip to the window system).
    // Tests may decide it.
    bool isPointerOverWindow() const;

    // ---- status message ----
    enum class StatusKind : std::int32_t { information = 0, error = 1 };
    // With withBurst the "loading" "audio" result burst (failed for an error)
    // is shown as well.
    void showStatusMessage(const juce::String& text, StatusKind kind, double seconds, bool withBurst = false);
    void clearStatusMessage();
    juce::Rectangle<int> getStatusMessageBounds() const;
    const juce::String& getStatusText() const { return statusText; }
    StatusKind getStatusKind() const { return statusKind; }

    // ---- queries ----
    std::optional<yemt::LoopState> getEngineLoopState(yemt::VoiceHandle id) const;
    std::optional<yemt::VoiceHandle> getSelectedLoopId() const { return loopManager.getSelectedLoopId(); }
    void setLoopSelection(std::optional<yemt::VoiceHandle> loop) { loopManager.setSelection(loop); }
    const LoopManager& getLoopManager() const { return loopManager; }
    float getUiScale() const { return uiScale; }
    float getTextScale() const { return textScale; }
    bool areControlsHidden() const { return hideControls; }
    bool isStandalone() const;

    // ---- the footer ----
    yemt::EditorFooter& getFooter() { return footer; }
    const yemt::EditorFooter& getFooter() const { return footer; }
    bool hasLoopSelection() const { return loopManager.hasSelection(); }

    // ---- keys (the KeyBindings table, the footer's keys among them) ----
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
    // The I hold's load under way (the looper's own operations the quit asks
    // the processor for).
    juce::StringArray finishOperationsForQuit(yemt::BackgroundHandover::Deadline deadline) override
    {
        juce::StringArray notKept;
        if (const auto archive = sessions.finishSessionArchiveLoadForQuit(deadline))
            notKept.add(*archive);
        return notKept;
    }

    // ---- dropped audio (handed to DroppedAudio) ----
    yemt::DroppedAudio& getDroppedAudio() { return droppedAudio; }
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    bool isInterestedInTextDrag(const juce::String& text) override;
    void textDropped(const juce::String& text, int x, int y) override;

    // The loop area's cursor and tooltip (the version over the version strip).
    void updateHoverCursorAndTooltip(const juce::MouseEvent& event);
    const juce::String& getHoverTooltip() const { return hoverTooltip; }

    static double nowSeconds();
    // nowSeconds, or the test clock when one is set.
    double clockSeconds() const { return testClock ? testClock() : nowSeconds(); }

private:
    void showLoopsSwappedIn();
    void selectActiveOrFirstLoop();
    void onVerticalBlank();
    void globalFocusChanged(juce::Component* focused) override;
    void computeScaleAndSize();
    void logUiScaleLine();
    void connectTopBar();
    void makeStartupChoices();
    void paintStatusMessage(juce::Graphics& g);

    // What presets and session archives reach beyond the processor.
    void connectPresetsAndSessions();
    void connectFooter();
    void connectDroppedAudio();
    void followReplacedLoops();
    void helpPanelClosed();
    bool handleMouseDownIntercept(const juce::MouseEvent& event);

    YEMTProcessor& processor;
    // What the editor's parts are handed: the looper, not the processor.
    yemt::Looper& looper;

    // The help panel opened over a button closes instead of pressing it.
    bool closeHelpInsteadOfClick();
    bool updateWindowSeen();
    void updateTooltipWindow();
    void connectParameterOverview();
    PointerState readPointerState() const;
    bool keysAccepted() const;
    void afterLoopCreated(yemt::VoiceHandle loop);
    void connectTapeTransport();
    void connectHoldActions();
    yemt::KeyBindings::Targets makeKeyTargets();

    EditorLookAndFeel lookAndFeel;
    juce::Typeface::Ptr interfaceTypeface;
    bool firstShownHandled = false;
    EditorTheme themeId = yemt::kDarkTheme;
    juce::Path closeIcon; // the help panel's
    bool hideControls = false;
    // Only while the window can be seen and the pointer is over it: it polls
    // the pointer from two JUCE timers (its own and the desktop's, for its
    // global mouse listener), some 18 times a second, each poll a round trip
    // to the window system, and no tip shows while the pointer is elsewhere
    // (a musician's pointer often rests in the browser or another program).
    static constexpr int kTooltipDelayMs = 500;
    std::optional<juce::TooltipWindow> tooltipWindow;
    // The timing trace's accounts of the timers and paints (before the loop
    // area, which reports into it, so it outlives it).
    yemt::UiCpuMeter cpuMeter{yemt::isUiTimingDebugEnabled()};
    LoopManager loopManager;
    yemt::TopBar topBar{looper};
    EditorPresets presets{looper};
    EditorSessions sessions{looper};
    HelpPanel helpPanel;
    juce::String statusText;
    StatusKind statusKind = StatusKind::information;
    double statusExpirySeconds = 0.0;
    bool statusVisible = false;
    yemt::EditorFooter footer{looper, loopManager, presets};
    yemt::DroppedAudio droppedAudio{looper, loopManager};
    juce::String hoverTooltip;
    std::optional<yemt::VoiceHandle> copySourceLoopId;
    yemt::TapeTransport tapeTransport{looper};
    yemt::HoldActions holdActions{looper, presets, sessions};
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
    int ticksUntilGridStatusPoll = 0;
    bool windowSeen = true;
    int ticksUntilVisibilityCheck = 0;
    std::optional<bool> testWindowSeen;        // test seam: whether the window is seen
    std::optional<bool> testPointerOverWindow; // test seam: whether the pointer is over the window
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
