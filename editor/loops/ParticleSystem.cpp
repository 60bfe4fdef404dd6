#include "editor/loops/ParticleSystem.h"

#include "editor/paint/PixelBlend.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <vector>

namespace {

// The square a particle paints, in the coordinates it is painted in.
juce::Rectangle<int> squareOf(const Particle& p, juce::Point<float> origin)
{
    return {juce::roundToInt(p.x - origin.x), juce::roundToInt(p.y - origin.y), 3, 3};
}

// The renderer's own colour for a fill of colour at a particle's life, so
// the pixels come out as its fill's would (the alpha rounded to a byte,
// premultiplied), kept for each alpha the first time it is asked for: the
// trails of a ring share its colour, and thousands of particles a few
// hundred alphas.
class FillColours {
public:
    const juce::PixelARGB& at(juce::Colour colour, float life)
    {
        if (colour != current) {
            current = colour;
            known.reset();
        }
        const auto alpha = life <= 0.0f ? 0 : life >= 1.0f ? 255 : juce::roundToInt(life * 255.0f);
        const auto i = static_cast<std::size_t>(alpha);
        if (!known.test(i)) {
            known.set(i);
            table[i] = colour.withAlpha(static_cast<juce::uint8>(alpha)).getPixelARGB();
        }
        return table[i];
    }

private:
    juce::Colour current;
    std::bitset<256> known;
    std::array<juce::PixelARGB, 256> table;
};

template <typename PixelType>
void blendSquares(const juce::Image::BitmapData& pixels, const std::vector<juce::Rectangle<int>>& clip,
                  const std::vector<Particle>& particles, const SoftwareTarget& target, juce::Colour colour,
                  juce::Point<float> origin)
{
    thread_local FillColours fills;
    // Mostly every square is 3 x 3 pixels within the one rectangle of the
    // clip: its corner is then checked against that rectangle shrunk by the
    // square, and its rows reached by stepping a row pointer.
    const bool packed = pixels.pixelStride == static_cast<int>(sizeof(PixelType));
    const bool wholeSquares = packed && target.scale == 1 && clip.size() == 1;
    const auto corners = wholeSquares ? clip.front().withTrimmedRight(2).withTrimmedBottom(2) : juce::Rectangle<int>();
    for (const auto& p : particles) {
        // Covered by what is painted over it: a square's corners lie within
        // 2.2 px of its middle.
        if (!target.hidden.isEmpty() && target.hidden.holds(squareOf(p, origin).toFloat().getCentre(), 2.2f))
            continue;
        const auto square = target.toDevice(squareOf(p, origin));
        const auto fill = fills.at(colour, p.life);
        if (wholeSquares && corners.contains(square.getPosition())) {
            auto* row = pixels.getPixelPointer(square.getX(), square.getY());
            for (int y = 0; y < 3; ++y, row += pixels.lineStride) {
                auto* pixel = reinterpret_cast<PixelType*>(row);
                pixelblend::over(pixel[0], fill);
                pixelblend::over(pixel[1], fill);
                pixelblend::over(pixel[2], fill);
            }
            continue;
        }
        for (const auto& c : clip) {
            const auto area = square.getIntersection(c);
            for (int y = area.getY(); y < area.getBottom(); ++y) {
                auto* pixel = reinterpret_cast<PixelType*>(pixels.getPixelPointer(area.getX(), y));
                for (int x = area.getX(); x < area.getRight(); ++x) {
                    pixelblend::over(*pixel, fill);
                    pixel = juce::addBytesToPointer(pixel, pixels.pixelStride);
                }
            }
        }
    }
}

} // namespace

void ParticleSystem::spawn(const Particle& particle)
{
    if (capacity == 0)
        return;
    if (particles.size() >= capacity)
        particles.erase(particles.begin(),
                        particles.begin() + static_cast<std::ptrdiff_t>(particles.size() - capacity + 1));
    particles.push_back(particle);
}

void ParticleSystem::step(float dtSeconds)
{
    if (!(dtSeconds > 0.0f))
        return;
    const float loss = kLifeLossPerSecond * dtSeconds;
    auto alive = particles.begin();
    for (auto& p : particles) {
        p.x += p.vx * dtSeconds;
        p.y += p.vy * dtSeconds;
        p.life -= loss;
        if (p.life > 0.0f)
            *alive++ = p;
    }
    particles.erase(alive, particles.end());
}

void ParticleSystem::paint(juce::Graphics& g, juce::Colour colour, juce::Point<float> origin,
                           const SoftwareTarget* target) const
{
    if (particles.empty())
        return;
    // Thousands of particles are painted per frame; through the renderer each
    // square costs a fill call (clip region lookups, fill setup) worth dozens
    // of its nine pixels. Written directly, each costs its pixels' blends.
    if (target != nullptr) {
        // Kept between paints: the loop area paints dozens of trails a frame.
        thread_local std::vector<juce::Rectangle<int>> clip;
        clip.clear();
        if (target->clip.getNumRectangles() == 1) {
            // Mostly one rectangle, the ring's own area: each square is
            // checked against it anyway.
            clip.push_back(target->clip.getRectangle(0));
        } else {
            auto area = squareOf(particles.front(), origin);
            for (const auto& p : particles)
                area = area.getUnion(squareOf(p, origin));
            const auto deviceArea = target->toDevice(area);
            for (const auto& r : target->clip)
                if (r.intersects(deviceArea))
                    clip.push_back(r);
        }
        if (clip.empty())
            return;
        auto image = target->image;
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
        if (pixels.pixelFormat == juce::Image::ARGB)
            blendSquares<juce::PixelARGB>(pixels, clip, particles, *target, colour, origin);
        else if (pixels.pixelFormat == juce::Image::RGB)
            blendSquares<juce::PixelRGB>(pixels, clip, particles, *target, colour, origin);
        return;
    }
    for (const auto& p : particles) {
        g.setColour(colour.withAlpha(juce::jlimit(0.0f, 1.0f, p.life)));
        g.fillRect(juce::roundToInt(p.x - origin.x), juce::roundToInt(p.y - origin.y), 3, 3);
    }
}

juce::Rectangle<int> ParticleSystem::getPaintBounds() const
{
    if (particles.empty())
        return {};
    int left = juce::roundToInt(particles.front().x), top = juce::roundToInt(particles.front().y);
    int right = left, bottom = top;
    for (const auto& p : particles) {
        const int x = juce::roundToInt(p.x), y = juce::roundToInt(p.y);
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    return {left, top, right - left + 3, bottom - top + 3};
}
