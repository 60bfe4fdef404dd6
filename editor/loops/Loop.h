#pragma once
// Loop: one loop of the looper drawn as a slowly wobbling ring.
//
// The ring's radius follows the loop's window length; its play position is a
// marker travelling clockwise from 12 o'clock; the inactive play head and the
// note heads are smaller marks; every moving head sheds a trail of fading
// particles. The loop manager creates, places and selects the view and feeds it
// the engine's state once a frame (updateFromEngine) and then advances its
// animation by the frame's time (advance), in steps of 1/120 s: the ramps, the
// wobble and the trails move as they would with a tick every 1/120 s, whatever
// the frame rate. The view has no timer of its own.
//
// Painting: the view asks for no frame itself: the loop manager collects, once
// a frame, the part of each changed view that its ring and trails covered at
// the last frame and cover now (takeFrameArea) and repaints only that, merged
// with the other rings' parts, so the rest of the window is not painted again.
// The loop manager paints the views into an image of its own (paintInto),
// whose pixels the view may then write itself.
//
// Cost: sixteen rings repaint 60 times a second in software, so paint keeps
// to the fewest blended pixels and edge tables that give the same picture:
// the smile theme's blob and tint are scan-converted together and each of
// their pixels written once, opaque where only the plain background lies
// beneath (see paintSmileBody); every other shape is filled with the clip
// cut to its own bounds, the ring's outline is built directly, and the head
// marks of one colour are filled together. The loop area is assumed to show the
// theme's background under the rings, as the loop manager paints it.
//
// Threads: message thread only. The view reads nothing from the looper itself;
// its one call is the jump of a jump cut, a transport change on the looper's
// command queue (it waits at most a block).

#include "editor/loops/HeadTrail.h"
#include "editor/loops/LoopGeometry.h"
#include "editor/loops/LoopViewSnapshot.h"
#include "editor/paint/SoftwareTarget.h"
#include "editor/theme/EditorTheme.h"
#include "engine/EngineTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <bitset>
#include <functional>

namespace yemt {
class Looper;
}

class Loop : public juce::Component {
public:
    static constexpr int kTicksPerSecond = 120;
    static constexpr float kTickSeconds = 1.0f / 120.0f;
    static constexpr int kLengthRampSteps = 102; // 0.85 s at 120 Hz
    static constexpr int kPhaseRampSteps = 9;    // 0.08 s at 120 Hz, truncated

    Loop(yemt::Looper* looper, yemt::VoiceHandle loopId);
    ~Loop() override;

    yemt::VoiceHandle getLoopId() const { return loopId; }

    // Each stores the value and repaints only when it changed.
    void setSelected(bool shouldBeSelected);
    // True on every view while no loop at all is selected; such a ring is drawn
    // highlighted (also known as setNoSelection).
    void setDimmed(bool noLoopSelected);
    void setTheme(int themeId);

    // Bound by the loop manager to the loop's record toggle; the view never
    // calls it itself.
    void setOnToggleRecord(std::function<void()> callback) { onToggleRecord = std::move(callback); }
    const std::function<void()>& getOnToggleRecord() const { return onToggleRecord; }

    void updateFromEngine(const LoopViewSnapshot& snapshot);

    // Stops or restarts the animation (the loop manager stops it while the
    // window cannot be seen): a stopped view ignores advance. A restart drops
    // the trails: the heads moved on meanwhile, and a trail would spray
    // particles across the jump.
    void setAnimating(bool shouldAnimate);
    bool isAnimating() const { return animating; }
    // A frame's worth of animation: that many ticks, while animating.
    void advance(int ticks);
    // One tick of 1/120 s: the clock, the ramps and the trails move on.
    void tick();

    // The area (view coordinates) a frame must repaint for this view: what it
    // drew at the last frame and what it draws now; empty when it has not
    // ticked since the last call.
    juce::Rectangle<int> takeFrameArea();
    // What paint draws now, in the view's coordinates: the wobbling ring (and
    // the smile theme's drifting blob), its head marks and every trail's
    // particles, clipped to the view.
    juce::Rectangle<int> getPaintBounds() const;

    // Point in the view's coordinates: within 1.25 x ring radius + 10 px of the centre.
    bool hitTestRing(juce::Point<float> point) const;
    // Point in the view's coordinates. Only a selected view, only within 12 px
    // of its ring at the point's angle: seeks the loop to the clockwise fraction
    // of a turn from 12 o'clock. True when the engine took the seek.
    bool jumpCutAtPoint(juce::Point<float> point);

    // Geometry of this view (its bounds, its loop, its clock).
    float ringRadius() const;
    // How far the drawing reaches beyond the base radius, as a share of it.
    float ringReach() const;
    float ringRadiusAt(float baseRadius, float angle, float scale, float phaseOffset, float timeScale,
                       float timeOffset) const;
    juce::Path makeRingPath(juce::Point<float> centre, float baseRadius, float scale, float phaseOffset,
                            float timeScale, float timeOffset) const;
    struct RingPoint {
        juce::Point<float> point;
        float angle = 0.0f;
    };
    RingPoint phaseToPoint(double phase) const;
    float wobbleNoise(float x) const { return loopgeometry::wobbleNoise(x, noiseSeed); }
    static void paintHeadMarker(juce::Graphics& g, const RingPoint& at, float size, float direction,
                                juce::Colour colour);

    // Paints the view through g (view coordinates). pixels, when given, are
    // the very pixels g paints into, its clip and its transform, which the
    // view may write itself; without them everything is filled through g.
    void paintInto(juce::Graphics& g, const SoftwareTarget* pixels);
    // Set by a parent that paints the view itself (paintInto): JUCE's paint
    // of the view then draws nothing.
    void setDrawnByParent(bool drawn) { drawnByParent = drawn; }

    // juce::Component
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;

    // State, for the loop manager and for tests.
    bool isSelected() const { return selected; }
    bool isDimmed() const { return noSelection; }
    int getTheme() const { return theme; }
    bool isRecording() const { return recording; }
    bool isRecordArmed() const { return recordArmed; }
    double getDisplayedLengthSeconds() const { return displayedLengthSeconds; }
    double getDisplayedPhase() const { return displayedPhase; }
    double getRate() const { return rate; }
    float getClock() const { return clock; }
    float getLoopHash() const { return hash; }
    std::size_t getHeadCount() const { return headCount; }
    const HeadTrail& getMainTrail() const { return mainTrail; }
    const HeadTrail& getInactiveTrail() const { return inactiveTrail; }
    const HeadTrail& getNoteTrail(int note) const { return noteTrails[static_cast<std::size_t>(note & 127)]; }
    // The colour the ring is stroked in, for the current theme and highlight.
    juce::Colour getRingColour() const;

    // Rectangles (this view's coordinates) where the views below it may have
    // drawn by the time it paints: their paint bounds.
    juce::RectangleList<int> getAreasPaintedBelow() const;

    // The disc (this view's coordinates) that the smile theme's body covers
    // whole, blob and tint both: a pixel there shows under 4 % of what lay
    // beneath, so under two such discs nothing below moves a pixel by a
    // level. Empty in the other themes.
    Disc getBodyCore() const;
    // The smile theme's blob (this view's coordinates): the polygon it
    // fills. False, leaving outline, in the other themes.
    bool getBlobOutline(loopgeometry::RingPoints& outline) const;
    // A disc (this view's coordinates) holding all of the smile theme's body.
    // Empty in the other themes.
    Disc getBodyReach() const;

private:
    // The ring's outline and, in the smile theme, its blob and tint.
    void paintRing(juce::Graphics& g, const SoftwareTarget* pixels, juce::Point<float> middle,
                   const loopgeometry::RingRadii& ringRadii, float strokeWidth, juce::Colour ringColour,
                   juce::Colour background) const;
    void paintSmileBody(juce::Graphics& g, const SoftwareTarget* pixels, juce::Point<float> middle,
                        const loopgeometry::RingRadii& ringRadii, juce::Colour background) const;
    // What the ring's geometry depends on at a moment: its clock, its radius
    // (the view's size and the displayed length) and its centre.
    struct RingMoment {
        float clock = -1.0f, radius = -1.0f;
        juce::Point<float> middle;
        bool operator==(const RingMoment& other) const
        {
            return clock == other.clock && radius == other.radius && middle == other.middle;
        }
        bool operator!=(const RingMoment& other) const { return !(*this == other); }
    };
    RingMoment moment() const { return {clock, ringRadius(), centre()}; }
    // The ring's wobbling radii and the smile blob's, for the present size,
    // length and clock: worked out once however often a frame asks.
    struct Shape {
        RingMoment at;
        loopgeometry::RingRadii ring{};
        bool blobKnown = false;
        loopgeometry::RingRadii blob{};
        juce::Point<float> blobCentre;
    };
    const Shape& shape() const;
    const Shape& shapeWithBlob() const;
    void step();
    void gatherParticleBounds();
    loopgeometry::Wobble wobble() const { return {hash, clock, noiseSeed}; }
    juce::Point<float> centre() const;
    const LoopViewHead* firstActiveHead() const;

    yemt::Looper* looper;
    yemt::VoiceHandle loopId;
    float hash; // loopHash of loopId, fixed with it
    bool selected = false;
    bool noSelection = false;
    int theme = 0;
    bool playing = false; // kept, not drawn
    bool recording = false;
    bool recordArmed = false;
    double positionSeconds = 0.0; // kept, not drawn
    double windowLengthSeconds = 1.0;
    double displayedLengthSeconds = 1.0;
    double phase = 0.0;
    double displayedPhase = 0.0;
    double rate = 1.0;
    std::array<LoopViewHead, LoopViewSnapshot::kMaxHeads> heads{};
    std::size_t headCount = 0;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> lengthRamp;
    bool lengthRampHasValue = false;
    // Runs unwrapped (across whole turns); the drawn phase is its fraction.
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> phaseRamp;
    bool phaseRampHasValue = false;
    float clock = 0.0f;
    float noiseSeed = 11.0f;
    bool changedSinceFrame = false;
    bool animating = true;
    bool drawnByParent = false;
    // Holds everything this view has drawn on screen since its last frame
    // area was taken: that frame repaints it, so nothing of an older one stays.
    juce::Rectangle<int> drawnArea;
    HeadTrail mainTrail, inactiveTrail;
    // Every trail's particles' paint bounds (loop area coordinates), as of
    // the last tick: the particles move only then.
    juce::Rectangle<int> particleBounds;
    std::array<HeadTrail, 128> noteTrails;
    // The note trails updated since they were last reset.
    std::bitset<128> liveNoteTrails;
    std::function<void()> onToggleRecord;
    mutable Shape cachedShape;
    // The ring points phaseToPoint worked out at one moment.
    struct PointMemo {
        RingMoment at;
        std::size_t count = 0; // made since that moment; the newest 8 kept
        std::array<double, 8> phases{};
        std::array<RingPoint, 8> points{};
    };
    mutable PointMemo pointMemo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Loop)
};
