// The engine's operations on a loop's audio and sound: clearing, loading, importing
// and exporting the buffer, notes, the colour stages, the reverb send and the shared
// reverb's settings, and the grouped parameter update. See the thread model in
// LoopEngine.h.

#include "engine/Clamp.h"
#include "engine/EngineArguments.h"
#include "engine/LoopEngine.h"
#include "engine/export/LoopExportWriters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace yemt {

// Only queues the clear: the samples are zeroed by the audio thread when it applies the operation,
// so the buffer still holds the old audio when this returns. If the queue refuses the operation,
// nothing is counted either.
EngineStatus LoopEngine::clearLoop(VoiceHandle handle)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    VoiceOp op;
    op.kind = VoiceOpKind::ClearBuffer;
    const EngineStatus pushed = pushOp(handle, op);
    // Counted as asked: the loop is silence from its next block on, and a save
    // made before that block must not pass for one made after it.
    if (pushed == EngineStatus::ok)
        voices[handle.slot].countBufferWrite();
    return pushed;
}

// Shared first step of every load. It indexes the voice with no check of its own, so the caller
// must have passed the handle through checkHandle. The three operations are pushed one by one: if
// the queue fills midway, those already queued still run and the caller gets the failing status.
EngineStatus LoopEngine::stopAndLoop(VoiceHandle handle)
{
    Voice& v = voices[handle.slot];
    VoiceOp op;
    op.kind = VoiceOpKind::SetRecord;
    op.flag = 0;
    // The number ties the queued operation to the request reported below, so both sides can tell
    // which record request is the latest.
    op.recordRequest = v.takeRecordRequestNumber();
    EngineStatus r = pushOp(handle, op);
    if (r != EngineStatus::ok)
        return r;
    // Reported only once the operation is in the queue, so a refused push never makes queries show
    // a stop that will not come.
    v.requestRecord(op.recordRequest, false);
    // The same op object is reused. The record number belongs to SetRecord alone and is reset,
    // while flag is still 0 and so means playback off.
    op.recordRequest = 0;
    op.kind = VoiceOpKind::SetPlayback;
    r = pushOp(handle, op);
    if (r != EngineStatus::ok)
        return r;
    v.requestPlayback(false);
    op.kind = VoiceOpKind::SetLooping;
    op.flag = 1;
    return pushOp(handle, op);
}

// Plain load: the samples are copied, and the whole of the new audio becomes both the loop window
// and the content range.
EngineStatus LoopEngine::loadLoopAudio(VoiceHandle handle, const LoopAudio& audio)
{
    return loadAudio(handle, audio, true, nullptr);
}

// Takes one of two paths by loopEndFrame. Zero means there is no layout, and the load covers the
// whole array; any other value goes through importSnapshot with the window and content offsets.
// The adoption itself is passed along too, which is what makes loadAudio swap the arrays in rather
// than copy from them.
EngineStatus LoopEngine::adoptLoopAudio(VoiceHandle handle, const LoopBufferAdoption& adoption)
{
    if (adoption.left == nullptr || adoption.right == nullptr)
        return EngineStatus::null_pointer;
    if (adoption.loopEndFrame == 0) {
        LoopAudio audio;
        audio.left = adoption.left;
        audio.right = adoption.right;
        audio.frames = adoption.frames;
        audio.sourceSampleRate = adoption.sourceSampleRate;
        return loadAudio(handle, audio, true, &adoption);
    }
    LoopSnapshotImport layout;
    layout.left = adoption.left;
    layout.right = adoption.right;
    layout.frames = adoption.frames;
    layout.loopStartFrame = adoption.loopStartFrame;
    layout.loopEndFrame = adoption.loopEndFrame;
    layout.contentStartFrame = adoption.contentStartFrame;
    layout.contentEndFrame = adoption.contentEndFrame;
    return importSnapshot(handle, layout, adoption.sourceSampleRate, &adoption);
}

// Common core of loading and importing. The order is: refuse bad input, swap adopted arrays in,
// queue the stop, copy if not adopting, queue the replacement, then reset rate, window and
// content. Refusals before the swap leave the loop untouched; after it, returning early leaves the
// steps already done in place.
EngineStatus LoopEngine::loadAudio(VoiceHandle handle, const LoopAudio& audio, bool queueWindow,
                                   const LoopBufferAdoption* adoption)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    if (audio.left == nullptr || audio.right == nullptr)
        return EngineStatus::null_pointer;
    // Read before any swap, so its pointers are those of the old arrays. Only the copying path
    // writes through them; the adopting path uses just the length.
    const LoopBufferRecord rec = bufferStore->record(handle.slot);
    // Audio may be shorter than the buffer but not longer: with a buffer of 96000 frames, 48000
    // are accepted and 96001 refused. A zero or negative source rate passes here and is replaced
    // by the engine's rate further down.
    if (audio.frames == 0 || audio.frames > rec.frames || std::isnan(audio.sourceSampleRate)
        || std::isinf(audio.sourceSampleRate))
        return EngineStatus::invalid_argument;
    // Adopted arrays replace the buffer whole: they must be as long as it is.
    if (adoption != nullptr && audio.frames != rec.frames)
        return EngineStatus::invalid_argument;
    Voice& v = voices[handle.slot];
    // The block cycle does not run now (see the thread model). Adopted arrays
    // take the old ones' place (constant time, whatever the length) before any
    // operation is queued, so that only a full queue can fail after them;
    // otherwise the audio goes straight into the loop's buffer, the rest of it
    // zeroed.
    if (adoption != nullptr) {
        // The voice and the buffer store each keep the array pointers, so both must be switched
        // together. Otherwise rendering and exporting would work on different audio.
        v.adoptBuffers(adoption->left, adoption->right);
        bufferStore->attach(handle.slot, adoption->left, adoption->right, rec.frames);
    }
    // Queued ahead of BufferReplaced, since operations are applied in order: the voice is stopped
    // before it learns of the new audio. On the copying path a full queue is met here before any
    // sample is overwritten.
    EngineStatus r = stopAndLoop(handle);
    if (r != EngineStatus::ok)
        return r;
    if (adoption == nullptr) {
        v.countBufferWrite();
        // Frames are copied one to one with no resampling; a different source rate is made up for
        // by the rate multiplier below. As memcpy requires, the caller's arrays must not overlap
        // the loop's buffer.
        std::memcpy(rec.left, audio.left, sizeof(double) * audio.frames);
        std::memcpy(rec.right, audio.right, sizeof(double) * audio.frames);
        std::fill(rec.left + audio.frames, rec.left + rec.frames, 0.0);
        std::fill(rec.right + audio.frames, rec.right + rec.frames, 0.0);
    }
    VoiceOp op;
    op.kind = VoiceOpKind::BufferReplaced;
    op.frames = audio.frames;
    // The ticket is kept for the end of the method, where the position is published under it, so
    // readers can match the published jump with the queued one.
    op.ticket = slots->takeTicket(handle.slot);
    r = pushOp(handle, op);
    if (r != EngineStatus::ok)
        return r;
    // Starts a new window epoch, so that window changes queued before this load count as
    // superseded and are skipped. It has to come before scheduleLoopWindow below, or the load's
    // own window would belong to the old epoch.
    windowEpochs[handle.slot].fetch_add(1);
    // Sets the playback speed that restores the original pitch. Audio made at 44100 Hz in an
    // engine at 48000 Hz gets 44100 / 48000 = 0.91875; a source rate of zero or less falls back to
    // the engine's rate and gives 1.
    const double source = audio.sourceSampleRate > 0.0 ? audio.sourceSampleRate : sampleRate;
    v.setRateMultiplierTarget(source / sampleRate);
    // The store gets the window at once, in frames, while the voice gets it through the command
    // queue, in seconds. Seconds here are buffer frames over the engine's rate, whatever the
    // source rate: 96000 frames at 48000 Hz make 2.0 s. An import passes queueWindow as false and
    // schedules its own window.
    r = bufferStore->setLoopWindow(handle.slot, 0, audio.frames);
    if (r == EngineStatus::ok && queueWindow)
        r = scheduleLoopWindow(handle, 0.0, double(audio.frames) / sampleRate);
    if (r == EngineStatus::ok)
        r = bufferStore->setContentRange(handle.slot, 0, audio.frames);
    if (r != EngineStatus::ok)
        return r;
    // Reached only when every step above succeeded, so a failed load does not report a jump to the
    // start.
    slots->publishControlPosition(handle, 0.0, sampleClock.load(), op.ticket);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::importLoopSnapshot(VoiceHandle handle, const LoopSnapshotImport& in)
{
    if (in.left == nullptr || in.right == nullptr)
        return EngineStatus::null_pointer;
    // The source rate wins when given; sampleRateHz is the fallback. A zero sampleRateHz is
    // refused below even when a source rate is present.
    const uint32_t source = in.sourceSampleRateHz != 0 ? in.sourceSampleRateHz : in.sampleRateHz;
    if (in.frames == 0 || in.sampleRateHz == 0 || source == 0)
        return EngineStatus::invalid_argument;
    return importSnapshot(handle, in, double(source), nullptr);
}

// Shared by the copying import and by adoption with a layout. It brings the offsets to the arrays'
// own frame 0, lets loadAudio install the audio, then replaces the whole-audio window and content
// range with the snapshot's.
EngineStatus LoopEngine::importSnapshot(VoiceHandle handle, const LoopSnapshotImport& in, double sourceSampleRate,
                                        const LoopBufferAdoption* adoption)
{
    // Zero is allowed for the source rate and reaches loadAudio, which reads it as the engine's
    // own rate.
    if (in.frames == 0 || !std::isfinite(sourceSampleRate) || sourceSampleRate < 0.0)
        return EngineStatus::invalid_argument;
    uint64_t loopStart = in.loopStartFrame, loopEnd = in.loopEndFrame;
    uint64_t contentStart = in.contentStartFrame, contentEnd = in.contentEndFrame;
    // Neither range may be empty, and the window must lie within the content. The subtractions
    // below rely on this, since unsigned values would wrap round if an offset were smaller than
    // contentStart.
    if (!(contentStart < contentEnd && loopStart < loopEnd && contentStart <= loopStart && loopEnd <= contentEnd))
        return EngineStatus::invalid_argument;
    // Offsets beyond the arrays mean they count from the start of a longer, original buffer. With
    // 48000 frames, content 10000 to 58000 and window 20000 to 50000, the length 58000 - 10000
    // matches, so the window becomes 10000 to 40000 and the content 0 to 48000.
    if (loopEnd > in.frames || contentEnd > in.frames) {
        // The arrays hold the content only.
        if (contentEnd - contentStart != in.frames)
            return EngineStatus::invalid_argument;
        loopStart -= contentStart;
        loopEnd -= contentStart;
        contentEnd -= contentStart;
        contentStart = 0;
        if (loopEnd > in.frames)
            return EngineStatus::invalid_argument;
    }
    // Everything the load needs is checked before the loop is touched, so a refused
    // snapshot leaves the loop as it was.
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    if (in.frames > bufferStore->record(handle.slot).frames)
        return EngineStatus::invalid_argument;
    LoopAudio audio;
    audio.left = in.left;
    audio.right = in.right;
    audio.frames = in.frames;
    audio.sourceSampleRate = sourceSampleRate;
    // Only the snapshot's own window is queued: a whole-audio window applied first
    // would count the pre-roll as newly exposed frames and clear it.
    EngineStatus r = loadAudio(handle, audio, false, adoption);
    if (r != EngineStatus::ok)
        return r;
    // Overwrites the range of 0 to frames that loadAudio just stored. The window is then scheduled
    // in seconds of engine time, so a start at frame 24000 in a 48000 Hz engine is sent as 0.5 s.
    r = bufferStore->setLoopWindow(handle.slot, uint32_t(loopStart), uint32_t(loopEnd));
    if (r == EngineStatus::ok)
        r = scheduleLoopWindow(handle, double(loopStart) / sampleRate, double(loopEnd) / sampleRate);
    if (r == EngineStatus::ok)
        r = bufferStore->setContentRange(handle.slot, uint32_t(contentStart), uint32_t(contentEnd));
    if (r != EngineStatus::ok)
        return r;
    // The voice reports what it has written after every block; start it from the
    // imported content so the range survives the first block and an export gives
    // back what was imported.
    VoiceOp op;
    op.kind = VoiceOpKind::SetContentRange;
    op.frames = uint32_t(contentStart);
    op.frames2 = uint32_t(contentEnd);
    // A newer ticket than the one loadAudio took. The cut below reuses it, and the position
    // published at the end carries it, so that position replaces the load's report of 0.
    op.ticket = slots->takeTicket(handle.slot);
    r = pushOp(handle, op);
    if (r != EngineStatus::ok)
        return r;
    // Playback starts at the window's start (the load left the heads at frame 0,
    // which the new window would otherwise wrap to some other phase).
    op.kind = VoiceOpKind::CutToFrames;
    op.a = double(loopStart);
    op.b = std::numeric_limits<double>::quiet_NaN();
    r = pushOp(handle, op);
    if (r != EngineStatus::ok)
        return r;
    slots->publishControlPosition(handle, double(loopStart) / sampleRate, sampleClock.load(), op.ticket);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::exportLoop(VoiceHandle handle, const std::string& wavPath, const std::string& jsonPath)
{
    if (!ready.load())
        return EngineStatus::invalid_state;
    if (wavPath.empty() || jsonPath.empty())
        return EngineStatus::invalid_argument;
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    // The store's record supplies the window and content that go into the metadata, which is why
    // loads and imports write their ranges there as well as queueing them for the voice.
    const LoopSnapshot snap = bufferStore->snapshot(handle.slot);
    if (snap.status != EngineStatus::ok)
        return snap.status;
    // Loaded audio keeps its own rate: the WAV is labelled with it, as the metadata is.
    const double loopRate = voices[handle.slot].settings().rateMultiplier.load() * sampleRate;
    // The samples are written as they stand, and only the label changes: a multiplier of 0.91875
    // in a 48000 Hz engine labels the file 44100 Hz.
    const EngineStatus wav = writeStereoFloatWav(wavPath, snap.left, snap.right, loopRate);
    if (wav != EngineStatus::ok)
        return wav;
    // Written only after the WAV succeeded, so the metadata never describes audio that this call
    // failed to write.
    return writeLoopMetadataJson(jsonPath, snap, sampleRate, loopRate);
}

// ---- notes ----

EngineStatus LoopEngine::noteOn(VoiceHandle handle, uint8_t note, uint8_t /*velocity*/)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    // MIDI note numbers end at 127, but the byte can hold up to 255, so the upper half is refused
    // rather than queued.
    if (note > 127)
        return EngineStatus::invalid_argument;
    VoiceOp op;
    op.kind = VoiceOpKind::NoteOn;
    op.note = note;
    return pushOp(handle, op);
}

EngineStatus LoopEngine::noteOff(VoiceHandle handle, uint8_t note)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    if (note > 127)
        return EngineStatus::invalid_argument;
    // Goes through the same queue as NoteOn, so an on and off sent in that order by one thread are
    // applied in that order, even within one block.
    VoiceOp op;
    op.kind = VoiceOpKind::NoteOff;
    op.note = note;
    return pushOp(handle, op);
}

// ---- colour stages and sends ----

EngineStatus LoopEngine::setPostHighpassHz(VoiceHandle h, double hz)
{
    // This and the colour setters below share one pattern: the handle's status is worked out first
    // and passed in, and the store into the voice sits in a lambda. The lambda indexes voices by
    // slot, so it may run only for a valid handle.
    return applyIfFinite(checkHandle(h), hz, [&] { voices[h.slot].postFilterStage().setHighpassHz(hz); });
}
EngineStatus LoopEngine::setPostHighpassQ(VoiceHandle h, double q)
{
    return applyIfFinite(checkHandle(h), q, [&] { voices[h.slot].postFilterStage().setHighpassQ(q); });
}
EngineStatus LoopEngine::setPostLowpassHz(VoiceHandle h, double hz)
{
    return applyIfFinite(checkHandle(h), hz, [&] { voices[h.slot].postFilterStage().setLowpassHz(hz); });
}
EngineStatus LoopEngine::setPostLowpassQ(VoiceHandle h, double q)
{
    return applyIfFinite(checkHandle(h), q, [&] { voices[h.slot].postFilterStage().setLowpassQ(q); });
}
EngineStatus LoopEngine::setTapeBassBoostDb(VoiceHandle h, double db)
{
    return applyIfFinite(checkHandle(h), db, [&] { voices[h.slot].tapeStage().setBassBoostDb(db); });
}
EngineStatus LoopEngine::setTapeBassFrequencyHz(VoiceHandle h, double hz)
{
    return applyIfFinite(checkHandle(h), hz, [&] { voices[h.slot].tapeStage().setBassFrequency(hz); });
}
EngineStatus LoopEngine::setTapeBassQ(VoiceHandle h, double q)
{
    return applyIfFinite(checkHandle(h), q, [&] { voices[h.slot].tapeStage().setBassQ(q); });
}
EngineStatus LoopEngine::setTapeBias(VoiceHandle h, double bias)
{
    return applyIfFinite(checkHandle(h), bias, [&] { voices[h.slot].tapeStage().setBias(bias); });
}
EngineStatus LoopEngine::setTapePregain(VoiceHandle h, double drive)
{
    return applyIfFinite(checkHandle(h), drive, [&] { voices[h.slot].tapeStage().setPregain(drive); });
}

EngineStatus LoopEngine::setReverbSend(VoiceHandle h, double level)
{
    const EngineStatus st = checkHandle(h);
    if (st != EngineStatus::ok)
        return st;
    if (!std::isfinite(level))
        return EngineStatus::invalid_argument;
    // Finite levels outside the range are clamped, not refused: 1.5 is stored as 1 and -0.2 as 0.
    // The level is kept by the shared reverb bus per slot, not by the voice.
    return reverbBus.setVoiceSendLevel(h.slot, clamp0To1(level));
}

EngineStatus LoopEngine::applyParameterUpdate(VoiceHandle h, const VoiceParameterUpdate& u)
{
    // Nothing in it is applied unless every present value is usable.
    const double values[] = {u.hasLiveInputGainLeft ? u.liveInputGainLeft : 0.0,
                             u.hasLiveInputGainRight ? u.liveInputGainRight : 0.0,
                             u.hasWriteGain ? u.writeGain : 0.0,
                             u.hasKeepGain ? u.keepGain : 0.0,
                             u.hasPan ? u.pan : 0.0,
                             u.hasPan ? u.panRampSeconds : 0.0,
                             u.hasVolumeDb ? u.volumeRampSeconds : 0.0,
                             u.hasNote ? u.note.attackSeconds : 0.0,
                             u.hasNote ? u.note.decaySeconds : 0.0,
                             u.hasNote ? u.note.sustainLevel : 0.0,
                             u.hasNote ? u.note.releaseSeconds : 0.0,
                             u.hasNote ? u.note.startSpreadPercent : 0.0,
                             u.hasNote ? u.note.resetEverySeconds : 0.0,
                             u.hasNote ? u.note.resetToPercent : 0.0};
    const bool anything = u.hasLiveInputGainLeft || u.hasLiveInputGainRight || u.hasWriteGain || u.hasKeepGain
                          || u.hasKeepFilterCutoffHz || u.hasPan || u.hasVolumeDb || u.hasNote || u.hasTapeStopMode;
    // An empty update is a success before the handle is looked at, so it returns ok even for a
    // loop that no longer exists.
    if (!anything)
        return EngineStatus::ok;
    const EngineStatus st = checkHandle(h);
    if (st != EngineStatus::ok)
        return st;
    for (double v : values)
        if (!std::isfinite(v))
            return EngineStatus::invalid_argument;
    // The cutoff refuses only NaN. The volume also refuses plus infinity but accepts minus
    // infinity, which dB settings use for silence.
    if ((u.hasKeepFilterCutoffHz && std::isnan(u.keepFilterCutoffHz))
        || (u.hasVolumeDb && (std::isnan(u.volumeDb) || u.volumeDb == std::numeric_limits<double>::infinity())))
        return EngineStatus::invalid_argument;
    Voice& v = voices[h.slot];
    if (u.hasLiveInputGainLeft || u.hasLiveInputGainRight) {
        // Routing sets both sides together, so a side missing from the update is filled with its
        // current gain. This step comes first because it is the only one here whose status can
        // stop the update, and at this point nothing has been applied.
        const GainPairResult current = routing->liveInputGain(h.slot);
        const EngineStatus r =
            routing->setLiveInputGain(h.slot, u.hasLiveInputGainLeft ? u.liveInputGainLeft : current.left,
                                      u.hasLiveInputGainRight ? u.liveInputGainRight : current.right);
        if (r != EngineStatus::ok)
            return r;
    }
    if (u.hasWriteGain)
        v.setWriteGain(u.writeGain);
    if (u.hasKeepGain)
        v.setKeepGain(u.keepGain);
    if (u.hasKeepFilterCutoffHz)
        v.setKeepFilterCutoff(u.keepFilterCutoffHz);
    if (u.hasPan) {
        // Ramp times out of range are clamped: -1 becomes 0, and anything above kMaxRampSeconds
        // becomes that limit. The time is set before the target it applies to.
        v.setPanRampSeconds(std::min(std::max(u.panRampSeconds, 0.0), kMaxRampSeconds));
        v.setPan(u.pan);
    }
    if (u.hasVolumeDb) {
        v.setVolumeRampSeconds(std::min(std::max(u.volumeRampSeconds, 0.0), kMaxRampSeconds));
        v.setVolumeGain(dbToGain(u.volumeDb));
    }
    if (u.hasNote) {
        v.setNoteParams(u.note);
    }
    if (u.hasTapeStopMode)
        v.setTapeStopMode(tapeStopModeFromByte(u.tapeStopMode));
    return EngineStatus::ok;
}

// ---- the shared reverb ----

EngineStatus LoopEngine::reverbParameter(ReverbParameter parameter, double value)
{
    // There is no loop handle to check for the shared reverb, so readiness is tested directly, as
    // prepare() must have run.
    if (!ready.load())
        return EngineStatus::invalid_state;
    if (!std::isfinite(value))
        return EngineStatus::invalid_argument;
    return reverbBus.setParameter(parameter, value);
}

EngineStatus LoopEngine::reverbSlew(ReverbParameter parameter, double seconds)
{
    if (!ready.load())
        return EngineStatus::invalid_state;
    if (!std::isfinite(seconds))
        return EngineStatus::invalid_argument;
    // Only the upper limit is applied here; the bus's own status is handed back to the caller.
    return reverbBus.setParameterSlewSeconds(parameter, std::min(seconds, kMaxRampSeconds));
}

ScalarResult LoopEngine::reverbTarget(ReverbParameter parameter) const
{
    // Gives the requested value, not where the glide towards it stands at the moment.
    return ready.load() ? ScalarResult{EngineStatus::ok, reverbBus.requestedValue(parameter)}
                        : ScalarResult{EngineStatus::invalid_state, 0.0};
}

EngineStatus LoopEngine::setReverbPredelayMs(double v)
{
    // The setters from here on only pair a parameter with its value, in the unit the method name
    // gives; the checks are all in reverbParameter.
    return reverbParameter(ReverbParameter::Predelay, v);
}
EngineStatus LoopEngine::setReverbInputAmountPercent(double v)
{
    return reverbParameter(ReverbParameter::InputAmount, v);
}
EngineStatus LoopEngine::setReverbInputLowpassHz(double v)
{
    return reverbParameter(ReverbParameter::InputLowpass, v);
}
EngineStatus LoopEngine::setReverbInputHighpassHz(double v)
{
    return reverbParameter(ReverbParameter::InputHighpass, v);
}
EngineStatus LoopEngine::setReverbDampingHz(double v)
{
    return reverbParameter(ReverbParameter::Damping, v);
}
EngineStatus LoopEngine::setReverbModFrequencyHz(double v)
{
    return reverbParameter(ReverbParameter::ModFrequency, v);
}
EngineStatus LoopEngine::setReverbModDepthMs(double v)
{
    return reverbParameter(ReverbParameter::ModDepth, v);
}
EngineStatus LoopEngine::setReverbShimmerPercent(double v)
{
    return reverbParameter(ReverbParameter::Shimmer, v);
}
EngineStatus LoopEngine::setReverbPredelayRampSeconds(double s)
{
    // The ramp setters go through reverbSlew and change how long a parameter takes to glide,
    // leaving its target alone.
    return reverbSlew(ReverbParameter::Predelay, s);
}
EngineStatus LoopEngine::setReverbInputAmountRampSeconds(double s)
{
    return reverbSlew(ReverbParameter::InputAmount, s);
}
EngineStatus LoopEngine::setReverbInputLowpassRampSeconds(double s)
{
    return reverbSlew(ReverbParameter::InputLowpass, s);
}
EngineStatus LoopEngine::setReverbInputHighpassRampSeconds(double s)
{
    return reverbSlew(ReverbParameter::InputHighpass, s);
}
EngineStatus LoopEngine::setReverbDampingRampSeconds(double s)
{
    return reverbSlew(ReverbParameter::Damping, s);
}
EngineStatus LoopEngine::setReverbModFrequencyRampSeconds(double s)
{
    return reverbSlew(ReverbParameter::ModFrequency, s);
}
EngineStatus LoopEngine::setReverbModDepthRampSeconds(double s)
{
    return reverbSlew(ReverbParameter::ModDepth, s);
}
EngineStatus LoopEngine::setReverbShimmerRampSeconds(double s)
{
    return reverbSlew(ReverbParameter::Shimmer, s);
}

} // namespace yemt
