#pragma once
// Linear ADSR of a note head, stepped once per rendered sample. Attack and release
// start from the level the note had when they began, so a retrigger or an early
// note off never jumps. Audio thread only; no state of its own.

#include "engine/EngineTypes.h"
#include "engine/notes/NoteHead.h"

namespace yemt {

// Segment lengths in samples for one block, taken from the loop's note settings.
// Times are limited to 0..20 s and the sustain level to 0..1; anything not finite
// counts as 0. A length of 0 makes the segment pass at once.
struct NoteEnvelopeShape {
    double attackSamples = 0.0;
    double decaySamples = 0.0;
    double sustainLevel = 1.0;
    double releaseSamples = 0.0;

    static NoteEnvelopeShape from(const NoteParams& params, double sampleRate);
};

namespace detail {
// Progress through a segment after one more sample, limited to 0..1.
inline double advanceNoteSegment(NoteHead& head, double lengthSamples)
{
    ++head.segmentSamples;
    const double n = double(head.segmentSamples);
    return n >= lengthSamples ? 1.0 : n / lengthSamples;
}

inline void enterNoteSegment(NoteHead& head, NoteEnvelopeState state, double startLevel)
{
    head.envelopeState = state;
    head.segmentStartLevel = startLevel;
    head.segmentSamples = 0;
}

} // namespace detail

// One envelope step of an active head: returns the level of this sample. A head
// whose release has ended (or that was off) comes back with state Off and level 0;
// the caller then removes it from its list. Inline: it runs per head and sample.
inline double stepNoteEnvelope(NoteHead& head, const NoteEnvelopeShape& shape)
{
    switch (head.envelopeState) {
    case NoteEnvelopeState::Attack: {
        if (shape.attackSamples > 0.0) {
            const double x = detail::advanceNoteSegment(head, shape.attackSamples);
            head.level = head.segmentStartLevel + (1.0 - head.segmentStartLevel) * x;
            if (x >= 1.0)
                detail::enterNoteSegment(head, NoteEnvelopeState::Decay, head.level);
        } else {
            head.level = 1.0;
            detail::enterNoteSegment(head, NoteEnvelopeState::Decay, 1.0);
        }
        return head.level;
    }
    case NoteEnvelopeState::Decay: {
        if (shape.decaySamples > 0.0) {
            const double x = detail::advanceNoteSegment(head, shape.decaySamples);
            head.level = head.segmentStartLevel + (shape.sustainLevel - head.segmentStartLevel) * x;
            if (x >= 1.0) {
                head.level = shape.sustainLevel;
                detail::enterNoteSegment(head, NoteEnvelopeState::Sustain, shape.sustainLevel);
            }
        } else {
            detail::enterNoteSegment(head, NoteEnvelopeState::Sustain, shape.sustainLevel);
            head.level = shape.sustainLevel;
        }
        return head.level;
    }
    case NoteEnvelopeState::Sustain: head.level = shape.sustainLevel; return head.level;
    case NoteEnvelopeState::Release: {
        if (shape.releaseSamples > 0.0) {
            const double x = detail::advanceNoteSegment(head, shape.releaseSamples);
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
