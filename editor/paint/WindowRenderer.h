#pragma once
// JUCE's software renderer, as a window paints through it, that also tells
// which pixels it paints: the image it was made for and where the painting's
// origin lands on it. An image of a component's own (PixelCanvas) is then
// copied onto those pixels row by row instead of pixel by pixel, which is
// what JUCE's blit does between two formats, or between two ARGB images,
// where it blends each pixel.
//
// The renderer's own state stays JUCE's: this one follows the transform and
// the clip through the same public calls that change them (origins,
// transforms, clips, saved states and transparency layers) and keeps its own
// copy, as long as it can be exact: while the transform is a whole scale and
// a translation by whole pixels and the clip a list of rectangles.
//
// A window paints through it where its look and feel (WindowLookAndFeel, the
// stand-alone app's default) makes its graphics contexts; any other graphics
// (a component snapshot, a plug-in host's window) is JUCE's renderer as it
// is, and a canvas is drawn through JUCE there.
//
// Message thread only, for the length of one paint.

#include "editor/paint/SoftwareTarget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

class WindowRenderer : public juce::LowLevelGraphicsSoftwareRenderer {
public:
    WindowRenderer(const juce::Image& image, juce::Point<int> origin, const juce::RectangleList<int>& initialClip);

    // The image, the clip on it and where the painting's origin lands on it
    // (scale pixels a unit) while the transform is a whole scale and a
    // translation by whole pixels, the clip is known and no transparency
    // layer is open (its pixels are not the image's); nothing otherwise.
    std::optional<SoftwareTarget> pixels() const;

    // The renderer g paints through, when it is one of these.
    static WindowRenderer* of(juce::Graphics& g);

    void setOrigin(juce::Point<int> origin) override;
    void addTransform(const juce::AffineTransform& transform) override;
    void saveState() override;
    void restoreState() override;
    void beginTransparencyLayer(float opacity) override;
    void endTransparencyLayer() override;
    bool clipToRectangle(const juce::Rectangle<int>& r) override;
    bool clipToRectangleList(const juce::RectangleList<int>& list) override;
    void excludeClipRectangle(const juce::Rectangle<int>& r) override;
    void clipToPath(const juce::Path& path, const juce::AffineTransform& transform) override;
    void clipToImageAlpha(const juce::Image& alpha, const juce::AffineTransform& transform) override;

private:
    struct State {
        juce::AffineTransform transform;
        juce::RectangleList<int> clip; // device pixels, while clipKnown
        bool clipKnown = true;
        bool inLayer = false;
    };
    // The current transform as a whole scale and offset, if it is one.
    std::optional<std::pair<int, juce::Point<int>>> wholeTransform() const;
    // r in device pixels, or nothing (and the clip no longer known) where
    // the transform is not whole.
    std::optional<juce::Rectangle<int>> toDevice(juce::Rectangle<int> r);
    juce::Image image;
    std::vector<State> states;
};

// LookAndFeel_V4 as JUCE's default, except that the windows it paints make
// their graphics contexts as WindowRenderers.
class WindowLookAndFeel : public juce::LookAndFeel_V4 {
public:
    std::unique_ptr<juce::LowLevelGraphicsContext>
    createGraphicsContext(const juce::Image& imageToRenderOn, juce::Point<int> origin,
                          const juce::RectangleList<int>& initialClip) override;
};
