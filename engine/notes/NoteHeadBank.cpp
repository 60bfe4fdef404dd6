/*
 * Plays the notes of a loop: a fixed head per note number, plus a compact list of the sounding
 * ones. Note on places a head in the loop window and starts its envelope, and note off only moves
 * the envelope into release. The per-sample render steps each listed envelope, mixes the heads
 * into the output, advances them, and drops those whose release has ended. The list, its reverse
 * index and the heads' active flags describe the same set, so they must change together.
 */
#include "engine/notes/NoteHeadBank.h"

#include "engine/Clamp.h"
#include "engine/CubicRead.h"
#include "engine/notes/NoteEnvelope.h"

#include <algorithm>
#include <cmath>

namespace yemt {

NoteHeadBank::NoteHeadBank()
{
    for (uint32_t n = 0; n < kNoteCount; ++n) {
        heads[n].note = uint8_t(n);
        noteIndex[n] = -1;
    }
}

// Folds x into the window, with the end bound mapping to the start. For window 100..300, x = 50
// gives fmod(-50, 200) = -50, then 150, so the result is 250. An empty window or a non-finite x
// yields windowStart.
double NoteHeadBank::wrapIntoWindow(double x, uint32_t windowStart, uint32_t windowEnd)
{
    if (windowEnd <= windowStart || !std::isfinite(x))
        return double(windowStart);
    const double length = double(windowEnd - windowStart);
    double m = std::fmod(x - double(windowStart), length);
    if (m < 0.0)
        m += length;
    return double(windowStart) + m;
}

// Equal-tempered ratio with note 60 at 1.0: note 72 gives 2.0 and note 48 gives 0.5.
double NoteHeadBank::pitchRatioOf(uint8_t note)
{
    return std::exp2((double(note) - 60.0) / 12.0);
}

void NoteHeadBank::addActiveNote(uint8_t note)
{
    // A note already listed is refused, so it appears at most once and count cannot pass
    // kNoteCount.
    if (note >= kNoteCount || noteIndex[note] >= 0)
        return;
    heads[note].active = 1;
    heads[note].note = note;
    noteIndex[note] = int16_t(count);
    list[count++] = note;
}

void NoteHeadBank::removeActiveNote(NoteHead& head)
{
    const uint8_t note = head.note & 127;
    const int16_t place = noteIndex[note];
    if (place >= 0 && uint32_t(place) < count && list[place] == note) {
        // Fills the gap with the last entry, so removal takes constant time but does not keep
        // order: removing 60 from {60, 64, 67} leaves {67, 64}.
        const uint8_t moved = list[count - 1];
        list[place] = moved;
        noteIndex[moved] = place;
        --count;
        // Must follow the update of the moved note's index: when the removed note is itself the
        // last entry, both writes hit the same slot and -1 has to win.
        noteIndex[note] = -1;
    }
    head.resetSound();
}

void NoteHeadBank::stopAllNotes()
{
    while (count > 0)
        removeActiveNote(heads[list[count - 1]]);
    for (int16_t& place : noteIndex)
        place = -1;
}

void NoteHeadBank::reset(double lastPosition)
{
    stopAllNotes();
    // Until a head is rendered again, notes starting at the play position use the context's
    // position instead of lastNotePosition.
    notePositionValid = 0;
    lastNotePosition = lastPosition;
}

EngineStatus NoteHeadBank::noteOn(uint8_t note, const NoteStartContext& context)
{
    if (note >= kNoteCount)
        return EngineStatus::invalid_argument;
    NoteHead& head = heads[note];
    // Only an idle head gets a new pitch and position. Retriggering a sounding note, even one in
    // release, keeps it reading where it is and restarts just the envelope.
    if (!head.active) {
        head.resetSound();
        addActiveNote(note);
        head.pitchRatio = pitchRatioOf(note);
        const uint32_t ws = context.windowStart;
        const uint32_t we = context.windowEnd;
        const bool reverse = context.playRate < 0.0;
        double base;
        if (context.startMode == uint8_t(NoteStartMode::PlayPosition))
            base = wrapIntoWindow(notePositionValid ? lastNotePosition : context.playPosition, ws, we);
        else
            base = reverse ? double(we) : double(ws);
        double offset = 0.0;
        const double spread = clamp0To100(context.startSpreadPercent);
        // The spread is a percentage of the window length: a draw of 0.5 with spread 40 in window
        // 100..300 shifts the start by 40 frames.
        if (spread > 0.0 && we > ws)
            offset = random.draw() * spread / 100.0 * double(we - ws);
        double position = wrapIntoWindow(base + offset, ws, we);
        // Playing in reverse, the window's start is its end: a head placed on the
        // start bound would wrap at its first sample and fade in from the frames
        // before the window. Start it on the end bound instead, as the play heads do.
        if (reverse && we > ws && position == double(ws))
            position = double(we);
        head.position = position;
    }
    // The attack rises from the current level, which is 0 for a fresh head, so a retrigger does
    // not jump.
    head.segmentStartLevel = head.level;
    head.envelopeState = NoteEnvelopeState::Attack;
    head.segmentSamples = 0;
    head.active = 1;
    return EngineStatus::ok;
}

EngineStatus NoteHeadBank::noteOff(uint8_t note)
{
    if (note >= kNoteCount)
        return EngineStatus::invalid_argument;
    NoteHead& head = heads[note];
    if (!head.active)
        return EngineStatus::ok;
    // A head already in release is left alone, since a second note off would otherwise restart the
    // release and lengthen it. The head stays listed until rendering finds its envelope Off.
    switch (head.envelopeState) {
    case NoteEnvelopeState::Attack:
    case NoteEnvelopeState::Decay:
    case NoteEnvelopeState::Sustain:
        head.segmentStartLevel = head.level;
        head.envelopeState = NoteEnvelopeState::Release;
        head.segmentSamples = 0;
        break;
    default: break;
    }
    return EngineStatus::ok;
}

void NoteHeadBank::moveIntoWindow(uint32_t windowStart, uint32_t windowEnd)
{
    for (uint32_t i = 0; i < count; ++i) {
        NoteHead& head = heads[list[i]];
        head.position = wrapIntoWindow(head.position, windowStart, windowEnd);
        // oldPosition has a meaning only during a wrap fade.
        if (head.wrapFading)
            head.oldPosition = wrapIntoWindow(head.oldPosition, windowStart, windowEnd);
    }
    if (notePositionValid)
        lastNotePosition = wrapIntoWindow(lastNotePosition, windowStart, windowEnd);
}

namespace {

double readChannel(const NoteBufferView& view, const double* data, double position)
{
    if (view.foldReadsIntoWindow)
        return readCubicInWindow(data, view.frames, view.windowStart, view.windowEnd, position);
    return readCubicWrapped(data, view.frames, position);
}

double noteRate(double pitchRatio, double rate)
{
    const double r = clampRate(pitchRatio * rate);
    // NaN is the one value unequal to itself; it becomes 0, which holds the head in place instead
    // of spoiling its position.
    return r == r ? r : 0.0;
}

} // namespace

// Crossfade length in frames of head travel, not output samples: 0.01 s at 48000 gives 480. It is
// capped at the window length, and the floor of 1 keeps the step's division valid.
double NoteHeadBank::wrapFadeFrames(const NoteRenderSettings& settings, uint32_t windowStart, uint32_t windowEnd)
{
    const double q = settings.sampleRate > 1.0 ? settings.sampleRate : 48000.0;
    const double fade = clamp0To10(settings.fadeSeconds);
    double frames = q * (fade == fade ? fade : 0.0);
    if (windowEnd > windowStart)
        frames = std::min(frames, double(windowEnd - windowStart));
    return frames > 1.0 ? frames : 1.0;
}

// Adds to left and right without clearing them. Without a usable buffer it returns early, so
// envelopes and positions stand still too.
void NoteHeadBank::renderSample(const NoteBufferView& buffer, const NoteRenderSettings& settings, double rate,
                                double& left, double& right)
{
    if (buffer.left == nullptr || buffer.right == nullptr || buffer.frames == 0)
        return;
    const NoteEnvelopeShape shape = NoteEnvelopeShape::from(settings.envelope, settings.sampleRate);
    const double fadeDen = wrapFadeFrames(settings, buffer.windowStart, buffer.windowEnd);
    uint32_t i = 0;
    while (i < count) {
        NoteHead& head = heads[list[i]];
        const double e = stepNoteEnvelope(head, shape);
        if (head.envelopeState == NoteEnvelopeState::Off) {
            removeActiveNote(head); // the last entry moves into place i: handle it next
            continue;
        }
        const double r = noteRate(head.pitchRatio, rate);
        // A silent head skips the buffer reads but still moves below.
        if (e > 0.0) {
            double l = readChannel(buffer, buffer.left, head.position);
            double rr = readChannel(buffer, buffer.right, head.position);
            if (head.wrapFading) {
                const double w = clamp0To1(head.wrapFadeGain);
                const double gOld = fadeGain(w);
                const double gNew = fadeGain(1.0 - w);
                l = gOld * readChannel(buffer, buffer.left, head.oldPosition) + gNew * l;
                rr = gOld * readChannel(buffer, buffer.right, head.oldPosition) + gNew * rr;
            }
            left += l * e;
            right += rr * e;
        }
        if (head.wrapFading) {
            // The outgoing side keeps running past the bound at the current rate while its gain
            // falls.
            head.oldPosition += r;
            head.wrapFadeGain = clamp0To1(std::max(head.wrapFadeGain - head.wrapFadeStep, 0.0));
            if (head.wrapFadeGain <= 0.0)
                head.endWrapFade();
        }
        const double h = head.position + r;
        // On a wrap the old read continues from h and the new one starts exactly on the opposite
        // bound, dropping the overshoot: in window 100..300, 299.5 + 1 leaves oldPosition at 300.5
        // and position at 100.
        if ((r >= 0.0 && h >= double(buffer.windowEnd)) || (r < 0.0 && h < double(buffer.windowStart))) {
            head.wrapFading = 1;
            head.oldPosition = h;
            head.wrapFadeGain = 1.0;
            // The step scales with speed: at rate 2 a 480-frame fade takes 240 samples. The small
            // minimum lets the fade finish even at rate 0.
            head.wrapFadeStep = std::max(std::fabs(r), 0.000001) / fadeDen;
            head.position = r >= 0.0 ? double(buffer.windowStart) : double(buffer.windowEnd);
        } else {
            head.position = h;
        }
        notePositionValid = 1;
        // With several heads sounding, the last one handled in list order decides this value.
        lastNotePosition = head.position;
        ++i;
    }
}

uint32_t NoteHeadBank::fillSnapshots(HeadSnapshot* out, uint32_t capacity, double activeRate, double sampleRate,
                                     uint32_t windowStart, uint32_t windowEnd) const
{
    uint32_t written = 0;
    for (uint32_t i = 0; i < count && written < capacity; ++i) {
        const NoteHead& head = heads[list[i]];
        HeadSnapshot s;
        s.kind = kNoteHead;
        s.state = head.displayState();
        s.positionSeconds = sampleRate > 0.0 ? head.position / sampleRate : 0.0;
        if (windowEnd > windowStart) {
            const double x = (head.position - double(windowStart)) / double(windowEnd - windowStart);
            // trunc keeps the sign, so -0.25 needs the added 1 to become 0.75. A head on the end
            // bound shows phase 0.
            double phase = x - std::trunc(x);
            if (phase < 0.0)
                phase += 1.0;
            s.windowPhase = phase;
        }
        s.rate = clampRate(activeRate * head.pitchRatio);
        s.level = head.level;
        s.note = head.note;
        s.releasing = head.releasing() ? 1 : 0;
        out[written++] = s;
    }
    return written;
}

} // namespace yemt
