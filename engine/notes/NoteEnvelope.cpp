#include "engine/notes/NoteEnvelope.h"

#include <cmath>
#include <limits>

namespace yemt {
namespace {

double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

double limitSeconds(double seconds)
{
    seconds = finiteOrZero(seconds);
    return seconds < 0.0 ? 0.0 : (seconds > 20.0 ? 20.0 : seconds);
}

// A segment of positive time at a sample rate that is not positive never ends:
// time does not pass for it.
double segmentSamples(double seconds, double sampleRate)
{
    if (!(seconds > 0.0))
        return 0.0;
    if (!(sampleRate > 0.0))
        return std::numeric_limits<double>::infinity();
    return seconds * sampleRate;
}

} // namespace

NoteEnvelopeShape NoteEnvelopeShape::from(const NoteParams& params, double sampleRate)
{
    NoteEnvelopeShape shape;
    shape.attackSamples = segmentSamples(limitSeconds(params.attackSeconds), sampleRate);
    shape.decaySamples = segmentSamples(limitSeconds(params.decaySeconds), sampleRate);
    const double s = finiteOrZero(params.sustainLevel);
    shape.sustainLevel = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
    shape.releaseSamples = segmentSamples(limitSeconds(params.releaseSeconds), sampleRate);
    return shape;
}

} // namespace yemt
