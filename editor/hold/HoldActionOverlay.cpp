/*
 * Times a hold against the caller's clock and draws it as a slightly drifting ring. begin and
 * update take absolute seconds, which must come from one clock, while tick moves the wobble, the
 * burst's age and the particles by a time step. The hold and the result burst are separate states:
 * begin drops a burst, and one set while a hold runs stays hidden behind it. paint and
 * getPaintBounds both start from ringGeometry, so the area drawn and the area repainted stay in
 * step.
 */
#include "editor/hold/HoldActionOverlay.h"

#include "editor/theme/EditorIcons.h"

#include <cmath>
#include <optional>

namespace {

constexpr float kTwoPi = 6.2831854820251465f;
constexpr float kHalfPi = 1.57079632679489662f;

// The result, from 0 to 1, depends on n alone, so a redraw finds the same wobble for the same
// input.
float noiseHash(float n)
{
    const float v = std::sin(n * 127.1f) * 43758.547f;
    return v - std::floor(v);
}

} // namespace

void HoldActionOverlay::begin(const juce::String& holdVerb, const juce::String& holdNoun, double seconds,
                              const juce::String& holdKey, double start)
{
    active = true;
    verb = holdVerb;
    noun = holdNoun;
    key = holdKey;
    startSeconds = start;
    // The floor keeps update's division by the duration finite for a zero or negative one.
    durationSeconds = seconds > 0.01 ? seconds : 0.01;
    // A released hold leaves its key-up time behind; kept, it would end this hold at the first
    // check that finds the key up.
    upSinceSeconds = -1.0;
    progress = 0.0f;
    resultActive = false;
}

HoldActionOverlay::Result HoldActionOverlay::update(bool held, double nowSeconds)
{
    if (!active)
        return Result::holding;
    if (!held) {
        // Only the first check that finds the key up sets the time. Seen up at 2.00 s, the hold
        // still runs at 2.05 and ends at 2.08; the 1e-9 absorbs rounding at that edge. It can't
        // complete while the key is up.
        if (upSinceSeconds < 0.0)
            upSinceSeconds = nowSeconds;
        if (nowSeconds - upSinceSeconds < kReleaseGraceSeconds - 1e-9)
            return Result::holding;
        active = false;
        progress = 0.0f;
        return Result::released;
    }
    upSinceSeconds = -1.0;
    // Measured from the start, so a short gap in the key counts as held: started at 10.0 with 1 s
    // to run, 10.25 gives 0.25. A clock behind the start gives 0.
    progress = static_cast<float>(juce::jlimit(0.0, 1.0, std::max(nowSeconds - startSeconds, 0.0) / durationSeconds));
    if (progress >= 0.9999f) {
        active = false;
        progress = 1.0f;
        return Result::completed;
    }
    return Result::holding;
}

void HoldActionOverlay::showResult(const juce::String& resultVerbText, const juce::String& resultNounText, int failed,
                                   double seconds, bool spawnParticles)
{
    resultActive = true;
    resultVerb = resultVerbText;
    resultNoun = resultNounText;
    resultFailed = failed != 0 ? 1 : 0;
    resultAgeSeconds = 0.0f;
    resultDurationSeconds = static_cast<float>(std::max(seconds, 0.05));
    if (!spawnParticles)
        return;
    const auto centre = bounds.getCentre();
    const int count = resultFailed != 0 ? 56 : 64;
    auto& random = juce::Random::getSystemRandom();
    for (int i = 0; i < count; ++i) {
        const float angle = random.nextFloat() * kTwoPi;
        const float speed = random.nextFloat() * 82.0f + 28.0f;
        particles.spawn({centre.x, centre.y, std::cos(angle) * speed, std::sin(angle) * speed, 1.0f});
    }
}

bool HoldActionOverlay::tick(float dt)
{
    if (dt > 0.0f) {
        clockSeconds += dt;
        particles.step(dt);
        if (resultActive) {
            resultAgeSeconds += dt;
            if (resultAgeSeconds >= resultDurationSeconds)
                resultActive = false;
        }
    }
    // The spray may outlast the burst, so this stays true until the last particle is gone.
    return active || resultActive || !particles.empty();
}

// Offset and stroke are largest at k = 0, which getPaintBounds relies on. Halfway, at 0.5, the
// offset is 2.1, the alpha 0.725 and the stroke 3.05.
HoldActionOverlay::BurstLook HoldActionOverlay::burstLookAt(float k)
{
    k = juce::jlimit(0.0f, 1.0f, k);
    return {2.8f * (1.0f - k * k), 0.95f - 0.45f * k, 2.3f + 1.5f * (1.0f - k)};
}

// Angles are radians, clockwise on screen from 3 o'clock. The noise is looked up by cosine and
// sine, not by angle, so 0 and a full turn get the same radius and the ring meets itself without a
// step.
juce::Path HoldActionOverlay::makeWobblyRingPath(float a, float b, juce::Point<float> centre, float radius) const
{
    juce::Path path;
    if (radius <= 0.0f || a >= b)
        return path;
    const int segments = std::max(static_cast<int>(std::ceil((b - a) / kTwoPi * 280.0f)), 2);
    const float e = clockSeconds * 0.85f;
    const float l = seed * 31.37f;
    for (int i = 0; i <= segments; ++i) {
        const float t = a + (static_cast<float>(i) / static_cast<float>(segments)) * (b - a);
        const float c = std::cos(t);
        const float s = std::sin(t);
        const float g = 0.8f * (5.0f * c + e) + 0.5f * (5.0f * s + 0.73f * e);
        const float h = std::floor(g);
        const float f = g - h;
        const float A = 2.0f * noiseHash(l + h) - 1.0f;
        const float B = 2.0f * noiseHash(l + h + 1.0f) - 1.0f;
        // Blends the hashes of two neighbouring cells; the cubic weight is flat at both ends, so
        // the outline has no kink where h changes.
        const float noise = A + f * f * (3.0f - 2.0f * f) * (B - A);
        const float r = radius + 0.02f * radius * noise;
        const float x = centre.x + c * r;
        const float y = centre.y + s * r;
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    // The limit lies about 0.001 below a full turn, so that rounding doesn't leave a whole ring
    // open; a partial arc stays open.
    if (b - a >= 6.2821856f)
        path.closeSubPath();
    return path;
}

std::optional<HoldActionOverlay::RingGeometry> HoldActionOverlay::ringGeometry() const
{
    if (!active && !resultActive && particles.empty())
        return std::nullopt;
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return std::nullopt;
    RingGeometry geometry;
    // In bounds of 100 by 80 the size is 41.6 and the radius 19.4. The minimum of 26 can make the
    // ring larger than very small bounds.
    const float size = std::max(std::min(bounds.getWidth(), bounds.getHeight()) * 0.52f, 26.0f);
    const float r = size / 2.0f;
    geometry.centre = bounds.getCentre();
    const float ringTop = geometry.centre.y - r;
    geometry.radius = r - 1.4f;
    if (geometry.radius <= 2.0f)
        return std::nullopt;
    const float lineHeight = 24.0f * scale;
    geometry.above = {bounds.getX(), ringTop - lineHeight - 2.0f * scale, bounds.getWidth(), lineHeight};
    geometry.below = {bounds.getX(), ringTop + size + 2.0f * scale, bounds.getWidth(), lineHeight};
    return geometry;
}

juce::Rectangle<int> HoldActionOverlay::getPaintBounds() const
{
    const auto geometry = ringGeometry();
    if (!geometry)
        return {};
    // The wobble reaches 2 % of the radius out, the burst 2.8 px more, and
    // the widest stroke (3.8 px) half its width beyond that; a pixel more
    // for the anti-aliased edge.
    const float reach =
        geometry->radius * 1.02f + burstLookAt(0.0f).radiusOffset + burstLookAt(0.0f).strokeWidth / 2.0f + 1.0f;
    // With a radius of 19.4 the reach is 19.788 + 2.8 + 1.9 + 1 = 25.488, a square about 51 wide.
    auto area = juce::Rectangle<float>(reach * 2.0f, reach * 2.0f).withCentre(geometry->centre);
    // Spray alone has no text, but the ring's square stays in because paint still draws the muted
    // ring.
    if (active || resultActive)
        area =
            area.getUnion(geometry->above.toNearestInt().toFloat()).getUnion(geometry->below.toNearestInt().toFloat());
    return area.getSmallestIntegerContainer().expanded(1).getUnion(particles.getPaintBounds());
}

void HoldActionOverlay::paint(juce::Graphics& g, juce::Colour foreground, juce::Colour muted, juce::Colour accent,
                              juce::Typeface::Ptr typeface) const
{
    const auto geometry = ringGeometry();
    if (!geometry)
        return;
    const auto centre = geometry->centre;
    const float radius = geometry->radius;

    const juce::PathStrokeType roundStroke(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour(muted.withAlpha(0.33f));
    g.strokePath(makeWobblyRingPath(0.0f, kTwoPi, centre, radius), roundStroke);

    const juce::String* shownVerb = nullptr;
    const juce::String* shownNoun = nullptr;
    if (active) {
        shownVerb = &verb;
        shownNoun = &noun;
        // A progress of 0.25 draws the arc from 12 to 3 o'clock.
        const float t = std::min(progress, 1.0f);
        if (t > 0.0001f) {
            g.setColour(foreground.withAlpha(0.95f));
            g.strokePath(makeWobblyRingPath(-kHalfPi, t * kTwoPi - kHalfPi, centre, radius),
                         juce::PathStrokeType(2.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    } else if (resultActive) {
        shownVerb = &resultVerb;
        shownNoun = &resultNoun;
        const auto look = burstLookAt(resultAgeSeconds / std::max(resultDurationSeconds, 0.05f));
        g.setColour((resultFailed != 0 ? accent : foreground).withAlpha(look.alpha));
        g.strokePath(
            makeWobblyRingPath(0.0f, kTwoPi, centre, radius + look.radiusOffset),
            juce::PathStrokeType(look.strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (shownVerb != nullptr && (shownVerb->isNotEmpty() || shownNoun->isNotEmpty())) {
        g.setFont(yemt::makeInterfaceFont(typeface, 20.0f * scale));
        g.setColour(foreground.withAlpha(0.78f));
        g.drawText(*shownVerb, geometry->above.toNearestInt(), juce::Justification::centred, false);
        g.drawText(*shownNoun, geometry->below.toNearestInt(), juce::Justification::centred, false);
    }

    // The spray keeps the colour of the burst that threw it.
    particles.paint(g, resultFailed != 0 ? accent : foreground, {});
}
