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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A premultiplied colour taken apart for blending pixels two at a time in
// 16-bit lanes: each channel in a lane of its own, lowest byte of the native
// ARGB first (the order of a pixel's bytes in memory on x86), and what of the
// pixel under it stays, in 256ths, repeated for each channel. over() with it
// gives what over() with Source gives, to the bit.
struct alignas(16) SourceLanes {
    std::uint16_t channel[4];
    std::uint16_t keep[4];
};

inline SourceLanes sourceLanesOf(juce::PixelARGB src)
{
    const juce::uint32 s = src.getNativeARGB();
    SourceLanes lanes{};
    for (int i = 0; i < 4; ++i) {
        lanes.channel[i] = static_cast<std::uint16_t>((s >> (8 * i)) & 0xffu);
        lanes.keep[i] = static_cast<std::uint16_t>(0x100u - (s >> 24));
    }
    return lanes;
}

#if defined(__SSE2__)
// Two pixels' channels, in four 16-bit lanes each; a channel times at most
// 256 stays within its lane, and the sum with a premultiplied colour's
// channel within a byte, so the packing back saturates nothing.
forcedinline __m128i overLanes(__m128i pixels, __m128i channels, __m128i keeps)
{
    const __m128i wide = _mm_unpacklo_epi8(pixels, _mm_setzero_si128());
    const __m128i kept = _mm_srli_epi16(_mm_mullo_epi16(wide, keeps), 8);
    const __m128i sum = _mm_add_epi16(kept, channels);
    return _mm_packus_epi16(sum, sum);
}
#endif

forcedinline void over(juce::PixelARGB& dst, const SourceLanes& src)
{
#if defined(__SSE2__)
    const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(&src));
    juce::uint32 in;
    std::memcpy(&in, &dst, sizeof(in));
    const juce::uint32 out = static_cast<juce::uint32>(
        _mm_cvtsi128_si32(overLanes(_mm_cvtsi32_si128(static_cast<int>(in)), lanes, _mm_unpackhi_epi64(lanes, lanes))));
    std::memcpy(static_cast<void*>(&dst), &out, sizeof(out));
#else
    const juce::uint32 d = dst.getNativeARGB();
    juce::uint32 out = 0;
    for (int i = 0; i < 4; ++i)
        out |= (src.channel[i] + ((((d >> (8 * i)) & 0xffu) * src.keep[i]) >> 8)) << (8 * i);
    std::memcpy(static_cast<void*>(&dst), &out, sizeof(out));
#endif
}

// dst[0] = first over dst[0], dst[1] = second over dst[1].
forcedinline void overTwo(juce::PixelARGB* dst, const SourceLanes& first, const SourceLanes& second)
{
#if defined(__SSE2__)
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(&first));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(&second));
    const __m128i out = overLanes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), _mm_unpacklo_epi64(a, b),
                                  _mm_unpackhi_epi64(a, b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
#else
    over(dst[0], first);
    over(dst[1], second);
#endif
}

// The same over an opaque pixel of three bytes, as JUCE blends it.
forcedinline void over(juce::PixelRGB& dst, juce::PixelARGB src)
{
    dst.blend(src);
}

} // namespace pixelblend
