#pragma once
// One MIDI note's read head: a position in the loop buffer moving at the note's
// pitch, a linear ADSR envelope, and a short crossfade whenever it wraps at the
// loop window's bound. Plain data; owned and stepped by a NoteHeadBank on the
// audio thread.

#include <cstdint>

namespace yemt {

enum class NoteEnvelopeState : uint8_t { Off = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

struct NoteHead {
    uint8_t active = 0;
    uint8_t note = 0;
    double position = 0.0;
    double pitchRatio = 1.0;
    NoteEnvelopeState envelopeState = NoteEnvelopeState::Off;
    double level = 0.0;
    double segmentStartLevel = 0.0;
    // Samples spent in the current envelope segment (a count, not a sum of
    // 1/sampleRate steps, so a segment ends on exactly the sample its time says).
    uint32_t segmentSamples = 0;
    uint8_t wrapFading = 0;
    double oldPosition = 0.0;
    double wrapFadeGain = 1.0;
    double wrapFadeStep = 1.0;

    // Back to silent and unlisted; note, position and pitch stay as they were.
    void resetSound()
    {
        active = 0;
        level = 0.0;
        segmentStartLevel = 0.0;
        segmentSamples = 0;
        envelopeState = NoteEnvelopeState::Off;
        endWrapFade();
    }

    void endWrapFade()
    {
        wrapFading = 0;
        oldPosition = 0.0;
        wrapFadeGain = 1.0;
        wrapFadeStep = 1.0;
    }

    bool releasing() const { return envelopeState == NoteEnvelopeState::Release; }

    // As the loop views show it: 0 off, 1 attack, 2 decay or sustain, 3 release.
    uint8_t displayState() const
    {
        switch (envelopeState) {
        case NoteEnvelopeState::Attack: return 1;
        case NoteEnvelopeState::Decay:
        case NoteEnvelopeState::Sustain: return 2;
        case NoteEnvelopeState::Release: return 3;
        default: return 0;
        }
    }
};

} // namespace yemt
