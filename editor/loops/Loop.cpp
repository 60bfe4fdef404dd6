#include "editor/loops/Loop.h"

#include "engine/LoopEngine.h"

#include <bitset>
#include <cmath>

namespace {

constexpr float kMarkerSize = 8.1f;
constexpr float kRecordDotDiameter = 12.0f;
constexpr float kFadeHaloDiameter = 19.116f;
constexpr float kInactiveDotDiameter = 4.4f;
constexpr float kJumpCutTolerancePixels = 12.0f;

// How far beyond its base radius a ring's drawing reaches, as a share of the
// radius: the wobble adds at most 0.075 x 1.26 + 0.022 x 0.62 (under 0.11);
// the smile blob is that ring scaled by 1.03 around a centre drifting by up to
// 0.085 of the radius.
constexpr float kRingReach = 1.03f * 1.11f + 0.085f;
// Pixels beyond that: the stroke's half width, the largest head mark (the
// fade halo, 19.1 px across), anti-aliasing, and a tick of movement between
// a frame's request and its paint.
constexpr int kRingMarginPixels = 16;
constexpr int kParticleMarginPixels = 2;

void fillCircle(juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    g.fillEllipse(juce::Rectangle<float>(diameter, diameter).withCentre(centre));
}

float directionOf(double rate)
{
    return rate >= 0.0 ? 1.0f : -1.0f;
}

// A non-finite number from a snapshot would put NaN coordinates into the
// paths and trails; such a value counts as the given fallback.
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace

Loop::Loop(yemt::LoopEngine* engineToUse, yemt::VoiceHandle id)
    : engine(engineToUse), loopId(id), hash(loopgeometry::loopHash(id))
{
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    // Before the first update the ring shows a 1 s window with the marker at 12 o'clock.
    lengthRamp.setCurrentAndTargetValue(displayedLengthSeconds);
    lengthRamp.reset(kLengthRampSteps);
    phaseRamp.setCurrentAndTargetValue(displayedPhase);
    phaseRamp.reset(kPhaseRampSteps);
    startTimerHz(kTimerHz);
}

Loop::~Loop()
{
    stopTimer();
}

void Loop::setSelected(bool shouldBeSelected)
{
    if (selected == shouldBeSelected)
        return;
    selected = shouldBeSelected;
    repaint();
}

void Loop::setDimmed(bool noLoopSelected)
{
    if (noSelection == noLoopSelected)
        return;
    noSelection = noLoopSelected;
    repaint();
}

void Loop::setTheme(int themeId)
{
    if (theme == themeId)
        return;
    theme = themeId;
    repaint();
}

void Loop::setAnimating(bool shouldAnimate)
{
    if (shouldAnimate == isTimerRunning())
        return;
    if (!shouldAnimate) {
        stopTimer();
        return;
    }
    mainTrail.reset();
    inactiveTrail.reset();
    for (auto& trail : noteTrails)
        trail.reset();
    startTimerHz(kTimerHz);
}

void Loop::updateFromEngine(const LoopViewSnapshot& s)
{
    positionSeconds = s.positionSeconds;
    if (s.windowLengthSeconds > 0.0 && std::isfinite(s.windowLengthSeconds)) {
        windowLengthSeconds = s.windowLengthSeconds;
        if (!lengthRampHasValue) {
            lengthRamp.setCurrentAndTargetValue(windowLengthSeconds);
            displayedLengthSeconds = windowLengthSeconds;
            lengthRampHasValue = true;
        } else {
            lengthRamp.setTargetValue(windowLengthSeconds);
        }
    }

    playing = s.playing;
    recording = s.recording;
    recordArmed = s.recordArmed;
    headCount = static_cast<std::size_t>(std::min<std::uint64_t>(s.headCount, LoopViewSnapshot::kMaxHeads));
    for (std::size_t i = 0; i < headCount; ++i) {
        heads[i] = s.heads[i];
        heads[i].windowPhase = finiteOr(heads[i].windowPhase, 0.0);
        heads[i].rate = finiteOr(heads[i].rate, 1.0);
        heads[i].level = finiteOr(heads[i].level, 0.0);
    }

    rate = finiteOr(s.rate, 1.0);
    phase = juce::jlimit(0.0, 1.0, finiteOr(s.windowPhase, 0.0));
    if (const auto* active = firstActiveHead()) {
        phase = juce::jlimit(0.0, 1.0, active->windowPhase);
        rate = active->rate;
    }

    if (!phaseRampHasValue) {
        phaseRamp.setCurrentAndTargetValue(phase);
        displayedPhase = phase;
        phaseRampHasValue = true;
    } else {
        phaseRamp.setTargetValue(loopgeometry::shortWayTarget(phaseRamp.getCurrentValue(), phase));
    }
}

const LoopViewHead* Loop::firstActiveHead() const
{
    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == 0)
            return &heads[i];
    return nullptr;
}

juce::Point<float> Loop::centre() const
{
    return {static_cast<float>(getWidth()) / 2.0f, static_cast<float>(getHeight()) / 2.0f};
}

float Loop::ringRadius() const
{
    return loopgeometry::ringRadius(static_cast<float>(getWidth()), static_cast<float>(getHeight()),
                                    displayedLengthSeconds);
}

float Loop::ringRadiusAt(float baseRadius, float angle, float scale, float phaseOffset, float timeScale,
                         float timeOffset) const
{
    return loopgeometry::ringRadiusAt(wobble(), baseRadius, angle, scale, phaseOffset, timeScale, timeOffset);
}

juce::Path Loop::makeRingPath(juce::Point<float> at, float baseRadius, float scale, float phaseOffset, float timeScale,
                              float timeOffset) const
{
    return loopgeometry::makeRingPath(wobble(), at, baseRadius, scale, phaseOffset, timeScale, timeOffset);
}

Loop::RingPoint Loop::phaseToPoint(double headPhase) const
{
    const float angle = loopgeometry::phaseToAngle(headPhase);
    const float r = ringRadiusAt(ringRadius(), angle, 1.0f, 0.0f, 1.0f, 0.0f);
    return {centre() + juce::Point<float>(std::cos(angle), std::sin(angle)) * r, angle};
}

void Loop::paintHeadMarker(juce::Graphics& g, const RingPoint& at, float size, float direction, juce::Colour colour)
{
    g.setColour(colour);
    g.fillPath(loopgeometry::makeHeadMarker(at.point, at.angle, size, direction));
}

bool Loop::hitTestRing(juce::Point<float> point) const
{
    return point.getDistanceFrom(centre()) <= ringRadius() * 1.25f + 10.0f;
}

bool Loop::jumpCutAtPoint(juce::Point<float> point)
{
    if (!selected || engine == nullptr)
        return false;
    const auto offset = point - centre();
    const float distance = std::hypot(offset.x, offset.y);
    const float angle = std::atan2(offset.y, offset.x);
    if (std::abs(distance - ringRadiusAt(ringRadius(), angle, 1.0f, 0.0f, 1.0f, 0.0f)) > kJumpCutTolerancePixels)
        return false;
    const double fraction = loopgeometry::clockwiseFractionFromTop(offset.x, offset.y);
    if (engine->seekToWindowFraction(loopId, fraction) != yemt::EngineStatus::ok)
        return false;
    repaint();
    return true;
}

void Loop::mouseDown(const juce::MouseEvent&)
{
    setSelected(true);
    grabKeyboardFocus();
}

void Loop::timerCallback()
{
    clock += kTickSeconds;
    displayedLengthSeconds = lengthRamp.getNextValue();
    const double unwrapped = phaseRamp.getNextValue();
    displayedPhase = unwrapped - std::floor(unwrapped);

    const auto origin = getPosition().toFloat();
    bool inactiveSeen = false;
    std::bitset<128> notesSeen;
    for (std::size_t i = 0; i < headCount; ++i) {
        const auto& head = heads[i];
        if (head.kind == 1) {
            inactiveTrail.update(phaseToPoint(head.windowPhase).point + origin, kTickSeconds);
            inactiveSeen = true;
        } else if (head.kind == 2 && head.note < 128) {
            noteTrails[head.note].update(phaseToPoint(head.windowPhase).point + origin, kTickSeconds);
            notesSeen.set(head.note);
        }
    }
    if (!inactiveSeen)
        inactiveTrail.reset();
    for (std::size_t note = 0; note < noteTrails.size(); ++note)
        if (!notesSeen.test(note))
            noteTrails[note].reset();

    mainTrail.update(phaseToPoint(displayedPhase).point + origin, kTickSeconds);
    changedSinceFrame = true;
}

juce::Rectangle<int> Loop::takeFrameArea()
{
    if (!changedSinceFrame)
        return {};
    changedSinceFrame = false;
    // The old frame's drawing and the new one's, both repainted.
    const auto now = getPaintBounds();
    const auto area = drawnArea.getUnion(now);
    drawnArea = now;
    return area;
}

juce::Rectangle<int> Loop::getPaintBounds() const
{
    const auto middle = centre();
    const float reach = ringRadius() * kRingReach;
    auto area = juce::Rectangle<float>(middle.x - reach, middle.y - reach, 2.0f * reach, 2.0f * reach)
                    .getSmallestIntegerContainer()
                    .expanded(kRingMarginPixels);
    const auto origin = getPosition();
    const auto addTrail = [&](const HeadTrail& trail) {
        const auto particles = trail.getPaintBounds();
        if (!particles.isEmpty())
            area = area.getUnion((particles - origin).expanded(kParticleMarginPixels));
    };
    addTrail(mainTrail);
    addTrail(inactiveTrail);
    for (const auto& trail : noteTrails)
        addTrail(trail);
    return area.getIntersection(getLocalBounds());
}

juce::Colour Loop::getRingColour() const
{
    const bool highlighted = selected || noSelection;
    if (theme == yemt::kSmileTheme)
        return highlighted ? juce::Colours::black : juce::Colours::black.withAlpha(0.62f);
    const auto palette = yemt::getThemePalette(theme);
    return highlighted ? palette.foreground : palette.muted;
}

void Loop::paint(juce::Graphics& g)
{
    const auto paintBounds = getPaintBounds();
    drawnArea = drawnArea.getUnion(paintBounds);
    // The view is as large as the loop area allows, the ring often far
    // smaller: a repaint of the footer or another ring elsewhere builds none
    // of this ring's paths.
    if (!g.clipRegionIntersects(paintBounds))
        return;
    const bool highlighted = selected || noSelection;
    const float strokeWidth = highlighted ? 3.5f : 3.0f;
    const float radius = ringRadius();
    const auto middle = centre();
    const auto ring = makeRingPath(middle, radius, 1.0f, 0.0f, 1.0f, 0.0f);
    const auto palette = yemt::getThemePalette(theme);
    const auto ringColour = getRingColour();

    if (theme == yemt::kSmileTheme) {
        // A soft blob of the loop's own colour drifts under the ring.
        const float v = hash * 17.0f;
        const auto loopColour = yemt::loopPaletteColour(loopId.slot);
        const juce::Point<float> drift(wobbleNoise(clock * 0.24f + v), wobbleNoise(clock * 0.19f + v * 1.37f + 23.0f));
        const auto blob = makeRingPath(middle + drift * (radius * 0.085f), radius, 1.03f, v * 0.41f, 0.88f, 4.0f);
        g.setColour(loopColour.withAlpha(0.95f));
        g.fillPath(blob);
        g.setColour(loopColour.withAlpha(highlighted ? 0.32f : 0.22f));
        g.fillPath(ring);
    }

    g.setColour(ringColour);
    g.strokePath(ring, juce::PathStrokeType(strokeWidth, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    for (std::size_t i = 0; i < headCount; ++i) {
        const auto& head = heads[i];
        if (head.kind == 1) {
            g.setColour(ringColour.withAlpha(0.45f));
            fillCircle(g, phaseToPoint(head.windowPhase).point, kInactiveDotDiameter);
        } else if (head.kind == 2) {
            float alpha = static_cast<float>(juce::jlimit(0.1, 1.0, head.level));
            if (head.releasing != 0)
                alpha *= 0.6f;
            paintHeadMarker(g, phaseToPoint(head.windowPhase), kMarkerSize, directionOf(head.rate),
                            ringColour.withAlpha(alpha));
        }
    }

    const auto marker = phaseToPoint(displayedPhase);
    g.setColour(ringColour);
    if (recording) {
        fillCircle(g, marker.point, kRecordDotDiameter);
    } else if (recordArmed) {
        g.setColour(palette.background);
        fillCircle(g, marker.point, kRecordDotDiameter);
        g.setColour(ringColour);
        g.drawEllipse(juce::Rectangle<float>(kRecordDotDiameter, kRecordDotDiameter).withCentre(marker.point), 2.0f);
    } else {
        const auto* active = firstActiveHead();
        if (active != nullptr && active->state == static_cast<std::uint8_t>(yemt::HeadState::FadeOut)) {
            g.setColour(ringColour.withAlpha(0.32f));
            fillCircle(g, marker.point, kFadeHaloDiameter);
        }
        paintHeadMarker(g, marker, kMarkerSize, directionOf(rate), ringColour);
    }

    const auto origin = getPosition().toFloat();
    inactiveTrail.paint(g, ringColour, origin);
    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == 2 && heads[i].note < 128)
            noteTrails[heads[i].note].paint(g, ringColour, origin);
    mainTrail.paint(g, ringColour, origin);
}
