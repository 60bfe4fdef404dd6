#include "editor/loops/Loop.h"

#include "editor/loops/SmileBodyPaint.h"
#include "editor/paint/BandScan.h"
#include "processor/Looper.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <vector>

namespace {

constexpr float kMarkerSize = 8.1f;
constexpr float kRecordDotDiameter = 12.0f;
constexpr float kFadeHaloDiameter = 19.116f;
constexpr float kInactiveDotDiameter = 4.4f;
constexpr float kJumpCutTolerancePixels = 12.0f;

// How far beyond its base radius a ring's drawing reaches, as a share of the
// radius: the wobble adds at most 0.075 x 1.26 + 0.022 x 0.62 (under 0.11);
// the smile blob is that ring scaled by 1.03 around a centre drifting by up to
// 0.085 of the radius. Every frame clears and repaints this reach, so the
// themes without a blob keep to the ring's.
constexpr float kRingReach = 1.11f;
constexpr float kSmileRingReach = 1.03f * kRingReach + 0.085f;
// Pixels beyond that: the stroke's half width, the largest head mark (the
// fade halo, 19.1 px across), anti-aliasing, and a tick of movement between
// a frame's request and its paint.
constexpr int kRingMarginPixels = 16;
constexpr int kParticleMarginPixels = 2;

// The renderer sizes the edge table of a path it fills by the clip, not by
// the path: every ring and mark of a view would build and sweep a table as
// tall as the view (up to 512 rows, 300 kB for a ring) to touch a few of its
// pixels. Clipped to the path's own bounds first, the table covers the path
// only; the pixels are the same.
void fillPathTight(juce::Graphics& g, const juce::Path& path)
{
    const juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(path.getBounds().getSmallestIntegerContainer().expanded(1));
    g.fillPath(path);
}

void fillPathTight(juce::Graphics& g, const juce::Path& path, juce::Colour colour)
{
    g.setColour(colour);
    fillPathTight(g, path);
}

// The polygon JUCE's path fill makes of an ellipse of this size at this
// pixel scale (its own flattening), about the ellipse's centre, in the
// painting's units: scanned straight into the pixels it covers what the path
// fill covers, without a path, a saved state and an edge table per dot.
const std::vector<juce::Point<float>>& flattenedEllipse(float diameter, int scale)
{
    struct Kept {
        float diameter = -1.0f;
        int scale = 0;
        std::vector<juce::Point<float>> outline;
    };
    thread_local Kept kept;
    if (kept.diameter != diameter || kept.scale != scale) {
        juce::Path ellipse;
        ellipse.addEllipse(juce::Rectangle<float>(diameter, diameter).withCentre({}));
        const auto pixels = static_cast<float>(scale);
        kept.outline.clear();
        juce::PathFlatteningIterator corners(ellipse, juce::AffineTransform::scale(pixels));
        while (corners.next())
            kept.outline.emplace_back(corners.x2 / pixels, corners.y2 / pixels);
        kept.diameter = diameter;
        kept.scale = scale;
    }
    return kept.outline;
}

// The corners of a batch's marks, one mark after another: kept for the
// thread, so that a paint does not allocate them.
std::vector<juce::Point<float>>& markCorners()
{
    thread_local std::vector<juce::Point<float>> corners;
    return corners;
}

// Head marks in paint order. Consecutive marks of one colour that do not
// overlap are filled together (the same pixels, one scan for all); a mark of
// another colour, or one overlapping the batch, fills the batch first, so
// every pixel is blended in the same order as mark by mark. Marks are
// scan-converted and blended straight into the pixels where they are given
// (a dot as the polygon the path fill would make of it); without the
// pixels, they are filled as a path.
class MarkBatch {
public:
    MarkBatch(juce::Graphics& graphics, const SoftwareTarget* pixels) : g(graphics), target(pixels) {}

    void addTriangle(const Triangle& corners, juce::Colour colour)
    {
        const auto bounds = juce::Rectangle<float>::findAreaContainingPoints(corners.data(), 3);
        if (isHidden(bounds))
            return;
        join(bounds, colour);
        marks[count - 1] = {false, corners, {}};
    }

    void addDot(juce::Rectangle<float> area, juce::Colour colour)
    {
        if (isHidden(area))
            return;
        join(area, colour);
        marks[count - 1] = {true, {}, area};
    }

    void flush()
    {
        if (count == 0)
            return;
        if (!fillDirect()) {
            juce::Path path;
            for (std::size_t i = 0; i < count; ++i) {
                const auto& mark = marks[i];
                if (mark.dot)
                    path.addEllipse(mark.area);
                else
                    path.addTriangle(mark.corners[0], mark.corners[1], mark.corners[2]);
            }
            g.setColour(colour);
            fillPathTight(g, path);
        }
        count = 0;
    }

    // Whether a mark within area would be covered by the rings over it.
    bool isHidden(juce::Rectangle<float> area) const
    {
        return target != nullptr && target->hidden.holds(area.expanded(1.0f));
    }

private:
    struct Mark {
        bool dot;
        Triangle corners;
        juce::Rectangle<float> area; // of a dot
    };

    // Takes a mark into the batch, flushing the batch first where the mark
    // cannot join it.
    void join(juce::Rectangle<float> bounds, juce::Colour markColour)
    {
        bounds = bounds.expanded(1.0f);
        bool overlaps = false;
        for (std::size_t i = 0; i < count && !overlaps; ++i)
            overlaps = taken[i].intersects(bounds);
        if (count > 0 && (markColour != colour || overlaps || count == taken.size()))
            flush();
        colour = markColour;
        taken[count++] = bounds;
    }

    // The batch scanned straight into the pixels; false where there are none
    // it writes.
    bool fillDirect()
    {
        if (target == nullptr)
            return false;
        auto& corners = markCorners();
        corners.clear();
        std::array<std::size_t, LoopViewSnapshot::kMaxHeads + 1> sizes{};
        for (std::size_t i = 0; i < count; ++i) {
            const auto& mark = marks[i];
            if (mark.dot) {
                const auto& outline = flattenedEllipse(mark.area.getWidth(), target->scale);
                const auto centre = mark.area.getCentre();
                for (const auto corner : outline)
                    corners.push_back(centre + corner);
                sizes[i] = outline.size();
            } else {
                corners.insert(corners.end(), mark.corners.begin(), mark.corners.end());
                sizes[i] = mark.corners.size();
            }
        }
        return fillPolygons(*target, corners.data(), sizes.data(), count, colour);
    }

    juce::Graphics& g;
    const SoftwareTarget* target;
    juce::Colour colour;
    std::array<juce::Rectangle<float>, LoopViewSnapshot::kMaxHeads + 1> taken;
    std::array<Mark, LoopViewSnapshot::kMaxHeads + 1> marks;
    std::size_t count = 0;
};

void fillCircle(juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    juce::Path circle;
    circle.addEllipse(juce::Rectangle<float>(diameter, diameter).withCentre(centre));
    fillPathTight(g, circle);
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

Loop::Loop(yemt::Looper* looperToUse, yemt::VoiceHandle id)
    : looper(looperToUse), loopId(id), hash(loopgeometry::loopHash(id))
{
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    // Before the first update the ring shows a 1 s window with the marker at 12 o'clock.
    lengthRamp.setCurrentAndTargetValue(displayedLengthSeconds);
    lengthRamp.reset(kLengthRampSteps);
    phaseRamp.setCurrentAndTargetValue(displayedPhase);
    phaseRamp.reset(kPhaseRampSteps);
}

Loop::~Loop() = default;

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
    if (shouldAnimate == animating)
        return;
    animating = shouldAnimate;
    if (!shouldAnimate)
        return;
    mainTrail.reset();
    inactiveTrail.reset();
    for (auto& trail : noteTrails)
        trail.reset();
    liveNoteTrails.reset();
    gatherParticleBounds();
}

void Loop::advance(int ticks)
{
    if (!animating || ticks <= 0)
        return;
    for (int i = 0; i < ticks; ++i)
        step();
    gatherParticleBounds();
    changedSinceFrame = true;
}

void Loop::tick()
{
    step();
    gatherParticleBounds();
    changedSinceFrame = true;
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
    // A frame's paint asks again for the points its last tick worked out
    // (the same phases at the same clock, radius and centre): they are kept.
    const auto now = moment();
    auto& memo = pointMemo;
    if (memo.at != now) {
        memo.at = now;
        memo.count = 0;
    }
    const auto known = std::min(memo.count, memo.phases.size());
    for (std::size_t i = 0; i < known; ++i)
        if (memo.phases[i] == headPhase)
            return memo.points[i];
    const float angle = loopgeometry::phaseToAngle(headPhase);
    const float c = std::cos(angle), s = std::sin(angle);
    const float r = loopgeometry::ringRadiusAt(wobble(), now.radius, angle, c, s, 1.0f, 0.0f, 1.0f, 0.0f);
    const RingPoint point{now.middle + juce::Point<float>(c, s) * r, angle};
    // Past its room the oldest are overwritten in turn.
    const auto slot = memo.count++ % memo.phases.size();
    memo.phases[slot] = headPhase;
    memo.points[slot] = point;
    return point;
}

void Loop::paintHeadMarker(juce::Graphics& g, const RingPoint& at, float size, float direction, juce::Colour colour)
{
    g.setColour(colour);
    fillPathTight(g, loopgeometry::makeHeadMarker(at.point, at.angle, size, direction));
}

bool Loop::hitTestRing(juce::Point<float> point) const
{
    return point.getDistanceFrom(centre()) <= ringRadius() * 1.25f + 10.0f;
}

bool Loop::jumpCutAtPoint(juce::Point<float> point)
{
    if (!selected || looper == nullptr)
        return false;
    const auto offset = point - centre();
    const float distance = std::hypot(offset.x, offset.y);
    const float angle = std::atan2(offset.y, offset.x);
    if (std::abs(distance - ringRadiusAt(ringRadius(), angle, 1.0f, 0.0f, 1.0f, 0.0f)) > kJumpCutTolerancePixels)
        return false;
    const double fraction = loopgeometry::clockwiseFractionFromTop(offset.x, offset.y);
    yemt::TransportChange jump;
    jump.loop = loopId;
    jump.windowFraction = fraction;
    if (looper->changeTransport(jump) != yemt::EngineStatus::ok)
        return false;
    repaint();
    return true;
}

void Loop::mouseDown(const juce::MouseEvent&)
{
    setSelected(true);
    grabKeyboardFocus();
}

void Loop::step()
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
    // Only the trails of notes that sounded since their last reset hold
    // anything to reset: the other hundred and more are left untouched.
    const auto ended = liveNoteTrails & ~notesSeen;
    if (ended.any())
        for (std::size_t note = 0; note < noteTrails.size(); ++note)
            if (ended.test(note))
                noteTrails[note].reset();
    liveNoteTrails = notesSeen;

    mainTrail.update(phaseToPoint(displayedPhase).point + origin, kTickSeconds);
}

void Loop::gatherParticleBounds()
{
    particleBounds = {};
    const auto addTrail = [this](const HeadTrail& trail) {
        const auto particles = trail.getPaintBounds();
        if (!particles.isEmpty())
            particleBounds = particleBounds.isEmpty() ? particles : particleBounds.getUnion(particles);
    };
    addTrail(mainTrail);
    addTrail(inactiveTrail);
    // A note trail holds particles only until the tick that finds its note gone.
    if (liveNoteTrails.any())
        for (std::size_t note = 0; note < noteTrails.size(); ++note)
            if (liveNoteTrails.test(note))
                addTrail(noteTrails[note]);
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

float Loop::ringReach() const
{
    return theme == yemt::kSmileTheme ? kSmileRingReach : kRingReach;
}

juce::Rectangle<int> Loop::getPaintBounds() const
{
    const auto middle = centre();
    const float reach = ringRadius() * ringReach();
    auto area = juce::Rectangle<float>(middle.x - reach, middle.y - reach, 2.0f * reach, 2.0f * reach)
                    .getSmallestIntegerContainer()
                    .expanded(kRingMarginPixels);
    if (!particleBounds.isEmpty())
        area = area.getUnion((particleBounds - getPosition()).expanded(kParticleMarginPixels));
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
    if (!drawnByParent)
        paintInto(g, nullptr);
}

void Loop::paintInto(juce::Graphics& g, const SoftwareTarget* pixels)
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
    // Under the bodies of the rings stacked over it, nothing of it shows.
    if (pixels != nullptr && pixels->hidden.holds(Disc{middle, radius * ringReach() + kRingMarginPixels})
        && (particleBounds.isEmpty() || pixels->hidden.holds((particleBounds - getPosition()).toFloat())))
        return;
    const auto& radii = shape().ring;
    const auto palette = yemt::getThemePalette(theme);
    const auto ringColour = getRingColour();

    paintRing(g, pixels, middle, radii, strokeWidth, ringColour, palette.background);

    MarkBatch marks(g, pixels);
    for (std::size_t i = 0; i < headCount; ++i) {
        const auto& head = heads[i];
        if (head.kind == 1) {
            marks.addDot(juce::Rectangle<float>(kInactiveDotDiameter, kInactiveDotDiameter)
                             .withCentre(phaseToPoint(head.windowPhase).point),
                         ringColour.withAlpha(0.45f));
        } else if (head.kind == 2) {
            float alpha = static_cast<float>(juce::jlimit(0.1, 1.0, head.level));
            if (head.releasing != 0)
                alpha *= 0.6f;
            const auto at = phaseToPoint(head.windowPhase);
            marks.addTriangle(loopgeometry::headMarkerCorners(at.point, at.angle, kMarkerSize, directionOf(head.rate)),
                              ringColour.withAlpha(alpha));
        }
    }
    marks.flush();

    const auto marker = phaseToPoint(displayedPhase);
    const auto paintMarker = [&] {
        g.setColour(ringColour);
        if (recording) {
            fillCircle(g, marker.point, kRecordDotDiameter);
            return;
        }
        if (recordArmed) {
            g.setColour(palette.background);
            fillCircle(g, marker.point, kRecordDotDiameter);
            g.setColour(ringColour);
            // A circle outlined 2 px wide: the band between two circles.
            const auto dot = juce::Rectangle<float>(kRecordDotDiameter, kRecordDotDiameter).withCentre(marker.point);
            juce::Path outline;
            outline.addEllipse(dot.expanded(1.0f));
            outline.addEllipse(dot.reduced(1.0f));
            outline.setUsingNonZeroWinding(false);
            fillPathTight(g, outline);
            return;
        }
        const auto* active = firstActiveHead();
        if (active != nullptr && active->state == static_cast<std::uint8_t>(yemt::HeadState::FadeOut)) {
            g.setColour(ringColour.withAlpha(0.32f));
            fillCircle(g, marker.point, kFadeHaloDiameter);
        }
        marks.addTriangle(loopgeometry::headMarkerCorners(marker.point, marker.angle, kMarkerSize, directionOf(rate)),
                          ringColour);
        marks.flush();
    };
    // The largest mark it may draw (the fade halo) covered by the rings over it: none of them shows.
    if (!marks.isHidden(juce::Rectangle<float>(kFadeHaloDiameter, kFadeHaloDiameter).withCentre(marker.point)))
        paintMarker();

    const auto origin = getPosition().toFloat();
    inactiveTrail.paint(g, ringColour, origin, pixels);
    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == 2 && heads[i].note < 128)
            noteTrails[heads[i].note].paint(g, ringColour, origin, pixels);
    mainTrail.paint(g, ringColour, origin, pixels);
}

juce::RectangleList<int> Loop::getAreasPaintedBelow() const
{
    juce::RectangleList<int> below;
    const auto* parent = getParentComponent();
    if (parent == nullptr)
        return below;
    for (const auto* sibling : parent->getChildren()) {
        if (sibling == this)
            break;
        if (!sibling->isVisible())
            continue;
        if (const auto* view = dynamic_cast<const Loop*>(sibling))
            below.add(view->getPaintBounds() + view->getPosition() - getPosition());
        else
            below.add(sibling->getBounds() - getPosition());
    }
    return below;
}

void Loop::paintRing(juce::Graphics& g, const SoftwareTarget* pixels, juce::Point<float> middle,
                     const loopgeometry::RingRadii& ringRadii, float strokeWidth, juce::Colour ringColour,
                     juce::Colour background) const
{
    if (theme == yemt::kSmileTheme)
        paintSmileBody(g, pixels, middle, ringRadii, background);
    // The outline is a band a few pixels wide around a large empty middle:
    // scan-converted as such and blended straight into the pixels (see
    // BandScan), it costs neither a path nor the renderer's edge table.
    if (pixels != nullptr) {
        const auto outline = loopgeometry::miteredRingOutline(middle, ringRadii, strokeWidth);
        if (fillBand(*pixels, outline.left.data(), outline.right.data(), outline.left.size(), ringColour))
            return;
    }
    fillPathTight(g, loopgeometry::makeMiteredRingStroke(middle, ringRadii, strokeWidth), ringColour);
}

void Loop::paintSmileBody(juce::Graphics& g, const SoftwareTarget* pixels, juce::Point<float> middle,
                          const loopgeometry::RingRadii& ringRadii, juce::Colour background) const
{
    // A soft blob of the loop's own colour drifts under the ring, which is
    // tinted with the same colour.
    const auto loopColour = yemt::loopPaletteColour(loopId.slot);
    const auto& blobShape = shapeWithBlob();
    const auto blobCentre = blobShape.blobCentre;
    const auto& blobRadii = blobShape.blob;
    const SmileBody body{loopgeometry::ringPoints(middle, ringRadii), loopgeometry::ringPoints(blobCentre, blobRadii),
                         loopColour.withAlpha(selected || noSelection ? 0.32f : 0.22f), loopColour.withAlpha(0.95f),
                         background};
    const auto bounds = smileBodyBounds(body).getIntersection(g.getClipBounds());
    if (pixels != nullptr) {
        float reachSquared = 0.0f;
        for (const auto& p : body.ring)
            reachSquared = std::max(reachSquared, p.getDistanceSquaredFrom(middle));
        for (const auto& p : body.blob)
            reachSquared = std::max(reachSquared, p.getDistanceSquaredFrom(middle));
        if (pixels->hidden.holds(Disc{middle, std::sqrt(reachSquared) + 1.0f}))
            return; // all of it under the rings over it
    }

    // Painting into the pixels directly, both shapes are scan-converted
    // together and each pixel is written once (see SmileBodyPaint): where no
    // view below has painted, they lie on the plain background and their
    // pixels are set opaque; over the views below they are blended, so those
    // still show through.
    if (pixels != nullptr) {
        juce::RectangleList<int> plain(bounds);
        if (getParentComponent() != nullptr)
            plain.subtract(getAreasPaintedBelow());
        juce::RectangleList<int> over(bounds);
        over.subtract(plain);
        ::paintSmileBody(*pixels, plain, over, body);
        return;
    }
    // Otherwise the renderer fills them, the tint under the blob instead of
    // over it, which, both being the loop's colour, gives the same blend.
    const juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(bounds);
    fillPathTight(g, loopgeometry::makeRingPath(middle, ringRadii), body.tint);
    fillPathTight(g, loopgeometry::makeRingPath(blobCentre, blobRadii), body.blobColour);
}

const Loop::Shape& Loop::shape() const
{
    const auto now = moment();
    auto& s = cachedShape;
    if (s.at != now) {
        s.at = now;
        s.ring = loopgeometry::ringRadii(wobble(), now.radius, 1.0f, 0.0f, 1.0f, 0.0f);
        s.blobKnown = false;
    }
    return s;
}

const Loop::Shape& Loop::shapeWithBlob() const
{
    shape();
    auto& s = cachedShape;
    if (!s.blobKnown) {
        const float v = hash * 17.0f;
        const juce::Point<float> drift(wobbleNoise(clock * 0.24f + v), wobbleNoise(clock * 0.19f + v * 1.37f + 23.0f));
        s.blobCentre = s.at.middle + drift * (s.at.radius * 0.085f);
        s.blob = loopgeometry::ringRadii(wobble(), s.at.radius, 1.03f, v * 0.41f, 0.88f, 4.0f);
        s.blobKnown = true;
    }
    return s;
}

bool Loop::getBlobOutline(loopgeometry::RingPoints& outline) const
{
    if (theme != yemt::kSmileTheme)
        return false;
    const auto& s = shapeWithBlob();
    outline = loopgeometry::ringPoints(s.blobCentre, s.blob);
    return true;
}

Disc Loop::getBodyReach() const
{
    if (theme != yemt::kSmileTheme)
        return {};
    return {centre(), ringRadius() * ringReach() + kRingMarginPixels};
}

Disc Loop::getBodyCore() const
{
    if (theme != yemt::kSmileTheme)
        return {};
    const auto& s = shapeWithBlob();
    // A polygon whose corners all lie at least r from a point holds the disc
    // of r cos(half a corner's angle) around it; a pixel and a half more
    // keeps its edge pixels (partly covered) out of the disc.
    constexpr float kSideShare = 0.99966f; // cos(pi / 120)
    constexpr float kEdgePixels = 1.5f;
    const float ring = *std::min_element(s.ring.begin(), s.ring.end()) * kSideShare;
    const float blob =
        *std::min_element(s.blob.begin(), s.blob.end()) * kSideShare - s.blobCentre.getDistanceFrom(s.at.middle);
    return {s.at.middle, std::min(ring, blob) - kEdgePixels};
}
