#pragma once
// The 128 note heads of one voice: MIDI notes replay the loop buffer pitched by
// equal temperament (note 60 at the loop's own rate) and shaped by a linear ADSR
// per head. Heads sound whether or not the loop's playback runs; the owner adds
// their output to the play heads' output before its tape stage.
//
// Threads: everything here runs on the audio thread only. Note on, note off and
// stop-all requested from other threads reach it through the owning voice's
// operation queue, applied at the start of a block. The bank is plain data of
// fixed size: it never allocates, locks or does I/O after construction, and may
// be reset by assignment.

#include "engine/EngineTypes.h"
#include "engine/notes/NoteHead.h"
#include "engine/notes/NoteRandom.h"

#include <cstdint>

namespace yemt {

class NoteBlockJournal;

// The loop buffer as the note heads read it. Reads wrap modulo the buffer length;
// with foldReadsIntoWindow (the frames after the window hold no recorded material)
// every read folds into [windowStart, windowEnd) instead, so the outgoing side of a
// wrap crossfade continues from the window's start rather than into silence.
struct NoteBufferView {
    const double* left = nullptr;
    const double* right = nullptr;
    uint32_t frames = 0;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
    bool foldReadsIntoWindow = false;
};

// What a note on needs of the voice at that moment.
struct NoteStartContext {
    double playPosition = 0.0; // the active play head's position, frames
    double playRate = 1.0;     // the active play head's rate (its sign picks the bound)
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
    uint8_t startMode = uint8_t(NoteStartMode::PlayPosition); // a NoteStartMode; other values: window bound
    double startSpreadPercent = 0.0;                          // random start offset, share of the window, 0..100
};

// Settings held for one rendered block.
struct NoteRenderSettings {
    double sampleRate = 48000.0;
    double fadeSeconds = 0.01; // wrap crossfade length, in material at the head's own rate
    NoteParams envelope;       // attack, decay, sustain, release
};

class NoteHeadBank {
public:
    static constexpr uint32_t kNoteCount = 128;

    NoteHeadBank();

    // Attach time: the start-spread random generator follows the voice number.
    void seedRandom(uint32_t voiceNumber) { random.seed(voiceNumber); }
    uint32_t randomState() const { return random.state(); }

    // Every note ends at once (no release); the next note in start mode 1 starts at
    // the play position again. lastPosition: where a later query says the last note
    // head stood (the window start after attach or clear, 0 after a load).
    void reset(double lastPosition);
    void stopAllNotes();

    // invalid_argument for note >= 128 (nothing changes). A sounding note is
    // retriggered: it keeps position and pitch and attacks from its current level.
    EngineStatus noteOn(uint8_t note, const NoteStartContext& context);
    // The note's head goes into release from the level it has; ok also when it is
    // not sounding or already releasing.
    EngineStatus noteOff(uint8_t note);

    // After a window change: every head (and its outgoing wrap position) and the
    // remembered last position are moved to the same phase of the new window.
    void moveIntoWindow(uint32_t windowStart, uint32_t windowEnd);

    // One sample of every head, in list order, added to left and right: the plain
    // form of the algorithm, for a caller that renders sample by sample.
    void renderSample(const NoteBufferView& buffer, const NoteRenderSettings& settings, double rate, double& left,
                      double& right);

    // A whole block head by head, added to addLeft/addRight[0, frames): the same
    // result as renderSample for each sample in turn (up to the order in which
    // heads are summed), with the rates and buffer writes the journal recorded
    // while the block's samples ran. invalid_argument when frames exceeds the
    // journal's capacity; nothing happens for missing arrays or an empty buffer.
    EngineStatus renderBlock(const NoteBufferView& buffer, const NoteRenderSettings& settings,
                             const NoteBlockJournal& journal, uint32_t frames, double* addLeft, double* addRight);

    // Before a block's samples run: narrows the journal to the frames the heads may
    // read in the block (renderBlock's reads, wraps and crossfades included), given
    // that no sample's rate exceeds maxRate in size and, for a direction of +1 or
    // -1, that every rate has that sign (0: either).
    void watchBlockReads(NoteBlockJournal& journal, const NoteBufferView& buffer, double maxRate, int direction,
                         uint32_t frames) const;

    // Queries (audio thread, or any thread while the owner does not render).
    uint32_t activeCount() const { return count; }
    uint8_t activeNote(uint32_t place) const { return list[place]; }
    const NoteHead& head(uint8_t note) const { return heads[note & 127]; }
    int16_t placeOf(uint8_t note) const { return noteIndex[note & 127]; }
    bool lastPositionValid() const { return notePositionValid != 0; }
    double lastPosition() const { return lastNotePosition; }

    // One entry per sounding head in list order (kind note head); returns how many
    // were written (at most capacity).
    uint32_t fillSnapshots(HeadSnapshot* out, uint32_t capacity, double activeRate, double sampleRate,
                           uint32_t windowStart, uint32_t windowEnd) const;

    static double wrapIntoWindow(double x, uint32_t windowStart, uint32_t windowEnd);
    // Frames of material a wrap crossfade covers: the fade time's worth, but never
    // more than one window, so a crossfade has ended before the head wraps again
    // (replacing a running one would drop its outgoing side at once: a click).
    static double wrapFadeFrames(const NoteRenderSettings& settings, uint32_t windowStart, uint32_t windowEnd);
    static double pitchRatioOf(uint8_t note);

private:
    void addActiveNote(uint8_t note);
    void removeActiveNote(NoteHead& head);
    void applyBlockRemovals(const int32_t* removedAt);

    NoteHead heads[kNoteCount];
    uint8_t list[kNoteCount] = {};
    uint32_t count = 0;
    int16_t noteIndex[kNoteCount];
    uint8_t notePositionValid = 0;
    double lastNotePosition = 0.0;
    NoteRandom random;
};

} // namespace yemt
