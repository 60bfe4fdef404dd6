#pragma once
// TopBar: the strip along the window's top. On the left the full-screen, theme
// and live-coding buttons and the grid's status, in the middle the five tape
// buttons lit from the loops' state, on the right the audio thread's load.
//
// Threads: message thread only. It reads the processor's published state and
// the engine's lock-free queries; it never blocks the audio thread.
//
// A component over the loop area that takes only its buttons' clicks: the
// rest of the strip belongs to the rings under it. What its buttons do beyond
// it (the help panel's click rule, the theme, the tape transport, the status
// line) the editor hands it as the functions below.

#include "editor/paint/FooterLayout.h"
#include "editor/theme/EditorTheme.h"
#include "engine/EngineTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace yemt {
class Looper;
}

namespace yemt {

class TopBar : public juce::Component {
public:
    enum class TapeButton { rewind, stop, play, fastForward, record };

    explicit TopBar(yemt::Looper& looper);

    // A click meant to dismiss the help panel must not also press the button
    // under it: true when the click closed the panel.
    std::function<bool()> closesHelpInstead = [] { return false; };
    std::function<void()> onThemeClicked = [] {};
    std::function<void(TapeButton)> onTapeClicked = [](TapeButton) {};
    // A message for the status line (an error), shown for that many seconds.
    std::function<void(const juce::String& text, double seconds)> onError = [](const juce::String&, double) {};

    // With the controls hidden the bar shows nothing; decided before the
    // first layout.
    void setControlsHidden(bool hidden);
    // The load figure's face and size.
    void setTypeface(juce::Typeface::Ptr typeface, float textScale);
    // The theme's icons, tooltips and colours, and the tape buttons lit for
    // `selected` as updateTransportButtons does.
    void setTheme(EditorTheme theme, std::optional<VoiceHandle> selected);
    // Lit from the selected loop's state, or from every loop's while none is
    // selected (play when all play, stop when none does).
    void updateTransportButtons(std::optional<VoiceHandle> selected);
    void updateFullscreenButton();
    void updateGridStatusButton();
    // True when the shown load figure changed (and was repainted).
    bool updateLoadMeter();
    // The figure smoothed by the timer; the processor's own until the first tick.
    int getDisplayedLoadPercent() const;
    void openRuntimeWebEditor();

    // The button of that name ("theme-toggle", "tape-play"...), for tests and
    // layout checks; null for an unknown name.
    juce::ShapeButton* findButton(const juce::String& name);

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // A shape button that answers clicks anywhere in its rectangle, not only
    // on its (thin, outlined) shape.
    class FullBoundsShapeButton : public juce::ShapeButton {
    public:
        explicit FullBoundsShapeButton(const juce::String& name);
        bool hitTest(int x, int y) override;
    };

    void buildIcons();
    void buildButtons();
    bool isStandalone() const;
    juce::Colour mutedColour() const;
    void setMutedColours(juce::ShapeButton& button);
    static void setButtonColours(juce::ShapeButton& button, juce::Colour colour);
    static void setButtonShape(juce::ShapeButton& button, const juce::Path& shape);
    void onFullscreenButtonClicked();
    juce::Font loadMeterFont() const;

    yemt::Looper& looper;
    EditorTheme theme = kDarkTheme;
    juce::Typeface::Ptr typeface;
    float textScale = 1.0f;
    bool hideControls = false;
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
    juce::Path sunIcon, moonIcon, smileIcon, maximizeIcon, minimizeIcon, terminalIcon, gridIcon, playIcon, stopIcon,
        fastForwardIcon, rewindIcon, recordIcon;
    bool gridConnectedShown = false;
    juce::String gridStatusText;
    LoadMeterSmoother loadMeter;
    // What a change of the load figure repaints, worked out for the present
    // size and font when first needed.
    std::optional<juce::Rectangle<int>> loadMeterRepaintArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TopBar)
};

} // namespace yemt
