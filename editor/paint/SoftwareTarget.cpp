/*
 * Finds the image, clip and whole-pixel mapping behind a juce::Graphics by reading the state
 * JUCE's software renderer keeps, so that callers can write the pixels themselves.
 * findSoftwareTarget returns nothing as soon as one condition fails, and fillOpaque then falls
 * back to an ordinary fill through g.
 */
#include "editor/paint/SoftwareTarget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using SoftwareState = juce::RenderingHelpers::SoftwareRendererSavedState;
using StackContext = juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SoftwareState>;

// Derived only to name the protected state stack; never instantiated.
struct StateAccess : StackContext {
    static SoftwareState* currentState(StackContext& context)
    {
        // Naming the member through the derived class satisfies protected access, yet the
        // pointer's type belongs to the base, so it applies to any StackContext.
        auto& stack = context.*(&StateAccess::stack);
        return &*stack;
    }
};

bool isWhole(float value)
{
    return std::abs(value - std::round(value)) < 1.0e-4f;
}

} // namespace

std::optional<SoftwareTarget> findSoftwareTarget(juce::Graphics& g)
{
    auto* context = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&g.getInternalContext());
    if (context == nullptr)
        return std::nullopt;
    auto* state = StateAccess::currentState(*context);
    // JUCE drops the clip object once nothing is left of it, so a null clip is an empty one.
    if (state == nullptr || state->clip == nullptr || !state->image.isValid())
        return std::nullopt;
    using RectangleRegion = SoftwareState::RectangleListRegionType;
    // A clip cut by a path is an edge table with partly covered pixels, which a list of rectangles
    // cannot express.
    const auto* region = dynamic_cast<const RectangleRegion*>(state->clip.get());
    if (region == nullptr)
        return std::nullopt;

    SoftwareTarget target;
    const auto& transform = state->transform;
    if (transform.isOnlyTranslated) {
        target.offset = transform.offset;
    } else {
        const auto& t = transform.complexTransform;
        // Rotation, shear, unequal axes and fractional steps all end here: a scale of 2 with
        // offset 10.5 is refused, 2 with offset 10 passes.
        if (t.mat01 != 0.0f || t.mat10 != 0.0f || t.mat00 != t.mat11 || t.mat00 < 1.0f || !isWhole(t.mat00)
            || !isWhole(t.mat02) || !isWhole(t.mat12))
            return std::nullopt;
        target.scale = juce::roundToInt(t.mat00);
        target.offset = {juce::roundToInt(t.mat02), juce::roundToInt(t.mat12)};
    }
    target.image = state->image;
    target.clip = region->clip;
    // The row writes do no bounds check of their own, so the clip must lie within the image.
    target.clip.clipTo(target.image.getBounds());
    return target;
}

void fillOpaque(juce::Graphics& g, juce::Colour colour)
{
    const auto target = colour.isOpaque() ? findSoftwareTarget(g) : std::nullopt;
    // The loop below writes four bytes a pixel, which fits ARGB only.
    if (!target || target->image.getFormat() != juce::Image::ARGB) {
        g.fillAll(colour);
        return;
    }
    // Opaque, so the premultiplied pixel is the colour itself.
    const auto pixel = colour.getPixelARGB().getNativeARGB();
    const juce::Image::BitmapData data(target->image, juce::Image::BitmapData::readWrite);
    for (const auto& r : target->clip) {
        for (int y = r.getY(); y < r.getBottom(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(data.getPixelPointer(r.getX(), y));
            std::fill_n(row, r.getWidth(), pixel);
        }
    }
}
