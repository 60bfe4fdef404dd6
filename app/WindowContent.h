#pragma once
// The stand-alone window's content, as JUCE's stand-alone window lays it out:
// the looper's editor, and above it, while the input is muted, a notice with a
// button to the audio settings. The window follows the editor's size, and a
// drag of the window's border asks the editor's own limits (EditorSizeLimits).
// Message thread.

#include "app/StandaloneHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace yemt {

class WindowContent final : public juce::Component, private juce::Value::Listener, private juce::ComponentListener {
public:
    // Makes the host's processor's editor (or JUCE's generic one); `window`
    // is the window this content goes into; the notice's button calls
    // `openAudioSettings`.
    WindowContent(juce::DocumentWindow& window, StandaloneHost& host, std::function<void()> openAudioSettings);
    ~WindowContent() override;

    juce::AudioProcessorEditor* getEditor() const { return editor.get(); }
    juce::ComponentBoundsConstrainer* getEditorConstrainer() const;
    // The window's frame, title bar and notice around the editor.
    juce::BorderSize<int> computeBorder() const;

    void resized() override;

private:
    class MutedInputNotice final : public juce::Component {
    public:
        static constexpr int height = 30;
        explicit MutedInputNotice(std::function<void()> openSettings);
        void paint(juce::Graphics& g) override;
        void resized() override;

    private:
        juce::Label text{"notification", "Audio input is muted to avoid feedback loop"};
        juce::TextButton settingsButton{"Settings..."};
    };

    void inputMutedChanged(bool muted);
    void valueChanged(juce::Value& value) override { inputMutedChanged(value.getValue()); }
    void componentMovedOrResized(juce::Component&, bool, bool) override;
    juce::Rectangle<int> getSizeToContainEditor() const;

    juce::DocumentWindow& window;
    StandaloneHost& host;
    MutedInputNotice notice;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Value inputMuted;
    bool showNotice = false;
    bool keepEditorSize = false;
};

// The window's size limits: those of the editor, with the window's frame,
// title bar and notice around them, so that a drag of the border never sets
// the window to a size the editor then changes again (the window would
// flicker between the two).
class EditorSizeLimits final : public juce::ComponentBoundsConstrainer {
public:
    void setContent(WindowContent* c) { content = c; }
    void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                     const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft, bool stretchingBottom,
                     bool stretchingRight) override;

private:
    WindowContent* content = nullptr;
};

} // namespace yemt
