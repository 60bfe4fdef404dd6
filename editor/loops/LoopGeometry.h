#pragma once
// Geometry of the loop rings and of their placement in the loop area, as pure
// functions so that they can be checked as tables.
//
// Ring geometry is single precision. Angles grow clockwise on screen (y points
// down); phase 0 sits at 12 o'clock. A ring's radius grows with the log of its
// window length and wobbles slowly by at most about 11 %, each loop with its
// own shape (through loopHash) and all of them in time with the view's clock.

#include "engine/EngineTypes.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace loopgeometry {

// 2 pi in single precision, as the ring code uses it everywhere.
inline constexpr float kTwoPi = 6.2831854820251465f;
inline constexpr float kHalfPi = 1.57079632679489662f;

// Largest radius a ring may have in a view of this size: half the shorter
// side less 6 px, between 7 and 250.
float maxRingRadius(float width, float height);

// The radius for a window of displayedLengthSeconds: 7 px at 0.01 s or less,
// maxRingRadius at 600 s or more, squared log scale in between.
float ringRadius(float width, float height, double displayedLengthSeconds);

// A value in 0..1 that differs from loop to loop (slot and generation).
float loopHash(yemt::VoiceHandle loop);

// Smooth value noise in -1..1: between the values at the whole numbers
// around x, eased.
float wobbleNoise(float x, float seed);
// The noise's value at a whole number (a float without a fraction), as
// wobbleNoise takes it; kept per thread for the numbers asked for lately.
float noiseLatticeValue(float whole, float seed);
// How many lattice values this thread has worked out (not found kept).
std::uint64_t noiseLatticeValuesComputed();

// What the wobble depends on besides the angle: the loop, the view's clock.
struct Wobble {
    float hash = 0.0f;  // loopHash of the loop
    float clock = 0.0f; // seconds of animation
    float seed = 11.0f; // noise seed, the same for every ring
};

float ringRadiusAt(const Wobble& wobble, float baseRadius, float angle, float scale, float phaseOffset, float timeScale,
                   float timeOffset);
// The same for a caller that has the angle's cosine and sine already (a
// point on the ring needs them too): cosAngle and sinAngle must be
// std::cos(angle) and std::sin(angle).
float ringRadiusAt(const Wobble& wobble, float baseRadius, float angle, float cosAngle, float sinAngle, float scale,
                   float phaseOffset, float timeScale, float timeOffset);

// A ring is drawn as a polygon of 121 points at the angles i / 120 turns (the
// last repeats the first).
inline constexpr int kRingSegments = 120;
using RingRadii = std::array<float, kRingSegments + 1>;

// The wobbly radius (ringRadiusAt) at each of the ring's 121 angles.
RingRadii ringRadii(const Wobble& wobble, float baseRadius, float scale, float phaseOffset, float timeScale,
                    float timeOffset);

// The ring's corners around centre: the first 120 of its 121 points (the
// last repeats the first).
using RingPoints = std::array<juce::Point<float>, kRingSegments>;
RingPoints ringPoints(juce::Point<float> centre, const RingRadii& radii);

// Closed polygon of 121 points (the last repeats the first) around centre.
juce::Path makeRingPath(const Wobble& wobble, juce::Point<float> centre, float baseRadius, float scale,
                        float phaseOffset, float timeScale, float timeOffset);
// The same polygon from radii already computed.
juce::Path makeRingPath(juce::Point<float> centre, const RingRadii& radii);

// The two sides of the band that stroking the ring polygon width wide with
// mitered joins covers: the polygon's corners moved along their bisectors
// by the miter length, to the left of the travel and to the right, both
// running the same way round.
struct RingOutline {
    RingPoints left, right;
};
RingOutline miteredRingOutline(juce::Point<float> centre, const RingRadii& radii, float width);

// The outline that stroking the ring polygon with mitered joins gives: the
// polygon offset by half the width to either side, each corner moved along
// its bisector by the miter length. The two closed sub-paths run the same
// way round, so the band between them is what the path encloses when filled
// with the even-odd rule (which the returned path uses).
juce::Path makeMiteredRingStroke(juce::Point<float> centre, const RingRadii& radii, float width);

// The screen angle of a window phase (clamped to 0..1): 12 o'clock at 0.
float phaseToAngle(double phase);

// The clockwise fraction of a turn from 12 o'clock of the direction (dx, dy),
// in double precision, in 0..1.
double clockwiseFractionFromTop(double dx, double dy);

// The phase moved by whole turns to lie within half a turn of current, so a
// ramp from current takes the short way round across the wrap.
double shortWayTarget(double current, double phase);

// Filled triangle pointing along the direction of travel (direction +1
// clockwise, -1 counter-clockwise) at point on the ring at angle.
juce::Path makeHeadMarker(juce::Point<float> point, float angle, float size, float direction);
// The same triangle's corners: tip, then the two corners of its base.
std::array<juce::Point<float>, 3> headMarkerCorners(juce::Point<float> point, float angle, float size, float direction);

// ---- placement in the loop area: x is pan, y is volume ----

// 0 at +12 dB, 0.5 at 0 dB, 1 at -160 dB or below; linear in amplitude on
// the lower half. NaN sits in the middle.
double volumeDbToViewY(double volumeDb);
// The inverse of volumeDbToViewY for y in 0..1 (clamped).
double viewYToVolumeDb(double yNormalised);
// -1 at the left edge, +1 at the right.
inline double viewXToPan(double xNormalised)
{
    return 2.0 * xNormalised - 1.0;
}

// Side of the square a view is clamped to: min(max(min(w, h), 1), min(vw, vh)).
int clampedViewSide(juce::Rectangle<int> view, juce::Rectangle<int> bounds);
// The view as a side x side square with its top-left corner kept, moved just
// far enough to lie inside bounds (unchanged position when bounds are empty).
juce::Rectangle<int> clampViewIntoBounds(juce::Rectangle<int> view, juce::Rectangle<int> bounds, int side);
// The view's size centred on centre (clamped into bounds, edges included),
// grown to whole pixels outwards.
juce::Rectangle<int> viewCentredOn(juce::Rectangle<int> view, juce::Rectangle<int> bounds, juce::Point<float> centre);

} // namespace loopgeometry

using loopgeometry::volumeDbToViewY;
