#include "engine/notes/NoteEnvelope.h"

#include <cmath>
#include <limits>

namespace yemt {
namespace {

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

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

// Progress through a segment after one more sample, limited to 0..1.
double advance(NoteHead& head, double lengthSamples)
{
    ++head.segmentSamples;
    const double n = double(head.segmentSamples);
    return n >= lengthSamples ? 1.0 : n / lengthSamples;
}

void enterSegment(NoteHead& head, NoteEnvelopeState state, double startLevel)
{
    head.envelopeState = state;
    head.segmentStartLevel = startLevel;
    head.segmentSamples = 0;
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

double stepNoteEnvelope(NoteHead& head, const NoteEnvelopeShape& shape)
{
    switch (head.envelopeState) {
    case NoteEnvelopeState::Attack: {
        if (shape.attackSamples > 0.0) {
            const double x = advance(head, shape.attackSamples);
            head.level = head.segmentStartLevel + (1.0 - head.segmentStartLevel) * x;
            if (x >= 1.0)
                enterSegment(head, NoteEnvelopeState::Decay, head.level);
        } else {
            head.level = 1.0;
            enterSegment(head, NoteEnvelopeState::Decay, 1.0);
        }
        return head.level;
    }
    case NoteEnvelopeState::Decay: {
        if (shape.decaySamples > 0.0) {
            const double x = advance(head, shape.decaySamples);
            head.level = head.segmentStartLevel + (shape.sustainLevel - head.segmentStartLevel) * x;
            if (x >= 1.0) {
                head.level = shape.sustainLevel;
                enterSegment(head, NoteEnvelopeState::Sustain, shape.sustainLevel);
            }
        } else {
            enterSegment(head, NoteEnvelopeState::Sustain, shape.sustainLevel);
            head.level = shape.sustainLevel;
        }
        return head.level;
    }
    case NoteEnvelopeState::Sustain:
        head.level = shape.sustainLevel;
        return head.level;
    case NoteEnvelopeState::Release: {
        if (shape.releaseSamples > 0.0) {
            const double x = advance(head, shape.releaseSamples);
            head.level = head.segmentStartLevel * (1.0 - x);
            if (x < 1.0)
                return head.level;
        }
        head.level = 0.0;
        head.envelopeState = NoteEnvelopeState::Off;
        return 0.0;
    }
    case NoteEnvelopeState::Off:
    default:
        head.level = 0.0;
        head.envelopeState = NoteEnvelopeState::Off;
        return 0.0;
    }
}

} // namespace yemt
