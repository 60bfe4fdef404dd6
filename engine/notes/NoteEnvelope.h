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

// One envelope step of an active head: returns the level of this sample. A head
// whose release has ended (or that was off) comes back with state Off and level 0;
// the caller then removes it from its list.
double stepNoteEnvelope(NoteHead& head, const NoteEnvelopeShape& shape);

} // namespace yemt
