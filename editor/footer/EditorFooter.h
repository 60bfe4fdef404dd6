#pragma once
// EditorFooter: the footer along the bottom of the window. It shows the mode
// (a loop's parameters, or the global ones without a selection), the selected
// parameter's label and value and the selected loop's waveform strip; UP/DOWN,
// LEFT/RIGHT, the drag outside the rings, L and the LFO range keys move its
// values, and a double click on the value opens a field to type one. Its
// values, the cache of every loop's controls and their sync with the processor
// are its FooterControls.
//
// Threads: message thread only, like the window that owns it. It is not a
// component: the window paints it over its children and hands it the clicks
// the loop area passes on; the entry field is the one component it owns, a
// child of the window it is given, made only while an entry is open.

#include "editor/footer/FooterControls.h"
#include "editor/paint/FooterWaveform.h"
#include "editor/theme/EditorTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace yemt {

class EditorFooter : public FooterControls {
public:
    EditorFooter(yemt::Looper& looper, LoopManager& loopManager, EditorPresets& presets);

    // ---- what the window decides ----
    // The window's bounds: the footer's three columns stand along their bottom.
    void setEditorArea(juce::Rectangle<int> editorBounds);
    void setControlsHidden(bool hidden) { hideControls = hidden; }
    void setTheme(EditorTheme theme) { themeId = theme; }
    void setTypeface(juce::Typeface::Ptr typeface, float textScale);
    // The component the entry field is shown in while an entry is open.
    void setNumericEntryParent(juce::Component& parent) { numericEntryParent = &parent; }

    // ---- stepping and dragging ----
    void adjustSelectedParameter(double x);
    double keyRepeatAcceleration(double x, int direction);
    void setSelectedParameterFromDrag(double position);
    void endParameterDrag();
    // The footer's keys (UP/DOWN, LEFT/RIGHT, L, W/S/Q/A with an LFO running);
    // false for any other key.
    bool handleFooterKey(const juce::KeyPress& key);

    // ---- numeric entry on the value cell ----
    void beginNumericEntry();
    void positionNumericEntry();
    void commitNumericEntry();
    void closeNumericEntry();
    bool isNumericEntryOpen() const { return numericEntryOpen; }
    // The field while an entry is open, else null.
    juce::TextEditor* getNumericEntryField() { return numericEntryOpen ? numericEntry.get() : nullptr; }
    // The clicks the loop area passes on, as events in the window's coordinates.
    bool handleClickWhileNumericEntry(const juce::MouseEvent& event);
    bool handleFooterDoubleClick(const juce::MouseEvent& event);
    void setParameterFromEntry(int id, double value);
    juce::String formatNumericEntryText(int id, double value) const;
    std::optional<double> parseNumericEntry(int id, const juce::String& text, double startValue) const;

    // ---- geometry and painting ----
    // The footer's three columns and the selected parameter's texts.
    struct FooterLayout {
        juce::Rectangle<int> left, middle, right;
        juce::String infoText;
        juce::StringArray infoLines;
        juce::Rectangle<int> valueCell;
        bool valueCellValid = false;
    };
    FooterLayout computeFooterLayout() const;
    juce::Rectangle<int> getFooterValueCellBounds() const;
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
    // A single click (window coordinates) on the drawn strip flips its size;
    // false for any other click.
    bool toggleFooterWaveformExpanded(const juce::MouseEvent& event);
    bool isFooterWaveformExpanded() const { return footerWaveformExpanded; }
    void setFooterWaveformExpanded(bool expanded)
    {
        footerWaveformExpanded = expanded;
        repaintFooter();
    }
    void paintFooter(juce::Graphics& g);
    // Each timer tick: repaints the footer's texts and the waveform strip when
    // what they show changed since the last paint it asked for (a head moved
    // by a pixel, the overview was rebuilt, an LFO moved the value); the rest
    // of the window does not repaint them. True when it asked for a repaint.
    bool repaintChangedFooter();

private:
    void pushWindowThrottled();
    juce::Font footerFont() const;
    std::unique_ptr<juce::TextEditor> makeNumericEntryField();
    void paintFooterWaveform(juce::Graphics& g, juce::Rectangle<int> middle);
    void traceFooterWaveform(VoiceHandle loop, juce::Rectangle<int> strip, const WaveformStripEdges& edges) const;

    juce::Rectangle<int> editorArea;
    bool hideControls = false;
    EditorTheme themeId = kDarkTheme;
    juce::Typeface::Ptr typeface;
    float textScale = 1.0f;
    KeyRepeat keyRepeat;
    // A juce::TextEditor listens to the whole desktop's mouse for as long as it
    // exists, and JUCE then asks the display server where the pointer is ten
    // times a second even while the window is hidden: the field lives only
    // while an entry is open. A closed one is freed once the callback that
    // closed it (its own return, escape or focus loss) has returned.
    struct ClosedField : juce::AsyncUpdater {
        std::unique_ptr<juce::TextEditor> field;
        void handleAsyncUpdate() override { field.reset(); }
    };
    juce::Component* numericEntryParent = nullptr;
    std::unique_ptr<juce::TextEditor> numericEntry;
    ClosedField closedNumericEntry;
    bool numericEntryOpen = false;
    int numericEntryParameterId = ControlParamId::preset;
    double numericEntryStartValue = 0.0;
    bool footerWaveformExpanded = false;
    std::uint64_t footerStripShown = 0;
    juce::String footerTextShown;

    JUCE_DECLARE_NON_COPYABLE(EditorFooter)
};

} // namespace yemt
