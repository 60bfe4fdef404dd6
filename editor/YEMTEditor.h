#pragma once
// YEMTEditor: the looper's window. In the stand-alone wrapper it is the content
// of the main window; it owns the loop area, the top bar's nine icon buttons
// and a tooltip window, and paints its own overlays over them.
//
// Threads: message thread only. It reads the processor's published snapshots
// and the engine's lock-free queries; it never blocks the audio thread.
//
// The interface scale, the window overrides, the theme, the fonts and icons and
// the start-up choices ("ui-settings.json") are decided in the constructor.

#include "editor/theme/EditorTheme.h"
#include "editor/window/InterfaceScale.h"
#include "editor/loops/LoopManager.h"
#include "engine/EngineTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class YEMTProcessor;

class YEMTEditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    explicit YEMTEditor(YEMTProcessor& processor);
    ~YEMTEditor() override;

    // A shape button that answers clicks anywhere in its rectangle, not only on
    // its (thin, outlined) shape.
    class FullBoundsShapeButton : public juce::ShapeButton {
    public:
        explicit FullBoundsShapeButton(const juce::String& name);
        bool hitTest(int x, int y) override;
    };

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
    void updateTransportButtons();
    void updateFullscreenButton();
    void openRuntimeWebEditor();
    void onThemeButtonClicked();
    void onFullscreenButtonClicked();
    void onRuntimeWebButtonClicked();

    // ---- interface settings ("ui-settings.json") ----
    juce::DynamicObject::Ptr readUiSettings() const;
    bool writeUiSettings(juce::DynamicObject& settings) const;
    int readLastPresetIndex() const;
    void writeLastPresetIndex(int index) const;
    bool readShowHelpOnStartup() const;
    void writeShowHelpOnStartup(bool show) const;
    EditorTheme readTheme() const;

    // ---- presets ----
    void applyPreset(int index, bool persist);

    // ---- start-up and help ----
    void onFirstShown();
    bool isHelpOverlayVisible() const { return helpTarget > 0.0f || helpFade > 0.001f; }
    void hideHelpOverlay();

    // ---- status message ----
    void showStatusMessage(const juce::String& text, int kind, double seconds);
    void clearStatusMessage();
    juce::Rectangle<int> getStatusMessageBounds() const;

    // ---- queries ----
    std::optional<yemt::LoopState> getEngineLoopState(yemt::VoiceHandle id) const;
    std::optional<yemt::VoiceHandle> getSelectedLoopId() const { return loopManager.getSelectedLoopId(); }
    float getUiScale() const { return uiScale; }
    float getTextScale() const { return textScale; }
    bool areControlsHidden() const { return hideControls; }
    int getCurrentPresetIndex() const { return currentPresetIndex; }
    float getHelpOpacity() const { return helpFade; }
    float getHelpTargetOpacity() const { return helpTarget; }
    bool isStandalone() const;

    // The button of that name ("theme-toggle", "tape-play"...), for tests and
    // layout checks; null for an unknown name.
    juce::ShapeButton* findTopBarButton(const juce::String& name);

    static double nowSeconds();

private:
    void timerCallback() override;
    void computeScaleAndSize();
    void logUiScaleLine();
    void buildIcons();
    void buildButtons();
    void makeStartupChoices();
    void paintStatusMessage(juce::Graphics& g);
    void setMutedColours(juce::ShapeButton& button);
    static void setButtonColours(juce::ShapeButton& button, juce::Colour colour);
    static void setButtonShape(juce::ShapeButton& button, const juce::Path& shape);
    void updateGridStatusButton();
    void onLoopSelectionChanged();
    bool handleMouseDownIntercept(const juce::MouseEvent& event);

    YEMTProcessor& processor;

    EditorLookAndFeel lookAndFeel;
    juce::Typeface::Ptr interfaceTypeface;
    FullBoundsShapeButton fullscreenButton{"standalone-fullscreen"};
    FullBoundsShapeButton themeButton{"theme-toggle"};
    juce::ShapeButton gridStatusButton{"monome-status", juce::Colour(0x00000000), juce::Colour(0x00000000),
                                       juce::Colour(0x00000000)};
    FullBoundsShapeButton runtimeWebButton{"runtime-web"};
    FullBoundsShapeButton tapePlayButton{"tape-play"};
    FullBoundsShapeButton tapeStopButton{"tape-stop"};
    FullBoundsShapeButton tapeFastForwardButton{"tape-fast-forward"};
    FullBoundsShapeButton tapeRewindButton{"tape-rewind"};
    FullBoundsShapeButton tapeRecordButton{"tape-record"};
    bool firstShownHandled = false;
    EditorTheme themeId = yemt::kDarkTheme;
    juce::Path sunIcon, moonIcon, smileIcon, maximizeIcon, minimizeIcon, terminalIcon, gridIcon, playIcon, stopIcon,
        fastForwardIcon, rewindIcon, recordIcon, closeIcon;
    bool hideControls = false;
    bool gridConnectedShown = false;
    juce::String gridStatusText;
    juce::TooltipWindow tooltipWindow{this, 500};
    LoopManager loopManager;
    int currentPresetIndex = 0;
    juce::String statusText;
    int statusKind = 0;
    double statusExpirySeconds = 0.0;
    bool statusVisible = false;
    bool showHelpOnStartup = true;
    float uiScale = 1.0f;
    float textScale = 1.0f;
    float helpFade = 0.0f;
    float helpTarget = 0.0f;
    bool helpPendingOnFirstShow = true;
    bool uiScaleTimerLinePrinted = false;
    bool firstPaintTraced = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(YEMTEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(YEMTEditor)
};
