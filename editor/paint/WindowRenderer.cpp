/*
 * Shadows JUCE's software renderer with a second stack of transform and clip, so that pixels() can
 * say where painting lands. Each override makes the matching base call and the same change to the
 * top of states; the two stacks must rise and fall together. A step that cannot be followed in
 * whole pixels clears clipKnown, and pixels() then returns nothing until a restore brings back a
 * state saved before it.
 */
#include "editor/paint/WindowRenderer.h"

#include <cmath>

namespace {

bool isWhole(float value)
{
    return std::abs(value - std::round(value)) < 1.0e-3f;
}

} // namespace

WindowRenderer::WindowRenderer(const juce::Image& imageToUse, juce::Point<int> origin,
                               const juce::RectangleList<int>& initialClip)
    : juce::LowLevelGraphicsSoftwareRenderer(imageToUse, origin, initialClip), image(imageToUse)
{
    // Components nest a few deep; deeper saves still work, only allocating.
    states.reserve(32);
    // JUCE's first clip: the initial one within the image.
    juce::RectangleList<int> clip(initialClip);
    // pixels() hands this clip to code that writes rows directly, so it must not reach past the
    // image.
    clip.clipTo(imageToUse.getBounds());
    states.push_back({juce::AffineTransform::translation(origin), clip, true, false});
}

std::optional<std::pair<int, juce::Point<int>>> WindowRenderer::wholeTransform() const
{
    const auto& t = states.back().transform;
    // Zero and negative scales count as whole too, so the 0.5 limit turns them away. A scale of
    // 2.0004 reads as 2, while 1.5 gives nothing.
    if (t.mat01 != 0.0f || t.mat10 != 0.0f || t.mat00 != t.mat11 || !isWhole(t.mat00) || t.mat00 < 0.5f
        || !isWhole(t.mat02) || !isWhole(t.mat12))
        return std::nullopt;
    return std::make_pair(juce::roundToInt(t.mat00),
                          juce::Point<int>(juce::roundToInt(t.mat02), juce::roundToInt(t.mat12)));
}

std::optional<juce::Rectangle<int>> WindowRenderer::toDevice(juce::Rectangle<int> r)
{
    const auto whole = wholeTransform();
    if (!whole) {
        // Set even if the transform later becomes whole again, because the clip made meanwhile was
        // not recorded.
        states.back().clipKnown = false;
        return std::nullopt;
    }
    // At scale 2 and offset (10, 20), a rectangle at (1, 2) sized 3 x 4 becomes one at (12, 24)
    // sized 6 x 8.
    return r * whole->first + whole->second;
}

std::optional<SoftwareTarget> WindowRenderer::pixels() const
{
    const auto& state = states.back();
    const auto whole = wholeTransform();
    // The clip and the transform are judged separately: a fractional transform with no clipping
    // under it leaves clipKnown set, and pixels() works again once the transform is whole.
    if (state.inLayer || !state.clipKnown || !image.isValid() || !whole)
        return std::nullopt;
    return SoftwareTarget{image, state.clip, whole->second, whole->first, {}, {}};
}

WindowRenderer* WindowRenderer::of(juce::Graphics& g)
{
    // Gives null for any other kind of context, so callers must test the result.
    return dynamic_cast<WindowRenderer*>(&g.getInternalContext());
}

void WindowRenderer::setOrigin(juce::Point<int> origin)
{
    juce::LowLevelGraphicsSoftwareRenderer::setOrigin(origin);
    auto& t = states.back().transform;
    // The new origin is in the painting's units, so it applies before the existing transform: at
    // scale 2 and offset 10, an origin of 3 lands on pixel 16.
    t = juce::AffineTransform::translation(origin).followedBy(t);
}

void WindowRenderer::addTransform(const juce::AffineTransform& transform)
{
    juce::LowLevelGraphicsSoftwareRenderer::addTransform(transform);
    auto& t = states.back().transform;
    t = transform.followedBy(t);
}

void WindowRenderer::saveState()
{
    juce::LowLevelGraphicsSoftwareRenderer::saveState();
    // Copies clipKnown and inLayer too, so a save inside a layer still counts as in it.
    states.push_back(states.back());
}

void WindowRenderer::restoreState()
{
    juce::LowLevelGraphicsSoftwareRenderer::restoreState();
    // JUCE ignores a restore with nothing saved; so does this.
    if (states.size() > 1)
        states.pop_back();
}

void WindowRenderer::beginTransparencyLayer(float opacity)
{
    juce::LowLevelGraphicsSoftwareRenderer::beginTransparencyLayer(opacity);
    // Transform and clip carry over into the layer; popping this entry ends both the layer and any
    // changes made within it.
    auto layer = states.back();
    layer.inLayer = true;
    states.push_back(layer);
}

void WindowRenderer::endTransparencyLayer()
{
    juce::LowLevelGraphicsSoftwareRenderer::endTransparencyLayer();
    // The first state always stays, which keeps states.back() valid.
    if (states.size() > 1)
        states.pop_back();
}

bool WindowRenderer::clipToRectangle(const juce::Rectangle<int>& r)
{
    // toDevice must run before the base call's result is returned, and it marks the clip unknown
    // itself when it fails.
    if (const auto device = toDevice(r))
        states.back().clip.clipTo(*device);
    return juce::LowLevelGraphicsSoftwareRenderer::clipToRectangle(r);
}

bool WindowRenderer::clipToRectangleList(const juce::RectangleList<int>& list)
{
    // Gathered first and applied once, since clipping to each rectangle in turn would leave their
    // intersection, not their union.
    juce::RectangleList<int> device;
    for (const auto& r : list) {
        const auto d = toDevice(r);
        if (!d)
            break;
        device.add(*d);
    }
    // After a failed conversion the list is incomplete, but toDevice has cleared clipKnown, so it
    // is not used. An empty list empties the clip.
    if (states.back().clipKnown)
        states.back().clip.clipTo(device);
    return juce::LowLevelGraphicsSoftwareRenderer::clipToRectangleList(list);
}

void WindowRenderer::excludeClipRectangle(const juce::Rectangle<int>& r)
{
    if (const auto device = toDevice(r))
        states.back().clip.subtract(*device);
    juce::LowLevelGraphicsSoftwareRenderer::excludeClipRectangle(r);
}

void WindowRenderer::clipToPath(const juce::Path& path, const juce::AffineTransform& transform)
{
    // A path can cover pixels partly, so the recorded rectangles no longer describe the clip.
    states.back().clipKnown = false;
    juce::LowLevelGraphicsSoftwareRenderer::clipToPath(path, transform);
}

void WindowRenderer::clipToImageAlpha(const juce::Image& alpha, const juce::AffineTransform& transform)
{
    states.back().clipKnown = false;
    juce::LowLevelGraphicsSoftwareRenderer::clipToImageAlpha(alpha, transform);
}

std::unique_ptr<juce::LowLevelGraphicsContext>
WindowLookAndFeel::createGraphicsContext(const juce::Image& imageToRenderOn, juce::Point<int> origin,
                                         const juce::RectangleList<int>& initialClip)
{
    return std::make_unique<WindowRenderer>(imageToRenderOn, origin, initialClip);
}
