#pragma once
// Blending a premultiplied colour over a pixel, for painting code that
// writes tens of thousands of pixels a frame itself (see SoftwareTarget).
//
// JUCE's PixelARGB::blend clamps each channel of the sum in case it passes
// 255. For a premultiplied colour (no channel above its alpha), which every
// colour JUCE hands out and every multiplyAlpha of one is, it cannot: a
// channel of c + d (256 - a) / 256, floored, with c <= a and d <= 255, stays
// within 255. Without the clamps the result is the same to the bit and a
// third cheaper.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstring>

namespace pixelblend {

// A pixel's four channels, each in the low byte of a 16-bit lane of its own
// (blue, red, green, alpha from the low end): one multiplication then
// scales all four, a channel times at most 256 staying within its lane.
constexpr std::uint64_t kLaneBytes = 0x00ff00ff00ff00ffull;

forcedinline std::uint64_t spread(juce::uint32 argb)
{
    return (argb | (std::uint64_t{argb} << 24)) & kLaneBytes;
}

forcedinline juce::uint32 gather(std::uint64_t lanes)
{
    return static_cast<juce::uint32>(lanes | (lanes >> 24));
}

// A premultiplied colour taken apart as over() uses it: a fill that blends
// one colour into many pixels does so once, not at every pixel.
struct Source {
    std::uint64_t lanes; // spread
    std::uint64_t keep;  // what of the pixel under it stays, in 256ths
};

inline Source sourceOf(juce::PixelARGB src)
{
    const juce::uint32 s = src.getNativeARGB();
    return {spread(s), 0x100u - (s >> 24)};
}

forcedinline void over(juce::PixelARGB& dst, const Source& src)
{
    const juce::uint32 out = gather(src.lanes + (((spread(dst.getNativeARGB()) * src.keep) >> 8) & kLaneBytes));
    static_assert(sizeof(juce::PixelARGB) == sizeof(out));
    std::memcpy(static_cast<void*>(&dst), &out, sizeof(out));
}

// dst = src over dst, as PixelARGB::blend gives it, for a premultiplied src.
forcedinline void over(juce::PixelARGB& dst, juce::PixelARGB src)
{
    over(dst, sourceOf(src));
}

// The same over an opaque pixel of three bytes, as JUCE blends it.
forcedinline void over(juce::PixelRGB& dst, juce::PixelARGB src)
{
    dst.blend(src);
}

} // namespace pixelblend
