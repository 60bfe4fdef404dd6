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

#include <cstring>

namespace pixelblend {

// A premultiplied colour taken apart as over() uses it: a fill that blends
// one colour into many pixels splits it once, not at every pixel.
struct Source {
    juce::uint32 rb, ag; // red and blue, alpha and green, each in the low byte of a half
    juce::uint32 keep;   // what of the pixel under it stays, in 256ths
};

inline Source sourceOf(juce::PixelARGB src)
{
    const juce::uint32 s = src.getNativeARGB();
    return {s & 0x00ff00ffu, (s >> 8) & 0x00ff00ffu, 0x100u - (s >> 24)};
}

forcedinline void over(juce::PixelARGB& dst, const Source& src)
{
    const juce::uint32 d = dst.getNativeARGB();
    const juce::uint32 rb = src.rb + ((((d & 0x00ff00ffu) * src.keep) >> 8) & 0x00ff00ffu);
    const juce::uint32 ag = src.ag + (((((d >> 8) & 0x00ff00ffu) * src.keep) >> 8) & 0x00ff00ffu);
    const juce::uint32 out = rb | (ag << 8);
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
