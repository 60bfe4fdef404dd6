/*
 * Sizes flow both ways between the content and the plug-in editor it holds. When the editor
 * changes size, the listener callback resizes the content around it; when the content is resized
 * from outside, resized() fits the editor into what the notice leaves free. showNotice decides in
 * each calculation whether the notice's height counts, and keepEditorSize tells resized() which
 * side started the change. A border drag passes through EditorSizeLimits, which converts window
 * bounds to editor bounds and back with computeBorder().
 */
#include "app/WindowContent.h"

namespace yemt {

WindowContent::MutedInputNotice::MutedInputNotice(std::function<void()> openSettings)
{
    // paint() must keep filling the whole bounds, because JUCE draws nothing behind an opaque
    // component.
    setOpaque(true);
    text.setColour(juce::Label::textColourId, juce::Colours::black);
    settingsButton.onClick = std::move(openSettings);
    addAndMakeVisible(text);
    addAndMakeVisible(settingsButton);
}

void WindowContent::MutedInputNotice::paint(juce::Graphics& g)
{
    auto r = getLocalBounds();
    g.setColour(juce::Colours::darkgoldenrod);
    // removeFromBottom also shrinks r, so the second fill leaves this one-pixel line alone.
    g.fillRect(r.removeFromBottom(1));
    g.setColour(juce::Colours::lightgoldenrodyellow);
    g.fillRect(r);
}

void WindowContent::MutedInputNotice::resized()
{
    auto r = getLocalBounds().reduced(5);
    settingsButton.setBounds(r.removeFromRight(70));
    text.setBounds(r);
}

WindowContent::WindowContent(juce::DocumentWindow& w, StandaloneHost& h, std::function<void()> openAudioSettings)
    : window(w), host(h), notice(std::move(openAudioSettings))
{
    auto* processor = host.getProcessor();
    editor.reset(processor->hasEditor() ? processor->createEditorIfNeeded()
                                        : new juce::GenericAudioProcessorEditor(*processor));
    inputMuted.referTo(host.getMuteInputValue());
    if (editor != nullptr) {
        editor->addComponentListener(this);
        // Called by hand because the editor got its size before the listener was added.
        componentMovedOrResized(*editor, false, true);
        addAndMakeVisible(editor.get());
    }
    addChildComponent(notice);
    // Without a possible feedback loop showNotice stays false and later changes of the value are
    // not followed.
    if (host.hasPotentialFeedbackLoop()) {
        inputMuted.addListener(this);
        showNotice = inputMuted.getValue();
    }
    inputMutedChanged(showNotice);
}

WindowContent::~WindowContent()
{
    if (editor != nullptr) {
        // The listener goes first, then the processor is told while the editor still exists, so
        // that it keeps no pointer to a deleted editor.
        editor->removeComponentListener(this);
        if (auto* processor = host.getProcessor())
            processor->editorBeingDeleted(editor.get());
        editor = nullptr;
    }
}

juce::ComponentBoundsConstrainer* WindowContent::getEditorConstrainer() const
{
    return editor != nullptr ? editor->getConstrainer() : nullptr;
}

// Without a peer, or when the peer knows no frame size yet, the frame counts as zero.
juce::BorderSize<int> WindowContent::computeBorder() const
{
    juce::BorderSize<int> frame;
    if (auto* peer = window.getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;
    return frame.addedTo(window.getContentComponentBorder())
        .addedTo(juce::BorderSize<int>{showNotice ? MutedInputNotice::height : 0, 0, 0, 0});
}

void WindowContent::resized()
{
    auto r = getLocalBounds();
    if (showNotice)
        notice.setBounds(r.removeFromTop(MutedInputNotice::height));
    if (editor == nullptr)
        return;
    // The editor's position is set before its transform applies, hence the inverse: at scale 2, a
    // notice 30 high gives y = 15, which appears at 30.
    const auto topLeft = r.getTopLeft().toFloat().transformedBy(editor->getTransform().inverted());
    if (keepEditorSize)
        editor->setTopLeftPosition(topLeft.roundToInt());
    else
        editor->setBoundsConstrained(editor->getLocalArea(this, r.toFloat()).withPosition(topLeft).toNearestInt());
}

void WindowContent::inputMutedChanged(bool muted)
{
    showNotice = muted;
    notice.setVisible(showNotice);
    if (editor != nullptr) {
        const auto size = getSizeToContainEditor();
        setSize(size.getWidth(), size.getHeight() + (showNotice ? MutedInputNotice::height : 0));
    }
}

void WindowContent::componentMovedOrResized(juce::Component&, bool, bool)
{
    // The editor changed its size: the content follows it, leaving it as it is.
    const juce::ScopedValueSetter<bool> scope(keepEditorSize, true);
    // setSize calls resized() at once, while the flag is set, so the editor is only moved. That
    // move may call back here, but the size is then unchanged and the recursion ends.
    if (editor != nullptr) {
        const auto size = getSizeToContainEditor();
        setSize(size.getWidth(), size.getHeight() + (showNotice ? MutedInputNotice::height : 0));
    }
}

juce::Rectangle<int> WindowContent::getSizeToContainEditor() const
{
    // Measured through the editor's transform: 400 x 300 at scale 1.5 needs 600 x 450.
    return editor != nullptr ? getLocalArea(editor.get(), editor->getLocalBounds()) : juce::Rectangle<int>{};
}

void EditorSizeLimits::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                   const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                                   bool stretchingBottom, bool stretchingRight)
{
    auto* editorLimits = content != nullptr ? content->getEditorConstrainer() : nullptr;
    if (editorLimits == nullptr) {
        ComponentBoundsConstrainer::checkBounds(bounds, previous, limits, stretchingTop, stretchingLeft,
                                                stretchingBottom, stretchingRight);
        return;
    }
    // With a border of 30 at the top only, a window dragged to a height of 330 asks the editor for
    // 300; if its minimum is 350, the window becomes 380 high.
    const auto border = content->computeBorder();
    const auto requested = bounds;
    border.subtractFrom(bounds);
    editorLimits->checkBounds(bounds, border.subtractedFrom(previous), limits, stretchingTop, stretchingLeft,
                              stretchingBottom, stretchingRight);
    border.addTo(bounds);
    // The editor's limits may have moved the rectangle too; only their size is kept, and the lines
    // below move it without resizing.
    bounds = bounds.withPosition(requested.getPosition());
    // The edge opposite the one dragged stays where it was.
    if (stretchingTop && !stretchingBottom)
        bounds = bounds.withBottomY(previous.getBottom());
    if (!stretchingTop && stretchingBottom)
        bounds = bounds.withY(previous.getY());
    if (stretchingLeft && !stretchingRight)
        bounds = bounds.withRightX(previous.getRight());
    if (!stretchingLeft && stretchingRight)
        bounds = bounds.withX(previous.getX());
}

} // namespace yemt
