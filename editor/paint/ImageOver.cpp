/*
 * Blends a premultiplied ARGB image straight into a software renderer's pixels. Every condition is
 * checked before the first write, so a false return leaves the target untouched and the caller can
 * draw another way. After that, each clip rectangle is cut to the image's area and blended row by
 * row, with one formula serving both vectors and single pixels.
 */
#include "editor/paint/ImageOver.h"

#include "editor/paint/SoftwareTarget.h"

#include <cstdint>
#include <cstring>

namespace {

// JUCE's premultiplied "over" (PixelARGB::blend): each pair of channels a
// 32-bit word (0x00RR00BB, 0x00AA00GG), scaled by 256 less the source alpha.
template <typename Word>
Word blendWords(Word s, Word d)
{
    const Word mask = Word{} + 0x00ff00ffu;
    Word rb = s & mask;
    Word ag = (s >> 8) & mask;
    // Read before ag is added to below, while its upper half is still the source alpha. Alpha 255
    // gives 1, and d * 1 >> 8 is 0, so nothing beneath remains; alpha 0 gives 256, which keeps d
    // exactly.
    const Word alpha = (Word{} + 0x100u) - (ag >> 16);
    ag += (((d >> 8) & mask) * alpha >> 8) & mask;
    rb += ((d & mask) * alpha >> 8) & mask;
    // Saturates each 16-bit lane at 255: a sum of 0x120 carries 1, and 0x100 - 1 = 0xff sets all
    // low bits. Without a carry, the 0x100 is masked away.
    const auto clamp = [mask](Word v) { return (v | ((Word{} + 0x01000100u) - ((v >> 8) & mask))) & mask; };
    return clamp(rb) | (clamp(ag) << 8);
}

void blendRow(std::uint8_t* dst, const std::uint8_t* src, int width)
{
    int x = 0;
#if defined(__GNUC__)
    typedef std::uint32_t Lanes __attribute__((vector_size(16)));
    for (; x + 4 <= width; x += 4) {
        Lanes s, d;
        // memcpy because a row may start at an address not aligned to 16 bytes.
        std::memcpy(&s, src + 4 * x, sizeof s);
        std::memcpy(&d, dst + 4 * x, sizeof d);
        const Lanes out = blendWords(s, d);
        std::memcpy(dst + 4 * x, &out, sizeof out);
    }
#endif
    // Takes the leftover pixels, or the whole row without vectors: at width 10, pixels 8 and 9.
    for (; x < width; ++x) {
        std::uint32_t s, d;
        std::memcpy(&s, src + 4 * x, sizeof s);
        std::memcpy(&d, dst + 4 * x, sizeof d);
        const std::uint32_t out = blendWords(s, d);
        std::memcpy(dst + 4 * x, &out, sizeof out);
    }
}

} // namespace

bool blendImageOver(juce::Graphics& g, const juce::Image& image, juce::Point<int> topLeft)
{
    if (!image.isValid() || image.getFormat() != juce::Image::ARGB)
        return false;
    auto target = findSoftwareTarget(g);
    if (!target || target->scale != 1 || target->image.getFormat() != juce::Image::ARGB)
        return false;
    {
        // Both images keep their stride everywhere: asked once, before anything is drawn.
        const juce::Image::BitmapData to(target->image, 0, 0, 1, 1, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData from(image, 0, 0, 1, 1);
        if (to.pixelStride != 4 || from.pixelStride != 4)
            return false;
    }
    const auto area = target->toDevice(image.getBounds() + topLeft);
    // Relies on clip rectangles not overlapping, since a shared pixel would be blended twice.
    for (const auto& clip : target->clip) {
        const auto r = clip.getIntersection(area);
        if (r.isEmpty())
            continue;
        const juce::Image::BitmapData to(target->image, r.getX(), r.getY(), r.getWidth(), r.getHeight(),
                                         juce::Image::BitmapData::readWrite);
        const juce::Image::BitmapData from(image, r.getX() - area.getX(), r.getY() - area.getY(), r.getWidth(),
                                           r.getHeight());
        for (int y = 0; y < r.getHeight(); ++y)
            blendRow(to.getLinePointer(y), from.getLinePointer(y), r.getWidth());
    }
    // Also true when the clip misses the image, as nothing is left to draw.
    return true;
}
