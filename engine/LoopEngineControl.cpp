// The engine's control operations: transport, jumps, windows, loop parameters and
// queries. Any thread; see the thread model in LoopEngine.h.

#include "engine/Clamp.h"
#include "engine/EngineArguments.h"
#include "engine/LoopEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace yemt {

namespace {
// Goes into op.b of both jump operations, whose target travels in op.a alone.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Largest time any operation accepts, in frames (the buffers are 32-bit indexed).
constexpr double kMaxFrames = 4294967295.0;
} // namespace

// Stamps the handle's slot and generation onto a copy of the op, so callers fill in just the kind
// and its payload. The status says whether the op was queued, not whether it has taken effect;
// callers hold back their own bookkeeping until it is ok.
EngineStatus LoopEngine::pushOp(VoiceHandle handle, VoiceOp op)
{
    op.slot = handle.slot;
    op.generation = handle.generation;
    return ops->push(op) ? EngineStatus::ok : EngineStatus::queue_overflow;
}

// ---- transport ----

EngineStatus LoopEngine::setPlaybackEnabled(VoiceHandle handle, bool on)
{
    // The handle is checked before its slot is used to index voices; the other operations here
    // keep the same order.
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    VoiceOp op;
    op.kind = VoiceOpKind::SetPlayback;
    op.flag = on ? 1 : 0;
    // The op is queued first and the voice's own request follows on success. The other way round,
    // a full queue would leave the voice with a request that has no op behind it.
    const EngineStatus pushed = pushOp(handle, op);
    if (pushed == EngineStatus::ok)
        voices[handle.slot].requestPlayback(on);
    return pushed;
}

// Turns one action into one or two queued ops. The second is tried once the first is accepted; if
// it then fails, its status is returned and the first op stays queued.
EngineStatus LoopEngine::applyTransport(VoiceHandle handle, uint8_t action)
{
    // The switch has no default, so a byte that matches no case would drop through to the ok that
    // s starts with. A new action needs this bound raised as well as a case of its own.
    if (action > 5)
        return EngineStatus::invalid_argument;
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    Voice& v = voices[handle.slot];
    // Both flags are read once, before anything is pushed, so the choice below rests on the state
    // at entry and not on requests made halfway through.
    const bool playing = v.isPlaybackEnabled();
    const bool recording = v.isRecordEnabled();
    auto play = [&](bool on) {
        VoiceOp op;
        op.kind = VoiceOpKind::SetPlayback;
        op.flag = on ? 1 : 0;
        const EngineStatus s = pushOp(handle, op);
        if (s == EngineStatus::ok)
            v.requestPlayback(on);
        return s;
    };
    // The request number is taken before the push because the op must carry it, and the same
    // number then goes to requestRecord. A failed push uses up its number without making the
    // request.
    auto record = [&](bool on) {
        VoiceOp op;
        op.kind = VoiceOpKind::SetRecord;
        op.flag = on ? 1 : 0;
        op.recordRequest = v.takeRecordRequestNumber();
        const EngineStatus s = pushOp(handle, op);
        if (s == EngineStatus::ok)
            v.requestRecord(op.recordRequest, on);
        return s;
    };
    EngineStatus s = EngineStatus::ok;
    switch (TransportAction(action)) {
    case TransportAction::TogglePlay:
        // While a take is running, this ends the take and leaves playback going; a second toggle
        // then stops playback. From idle it starts playback.
        if (!playing)
            s = play(true);
        else if (recording)
            s = record(false);
        else
            s = play(false);
        break;
    case TransportAction::ToggleRecord:
        // Ending a take also asks for playback, so the voice goes on playing. Starting from idle
        // asks for playback first and for recording after it; a voice that is already playing
        // needs just the record op.
        if (recording) {
            s = record(false);
            if (s == EngineStatus::ok)
                s = play(true);
        } else if (playing) {
            s = record(true);
        } else {
            s = play(true);
            if (s == EngineStatus::ok)
                s = record(true);
        }
        break;
    case TransportAction::Play: s = play(true); break;
    // Queues a playback-off op and no record op, through the public method, which checks the
    // handle a second time.
    case TransportAction::Stop: s = setPlaybackEnabled(handle, false); break;
    case TransportAction::PlayAndRecord:
        s = play(true);
        if (s == EngineStatus::ok)
            s = record(true);
        break;
    case TransportAction::StopRecording: s = record(false); break;
    }
    return s;
}

// The typed overload goes through the byte version, so a value cast into the enum from outside its
// range is refused too.
EngineStatus LoopEngine::applyTransport(VoiceHandle handle, TransportAction action)
{
    return applyTransport(handle, uint8_t(action));
}

// ---- jumps ----

EngineStatus LoopEngine::seekToSeconds(VoiceHandle handle, double seconds)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    // The limit applies to the absolute value, so negative times pass, unlike in the window
    // operations. At 48000 Hz it lies near 89478 seconds either way. A finite time whose product
    // overflows to infinity fails the comparison as well.
    if (!std::isfinite(seconds) || std::fabs(seconds * sampleRate) > kMaxFrames)
        return EngineStatus::invalid_argument;
    VoiceOp op;
    op.kind = VoiceOpKind::SeekSeconds;
    op.a = seconds;
    op.b = kNaN;
    // One ticket goes both into the op and with the position published below, which ties the two
    // together. It has to be taken before the push, since the op is copied there.
    op.ticket = slots->takeTicket(handle.slot);
    const EngineStatus pushed = pushOp(handle, op);
    // The position is published once the op is queued, so a full queue leaves the previously
    // published one in place.
    if (pushed == EngineStatus::ok)
        slots->publishControlPosition(handle, seconds, sampleClock.load(), op.ticket);
    return pushed;
}

EngineStatus LoopEngine::seekToWindowFraction(VoiceHandle handle, double fraction)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    // Fractions outside 0 to 1 are refused here, whereas seekToContentFraction clamps them.
    if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0)
        return EngineStatus::invalid_argument;
    const LoopWindowResult w = loopWindowSeconds(handle);
    if (w.status != EngineStatus::ok)
        return w.status;
    // Written as a negated comparison so that a NaN bound is refused along with an empty or
    // reversed window.
    if (!(w.end > w.start))
        return EngineStatus::invalid_state;
    // This op carries frames, where seekToSeconds sends seconds. For a window from 2 to 6 seconds
    // at 48000 Hz, a fraction of 0.25 gives 3 seconds, so 144000 frames. The published position is
    // turned back into seconds.
    const double target = (w.start + fraction * (w.end - w.start)) * sampleRate;
    VoiceOp op;
    op.kind = VoiceOpKind::CutToFrames;
    op.a = target;
    op.b = kNaN;
    op.ticket = slots->takeTicket(handle.slot);
    const EngineStatus pushed = pushOp(handle, op);
    if (pushed == EngineStatus::ok)
        slots->publishControlPosition(handle, target / sampleRate, sampleClock.load(), op.ticket);
    return pushed;
}

// ---- windows ----

EngineStatus LoopEngine::scheduleLoopWindow(VoiceHandle handle, double startSeconds, double endSeconds)
{
    // Read on entry, so the command is stamped with the time of the call and not with the time its
    // checks were done.
    const uint64_t clock = sampleClock.load();
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    // A start of 0 is accepted, but equal bounds are not. The end is checked against the frame
    // limit; the start needs no such check because it lies below the end.
    if (!(sampleRate > 0.0) || !std::isfinite(startSeconds) || !std::isfinite(endSeconds) || startSeconds < 0.0
        || startSeconds >= endSeconds || endSeconds * sampleRate > kMaxFrames)
        return EngineStatus::invalid_argument;
    EngineCommand c;
    c.kind = uint8_t(EngineCommandKind::SetLoopWindow);
    c.slot = handle.slot;
    c.generation = handle.generation;
    // The epoch is read at call time, so the command carries the one it was made under, next to
    // the slot's generation.
    c.windowEpoch = windowEpochs[handle.slot].load();
    c.sampleTime = clock;
    c.windowStartSeconds = startSeconds;
    c.windowEndSeconds = endSeconds;
    // Window changes travel through the command queue, not through pushOp. An ok means the command
    // was accepted; loopWindowSeconds reads the buffer store and may still give the old window
    // right afterwards.
    return queues->pushCommand(c) ? EngineStatus::ok : EngineStatus::queue_overflow;
}

// Stops, sets the window, then seeks to its start. Arguments are checked before the stop, so a bad
// window does not interrupt the voice. If a later step fails, its status is returned and the
// earlier steps are not undone.
EngineStatus LoopEngine::stopAndSetLoopWindow(VoiceHandle handle, double startSeconds, double lengthSeconds)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    if (!(sampleRate > 0.0) || !std::isfinite(startSeconds) || !std::isfinite(lengthSeconds) || startSeconds < 0.0
        || !(lengthSeconds > 0.0))
        return EngineStatus::invalid_argument;
    // Start and length are rounded to whole frames separately. At 48000 Hz a length of 0.000001
    // seconds is 0.048 frames, which rounds to 0 and is refused below even though it was positive.
    const double s = std::nearbyint(startSeconds * sampleRate);
    const double l = std::nearbyint(lengthSeconds * sampleRate);
    if (!(l > 0.0) || s + l > double(bufferStore->record(handle.slot).frames) || s + l > kMaxFrames)
        return EngineStatus::invalid_argument;
    EngineStatus r = stopAndLoop(handle);
    if (r != EngineStatus::ok)
        return r;
    // The rounded frames are converted back to seconds, and the seek uses the same start, so the
    // window and the jump agree on the frame.
    r = scheduleLoopWindow(handle, s / sampleRate, (s + l) / sampleRate);
    if (r != EngineStatus::ok)
        return r;
    return seekToSeconds(handle, s / sampleRate);
}

LoopWindowResult LoopEngine::loopWindowSeconds(VoiceHandle handle) const
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return LoopWindowResult{st, 0.0, 0.0};
    const WindowFramesResult w = bufferStore->loopWindowFrames(handle.slot);
    if (w.status != EngineStatus::ok)
        return LoopWindowResult{w.status, 0.0, 0.0};
    return LoopWindowResult{EngineStatus::ok, double(w.start) / sampleRate, double(w.end) / sampleRate};
}

ScalarResult LoopEngine::loopLengthSeconds(VoiceHandle handle) const
{
    const LoopWindowResult w = loopWindowSeconds(handle);
    if (w.status != EngineStatus::ok)
        return ScalarResult{w.status, 0.0};
    // An empty window is not an error here: equal bounds give ok with length 0, and callers that
    // divide by it must check.
    return ScalarResult{EngineStatus::ok, w.end - w.start};
}

// Gives the range that content fractions are measured against: the recorded content if there is
// any, else the loop window. The window is read first, so a failure there fails the query even
// when content exists.
LoopEngine::ContentRange LoopEngine::contentOrWindowSeconds(VoiceHandle handle) const
{
    const LoopWindowResult w = loopWindowSeconds(handle);
    if (w.status != EngineStatus::ok)
        return ContentRange{w.status, 0.0, 0.0};
    // Only the part before the notes is read into it: kept for the thread
    // rather than made afresh, which builds its 128 notes at every query.
    thread_local VoiceView view;
    voices[handle.slot].viewWithoutNotes(view);
    // Content with equal or reversed bounds counts as none, which keeps an empty range from hiding
    // a usable window.
    if (view.hasContent && view.contentStart < view.contentEnd)
        return ContentRange{EngineStatus::ok, double(view.contentStart) / sampleRate,
                            double(view.contentEnd) / sampleRate};
    return ContentRange{EngineStatus::ok, w.start, w.end};
}

EngineStatus LoopEngine::setLoopLengthSeconds(VoiceHandle handle, double seconds)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    if (!(sampleRate > 0.0) || !std::isfinite(seconds) || !(seconds > 0.0) || seconds * sampleRate > kMaxFrames)
        return EngineStatus::invalid_argument;
    // Keeps the loop's start and moves its end. With a start at frame 24000, 1.5 seconds at 48000
    // Hz is 72000 frames and the end becomes 96000; a buffer of 90000 frames would refuse it, not
    // shorten it.
    const LoopBufferRecord r = bufferStore->record(handle.slot);
    const double start = r.loopStart;
    const double length = std::nearbyint(seconds * sampleRate);
    if (!(length > 0.0) || start + length > double(r.frames) || start + length > kMaxFrames)
        return EngineStatus::invalid_argument;
    return scheduleLoopWindow(handle, start / sampleRate, (start + length) / sampleRate);
}

EngineStatus LoopEngine::setLoopStartSeconds(VoiceHandle handle, double seconds)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    if (!(sampleRate > 0.0) || !std::isfinite(seconds) || !(seconds >= 0.0))
        return EngineStatus::invalid_argument;
    const LoopBufferRecord r = bufferStore->record(handle.slot);
    // The bounds are converted before the subtraction, so an end below the start gives a negative
    // length, which the next check refuses, and not a wrapped unsigned one.
    const double length = double(r.loopEnd) - double(r.loopStart);
    if (!(length > 0.0) || length > double(r.frames))
        return EngineStatus::invalid_state;
    // Keeps the length and pulls a start that is too late back to the last one that fits. In a
    // buffer of 480000 frames with a loop of 96000, 9 seconds at 48000 Hz is 432000 and becomes
    // 384000. The inner limit also makes an overflowing product finite, and the length check above
    // keeps the result from going below 0.
    const double start =
        std::min(std::nearbyint(std::min(seconds * sampleRate, kMaxFrames)), double(r.frames) - length);
    return scheduleLoopWindow(handle, start / sampleRate, (start + length) / sampleRate);
}

EngineStatus LoopEngine::setLoopWindowInContent(VoiceHandle handle, double a, double b)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    if (!(sampleRate > 0.0) || !std::isfinite(a) || !std::isfinite(b))
        return EngineStatus::invalid_argument;
    // Clamping comes before the order check, so a pair lying wholly outside the content, such as
    // 1.2 and 1.5, collapses to 1 and 1 and is refused.
    a = clamp0To1(a);
    b = clamp0To1(b);
    if (a >= b)
        return EngineStatus::invalid_argument;
    const ContentRange range = contentOrWindowSeconds(handle);
    if (range.status != EngineStatus::ok)
        return range.status;
    const double length = range.end - range.start;
    if (!(length > 0.0))
        return EngineStatus::invalid_state;
    // For content from 2 to 10 seconds, fractions 0.25 and 0.5 give a window from 4 to 6 seconds.
    return scheduleLoopWindow(handle, range.start + a * length, range.start + b * length);
}

// The inverse of setLoopWindowInContent. Failures come back with the range 0 to 1, not 0 to 0, so
// callers must look at the status to tell them from a window that covers the whole content.
LoopWindowResult LoopEngine::loopWindowInContent(VoiceHandle handle) const
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return LoopWindowResult{st, 0.0, 1.0};
    const LoopWindowResult w = loopWindowSeconds(handle);
    const ContentRange range = contentOrWindowSeconds(handle);
    if (w.status != EngineStatus::ok || range.status != EngineStatus::ok)
        return LoopWindowResult{w.status != EngineStatus::ok ? w.status : range.status, 0.0, 1.0};
    const double length = range.end - range.start;
    if (!(length > 0.0))
        return LoopWindowResult{EngineStatus::invalid_state, 0.0, 1.0};
    // Not clamped, since the window may reach beyond the content: with content from 2 to 10
    // seconds, a window from 0 to 4 gives -0.25 and 0.25.
    return LoopWindowResult{EngineStatus::ok, (w.start - range.start) / length, (w.end - range.start) / length};
}

EngineStatus LoopEngine::seekToContentFraction(VoiceHandle handle, double fraction)
{
    // Checked ahead of the handle, so a non-finite fraction gives invalid_argument even with a bad
    // handle.
    if (!std::isfinite(fraction))
        return EngineStatus::invalid_argument;
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    const ContentRange range = contentOrWindowSeconds(handle);
    if (range.status != EngineStatus::ok)
        return range.status;
    const double length = range.end - range.start;
    if (!(length > 0.0))
        return EngineStatus::invalid_state;
    // A fraction of 1.3 lands on the end of the content. Going through seekToSeconds brings in its
    // frame limit, ticket and published position.
    return seekToSeconds(handle, range.start + clamp0To1(fraction) * length);
}

// ---- recording ----

EngineStatus LoopEngine::setKeepGain(VoiceHandle h, double g)
{
    // The voice is looked up inside the callback, so the slot is not used to index voices while
    // the arguments, the handle check among them, are still being evaluated.
    return applyIfFinite(checkHandle(h), g, [&] { voices[h.slot].setKeepGain(g); });
}
EngineStatus LoopEngine::setKeepGainRampSeconds(VoiceHandle h, double s)
{
    // Just the upper end of the ramp time is limited here; setVolumeDb and setPan also raise
    // negative times to 0.
    return applyIfFinite(checkHandle(h), s,
                         [&] { voices[h.slot].setKeepGainRampSeconds(std::min(s, kMaxRampSeconds)); });
}
EngineStatus LoopEngine::setWriteGain(VoiceHandle h, double g)
{
    return applyIfFinite(checkHandle(h), g, [&] { voices[h.slot].setWriteGain(g); });
}
EngineStatus LoopEngine::setWriteGainRampSeconds(VoiceHandle h, double s)
{
    return applyIfFinite(checkHandle(h), s,
                         [&] { voices[h.slot].setWriteGainRampSeconds(std::min(s, kMaxRampSeconds)); });
}
EngineStatus LoopEngine::setKeepFilterCutoff(VoiceHandle h, double hz)
{
    // Not positive or infinite means "off"; only a NaN is refused.
    const EngineStatus st = checkHandle(h);
    if (st != EngineStatus::ok)
        return st;
    // Infinity has a meaning for this setting, which is why it does not go through applyIfFinite
    // like its neighbours.
    if (std::isnan(hz))
        return EngineStatus::invalid_argument;
    voices[h.slot].setKeepFilterCutoff(hz);
    return EngineStatus::ok;
}
EngineStatus LoopEngine::setRecordTailSeconds(VoiceHandle h, double s)
{
    return applyIfFinite(checkHandle(h), s, [&] { voices[h.slot].setRecordTailSeconds(s); });
}
EngineStatus LoopEngine::setRecordContinuous(VoiceHandle h, bool on)
{
    const EngineStatus st = checkHandle(h);
    if (st == EngineStatus::ok)
        voices[h.slot].setRecordContinuous(on);
    return st;
}
EngineStatus LoopEngine::setRecordOnceFrames(VoiceHandle h, uint64_t frames)
{
    const EngineStatus st = checkHandle(h);
    if (st != EngineStatus::ok)
        return st;
    // The voice's own status is passed on, so it can still refuse the frame count after the handle
    // has passed.
    return voices[h.slot].setRecordOnceFrames(frames);
}

// ---- routing ----

EngineStatus LoopEngine::setLiveInputGain(VoiceHandle h, double left, double right)
{
    const EngineStatus st = checkHandle(h);
    if (st != EngineStatus::ok)
        return st;
    if (!std::isfinite(left) || !std::isfinite(right))
        return EngineStatus::invalid_argument;
    return routing->setLiveInputGain(h.slot, left, right);
}

EngineStatus LoopEngine::setRouteGain(VoiceHandle source, VoiceHandle destination, double left, double right)
{
    // The destination is checked first, so when both handles are bad its status is the one
    // returned.
    EngineStatus st = checkHandle(destination);
    if (st != EngineStatus::ok)
        return st;
    st = checkHandle(source);
    if (st != EngineStatus::ok)
        return st;
    if (!std::isfinite(left) || !std::isfinite(right))
        return EngineStatus::invalid_argument;
    // The routing call takes the destination slot before the source slot, the reverse of this
    // method's own parameters. Both are slots, so a swap would be easy to miss.
    return routing->setRouteGain(destination.slot, source.slot, left, right);
}

// ---- loop parameters ----

EngineStatus LoopEngine::setRate(VoiceHandle handle, double rate)
{
    return applyIfFinite(checkHandle(handle), rate, [&] { voices[handle.slot].setRate(rate); });
}

EngineStatus LoopEngine::setVolumeGain(VoiceHandle handle, double gain)
{
    return applyIfFinite(checkHandle(handle), gain, [&] { voices[handle.slot].setVolumeGain(gain); });
}

EngineStatus LoopEngine::setVolumeDb(VoiceHandle handle, double db, double rampSeconds)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    // Minus infinity is let through because it is the decibel value of silence; plus infinity and
    // NaN are refused.
    if (std::isnan(db) || db == std::numeric_limits<double>::infinity() || !std::isfinite(rampSeconds))
        return EngineStatus::invalid_argument;
    Voice& v = voices[handle.slot];
    // The ramp time is set before the gain, so it is already in place when the new target arrives.
    // Negative times become 0 and long ones stop at kMaxRampSeconds.
    v.setVolumeRampSeconds(std::min(std::max(rampSeconds, 0.0), kMaxRampSeconds));
    v.setVolumeGain(dbToGain(db));
    return EngineStatus::ok;
}

EngineStatus LoopEngine::setPan(VoiceHandle handle, double pan, double rampSeconds)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    if (!std::isfinite(pan) || !std::isfinite(rampSeconds))
        return EngineStatus::invalid_argument;
    Voice& v = voices[handle.slot];
    // Ramp before target, as in setVolumeDb. The pan value itself is checked for being finite but
    // not limited to a range here.
    v.setPanRampSeconds(std::min(std::max(rampSeconds, 0.0), kMaxRampSeconds));
    v.setPan(pan);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::setFadeSeconds(VoiceHandle handle, double seconds)
{
    return applyIfFinite(checkHandle(handle), seconds, [&] { voices[handle.slot].setFadeSeconds(seconds); });
}

// ---- queries ----

LoopBufferState LoopEngine::loopBufferState(VoiceHandle handle) const
{
    LoopBufferState s;
    s.status = checkHandle(handle);
    if (s.status != EngineStatus::ok)
        return s;
    const Voice& v = voices[handle.slot];
    s.identity = v.bufferIdentity();
    s.writes = v.bufferWriteCount();
    const LoopBufferRecord record = bufferStore->record(handle.slot);
    // Only the part before the notes is read into it: kept for the thread
    // rather than made afresh, which builds its 128 notes at every query.
    thread_local VoiceView view;
    v.viewWithoutNotes(view);
    // As a copy reports it: the content once a take has ended, the window until then.
    const bool content = view.hasContent && view.contentStart < view.contentEnd;
    s.frames = record.frames;
    s.loopStart = record.loopStart;
    s.loopEnd = record.loopEnd;
    // Both bounds switch on the same flag, so the pair comes wholly from the content or wholly
    // from the window. These values stay in frames, unlike the seconds in loopState.
    s.contentStart = content ? view.contentStart : record.loopStart;
    s.contentEnd = content ? view.contentEnd : record.loopEnd;
    return s;
}

// Gathers position, window and voice settings by separate reads. An early return sets the status
// and leaves the other fields at their defaults; on success the status keeps the default that
// LoopState gives it.
LoopState LoopEngine::loopState(VoiceHandle handle) const
{
    LoopState s;
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok) {
        s.status = st;
        return s;
    }
    const Voice& v = voices[handle.slot];
    // Only the part before the notes is read into it: kept for the thread
    // rather than made afresh, which builds its 128 notes at every query.
    thread_local VoiceView view;
    v.viewWithoutNotes(view);
    const PositionResult pos = slots->readPosition(handle);
    if (pos.status != EngineStatus::ok) {
        s.status = pos.status;
        return s;
    }
    const LoopWindowResult w = loopWindowSeconds(handle);
    if (w.status != EngineStatus::ok) {
        s.status = w.status;
        return s;
    }
    s.positionSeconds = pos.positionSeconds;
    s.windowLengthSeconds = w.end - w.start;
    s.bufferSeconds = double(view.bufferFrames) / sampleRate;
    // An empty window leaves windowPhase at its default and avoids a division by zero.
    if (s.windowLengthSeconds > 0.0) {
        double ph = (s.positionSeconds - w.start) / s.windowLengthSeconds;
        // Wraps the phase into the loop. For a window from 2 to 6 seconds, position 7 gives 1.25
        // and becomes 0.25, while position 1 gives -0.25 and becomes 0.75.
        ph -= std::floor(ph);
        if (ph < 0.0)
            ph += 1.0;
        s.windowPhase = ph;
    }
    if (view.hasContent && view.contentStart < view.contentEnd) {
        s.contentStartSeconds = double(view.contentStart) / sampleRate;
        s.contentEndSeconds = double(view.contentEnd) / sampleRate;
    } else {
        s.contentStartSeconds = w.start;
        s.contentEndSeconds = w.end;
    }
    const double contentLength = s.contentEndSeconds - s.contentStartSeconds;
    // Unlike windowPhase this is not wrapped, so a position outside the content shows as such: at
    // 12 seconds, content from 2 to 10 gives 1.25.
    s.contentPhase = contentLength > 0.0 ? (s.positionSeconds - s.contentStartSeconds) / contentLength : 0.0;
    s.playing = v.isPlaybackEnabled() ? 1 : 0;
    s.recording = v.isRecordEnabled() ? 1 : 0;
    s.rateMultiplier = view.rateMultiplier;
    s.rate = view.activeRate;
    s.setRate = v.baseRateSetting();
    s.pan = view.pan;
    s.targetPan = v.targetPan();
    // A gain of 0 has no finite logarithm, so -160 stands in for it. It is not a lower limit for
    // positive gains: 0.5 gives about -6.02 dB and 0.000000001 gives -180.
    s.volumeDb = view.volumeGain > 0.0 ? 20.0 * std::log10(view.volumeGain) : -160.0;
    const double tv = v.targetVolumeGain();
    s.targetVolumeDb = tv > 0.0 ? 20.0 * std::log10(tv) : -160.0;
    return s;
}

HeadSnapshotList LoopEngine::headSnapshots(VoiceHandle handle) const
{
    HeadSnapshotList list;
    list.status = checkHandle(handle);
    if (list.status != EngineStatus::ok)
        return list;
    // Read up to its note count (the notes beyond are never looked at): kept
    // for the thread rather than made afresh, which builds all 128 notes.
    thread_local VoiceView view;
    // The full view is needed here because the notes are read below, where the other queries make
    // do with viewWithoutNotes.
    voices[handle.slot].view(view);
    // The rate comes from the view, like the positions it divides, and a rate of 0 turns the
    // positions in seconds into 0.
    const double sr = view.sampleRate;
    const double len = double(view.windowEnd) - double(view.windowStart);
    auto phase = [&](double position) {
        if (!(len > 0.0))
            return 0.0;
        double ph = (position - double(view.windowStart)) / len;
        ph -= std::floor(ph);
        if (ph < 0.0)
            ph += 1.0;
        // A tiny negative phase plus 1 can round to exactly 1.0; folding that to 0 keeps the
        // result below 1.
        return ph >= 1.0 ? 0.0 : ph;
    };
    list.heads.reserve(2 + view.noteCount);
    // Both play heads are listed even when stopped, so the first two entries are the active and
    // the inactive head and the notes follow them.
    for (int i = 0; i < 2; ++i) {
        HeadSnapshot h;
        h.kind = i == 0 ? kActivePlayHead : kInactivePlayHead;
        h.state = view.headState[i];
        h.positionSeconds = sr > 0.0 ? view.headPosition[i] / sr : 0.0;
        h.windowPhase = phase(view.headPosition[i]);
        h.rate = view.headRate[i];
        // Play heads report just 0 or 1: a head that is fading out still has level 1, and its
        // releasing flag tells it apart. Notes report their own level.
        h.level = view.headState[i] == uint8_t(HeadState::Stopped) ? 0.0 : 1.0;
        h.releasing = view.headState[i] == uint8_t(HeadState::FadeOut) ? 1 : 0;
        list.heads.push_back(h);
    }
    // The second bound keeps the index inside the 128 notes of the view whatever the count says.
    for (uint32_t i = 0; i < view.noteCount && i < 128; ++i) {
        const VoiceNoteView& nv = view.notes[i];
        HeadSnapshot h;
        h.kind = kNoteHead;
        h.state = nv.state;
        h.positionSeconds = sr > 0.0 ? nv.position / sr : 0.0;
        h.windowPhase = phase(nv.position);
        // A note's speed is the loop's rate times its pitch ratio, so 0.5 with a ratio of 2 gives
        // 1, and clampRate is applied to the product.
        h.rate = clampRate(view.activeRate * nv.pitchRatio);
        h.level = nv.level;
        h.note = nv.note;
        h.releasing = nv.releasing;
        list.heads.push_back(h);
    }
    return list;
}

CountResult LoopEngine::loopCycleCount(VoiceHandle handle) const
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return CountResult{st, 0};
    return CountResult{EngineStatus::ok, voices[handle.slot].cycleCount()};
}

FlagResult LoopEngine::isRecording(VoiceHandle handle) const
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return FlagResult{st, 0};
    // The same voice flag that fills the recording field in loopState. A bad handle also gives 0,
    // so the status has to be read to tell it from a voice that is not recording.
    return FlagResult{EngineStatus::ok, uint8_t(voices[handle.slot].isRecordEnabled() ? 1 : 0)};
}

} // namespace yemt
