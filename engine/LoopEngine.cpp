/*
 * Runs a fixed number of loop voices, one per slot, and turns each host block of live input into a
 * mix of loops, reverb and dry signal. Gain changes reach the block through atomics, while voice
 * operations and stamped commands wait in queues it reads before any voice renders. process() then
 * scales the input, mixes the voices' record inputs, renders the voices, adds the reverb and
 * applies the wet and dry gains. prepare() has to succeed first; until then process() and the loop
 * calls answer invalid_state. Creating and releasing loops change slot state that the block reads
 * without a lock, so they must not overlap it.
 */
#include "engine/LoopEngine.h"

#include "engine/Clamp.h"
#include "engine/HeadTrace.h"
#include "engine/dsp/ScopedFlushDenormals.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace yemt {

namespace {
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
}

// Sets the applied copies along with the atomics, so the next pull sees no change, and starts the
// ramp at its value with a length of one step. The level is therefore in force from the first
// sample, without a glide.
void LoopEngine::GlobalGain::init(double value)
{
    db.store(value);
    rampSeconds.store(0.0);
    appliedDb = value;
    appliedRampSeconds = 0.0;
    ramp = LinearRamp(dbToGain(value));
}

// Audio thread side of a gain: compares the requested values with those last applied and touches
// the ramp only on a change. The length goes first because setTarget divides by it. If both change
// together, 0.1 s at 48000 Hz gives 4800 steps, and going from 0 dB to -20 dB (gain 1.0 to 0.1)
// moves -0.0001875 per sample; in the other order the gain could jump under the old length.
void LoopEngine::GlobalGain::pull(double rate)
{
    const double r = rampSeconds.load(std::memory_order_relaxed);
    if (r != appliedRampSeconds) {
        appliedRampSeconds = r;
        ramp.setRampSeconds(r, rate);
    }
    const double d = db.load(std::memory_order_relaxed);
    if (!(d == appliedDb)) {
        appliedDb = d;
        ramp.setTarget(dbToGain(d));
    }
}

// The queues and the copy channel are made once and outlive every prepare, whereas the slot tables
// and voices are replaced by it. By default the loops are heard at 0 dB and the dry signal is
// silent.
LoopEngine::LoopEngine() : queues(new EngineQueues()), ops(new ControlOpQueue()), copyChannel(new LoopCopyChannel())
{
    inputGain.init(0.0);
    dryGain.init(kMinusInfinity);
    wetGain.init(0.0);
}

LoopEngine::~LoopEngine() = default;

// Discards every loop and allocates what the block needs for the given capacity and block size.
// Clearing ready turns away calls that start later but does not wait for one already running, so
// the caller must keep process() out for the whole call. A refused config returns before anything
// is changed, leaving an earlier setup in force.
EngineStatus LoopEngine::prepare(const EngineConfig& config)
{
    if (!(config.sampleRate > 0.0) || !std::isfinite(config.sampleRate) || config.voiceCapacity == 0
        || config.maxBlockFrames == 0)
        return EngineStatus::invalid_argument;
    ready.store(0);
    sampleRate = config.sampleRate;
    voiceCapacity = config.voiceCapacity;
    maxBlockFrames = config.maxBlockFrames;
    sampleClock.store(0);
    slots.reset(new VoiceSlotTable(voiceCapacity));
    routing.reset(new RoutingMatrix(voiceCapacity));
    bufferStore.reset(new LoopBufferStore(voiceCapacity));
    voices.reset(new Voice[voiceCapacity]);
    // Assigned in place, so the address handed to the voices stays good; they all share this one
    // journal.
    noteJournal = NoteBlockJournal(maxBlockFrames);
    for (uint32_t i = 0; i < voiceCapacity; ++i)
        voices[i].useNoteJournal(&noteJournal);
    activeSlots.assign(voiceCapacity, 0);
    windowEpochs.reset(new std::atomic<uint32_t>[voiceCapacity]);
    // A new array of atomics isn't sure to start at zero in every language standard, hence the
    // explicit stores.
    for (uint32_t i = 0; i < voiceCapacity; ++i)
        windowEpochs[i].store(0);
    // One flat array per channel holds all slots in a row: with blocks of 512 frames, slot 3
    // starts at 1536. Widening to size_t before multiplying keeps a large capacity from
    // overflowing 32 bits.
    const size_t scratch = size_t(voiceCapacity) * maxBlockFrames;
    voiceOutputLeft.assign(scratch, 0.0);
    voiceOutputRight.assign(scratch, 0.0);
    voiceInputLeft.assign(scratch, 0.0);
    voiceInputRight.assign(scratch, 0.0);
    voiceOutputLeftPtrs.assign(voiceCapacity, nullptr);
    voiceOutputRightPtrs.assign(voiceCapacity, nullptr);
    voiceInputLeftPtrs.assign(voiceCapacity, nullptr);
    voiceInputRightPtrs.assign(voiceCapacity, nullptr);
    for (uint32_t i = 0; i < voiceCapacity; ++i) {
        voiceOutputLeftPtrs[i] = voiceOutputLeft.data() + size_t(i) * maxBlockFrames;
        voiceOutputRightPtrs[i] = voiceOutputRight.data() + size_t(i) * maxBlockFrames;
        voiceInputLeftPtrs[i] = voiceInputLeft.data() + size_t(i) * maxBlockFrames;
        voiceInputRightPtrs[i] = voiceInputRight.data() + size_t(i) * maxBlockFrames;
    }
    activeList.clear();
    // Room for every slot up front, so that filling the list in process() does not allocate on the
    // audio thread.
    activeList.reserve(voiceCapacity);
    scaledInputLeft.assign(maxBlockFrames, 0.0);
    scaledInputRight.assign(maxBlockFrames, 0.0);
    dryGains.assign(maxBlockFrames, 0.0);
    wetGains.assign(maxBlockFrames, 1.0);
    inputGain.init(0.0);
    dryGain.init(kMinusInfinity);
    wetGain.init(0.0);
    // Commands and operations queued for the loops that prepare discards would act on
    // whatever loop takes their slot next.
    queues->clear();
    ops->clear();
    reverbBus.prepare(sampleRate, maxBlockFrames, voiceCapacity);
    reverbBus.reset();
    failedCommands.store(0);
    supersededCommands.store(0);
    lastCommandFailure.store(EngineStatus::ok);
    startHeadTraceWriter();
    // Set last, once everything the other calls reach through it exists.
    ready.store(1);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::checkHandle(VoiceHandle handle) const
{
    // Has to come before the handle test, since the slot table doesn't exist until prepare has
    // run.
    if (!ready.load())
        return EngineStatus::invalid_state;
    if (!slots->isValid(handle))
        return EngineStatus::invalid_voice_id;
    return EngineStatus::ok;
}

HandleResult LoopEngine::allocateVoice(double* left, double* right, uint32_t frames, uint32_t start, uint32_t end,
                                       double fadeSeconds)
{
    // Every failure from here on must give the slot back, or it would stay taken with no handle to
    // free it.
    HandleResult r = slots->allocate();
    if (r.status != EngineStatus::ok)
        return r;
    Voice& v = voices[r.handle.slot];
    const EngineStatus st = v.attach(sampleRate, left, right, frames, start, end, fadeSeconds, r.handle.slot);
    if (st != EngineStatus::ok) {
        slots->release(r.handle);
        return HandleResult{st, VoiceHandle::invalid()};
    }
    v.setEventQueue(queues.get());
    v.setSampleClock(sampleClock.load());
    EngineStatus stored = bufferStore->attach(r.handle.slot, left, right, frames);
    if (stored == EngineStatus::ok)
        stored = bufferStore->setLoopWindow(r.handle.slot, start, end);
    // attach marked the whole buffer as window and content; both are narrowed here to the frames
    // the loop was asked for.
    if (stored == EngineStatus::ok)
        stored = bufferStore->setContentRange(r.handle.slot, start, end);
    if (stored != EngineStatus::ok) {
        v.resetToDefaults();
        slots->release(r.handle);
        return HandleResult{stored, VoiceHandle::invalid()};
    }
    // Marking the slot active comes last, because this flag is what makes process() and the queued
    // work use the voice.
    activeSlots[r.handle.slot] = 1;
    return r;
}

HandleResult LoopEngine::createLoop(const LoopCreateParams& p)
{
    HandleResult fail{EngineStatus::invalid_argument, VoiceHandle::invalid()};
    if (!ready.load())
        return HandleResult{EngineStatus::invalid_state, VoiceHandle::invalid()};
    if (p.left == nullptr || p.right == nullptr)
        return fail; // the voice refuses to attach without its buffers
    // Comparisons are written as !(x > 0) so that NaN fails them too. The filter cutoff is refused
    // only for NaN, so an infinite one goes through to the voice.
    if (!(sampleRate > 0.0) || !std::isfinite(p.startSeconds) || !std::isfinite(p.lengthSeconds)
        || !(p.startSeconds >= 0.0) || !(p.lengthSeconds > 0.0) || !std::isfinite(p.fadeSeconds)
        || !std::isfinite(p.liveInputGainLeft) || !std::isfinite(p.liveInputGainRight) || !std::isfinite(p.writeGain)
        || !std::isfinite(p.keepGain) || std::isnan(p.keepFilterCutoffHz))
        return fail;
    const double startFrames = std::nearbyint(p.startSeconds * sampleRate);
    const double lengthFrames = std::nearbyint(p.lengthSeconds * sampleRate);
    // Checked after rounding, since a tiny length can round to nothing: 0.00001 s at 48000 Hz is
    // 0.48 frames, which becomes 0. The sums are done in double, so they can't wrap before they
    // are compared with the buffer length.
    if (!(lengthFrames > 0.0) || lengthFrames > double(p.bufferFrames)
        || startFrames + lengthFrames > double(p.bufferFrames) || startFrames + lengthFrames > 4294967295.0)
        return fail;
    // For example, a start of 0.5 s and a length of 2 s at 48000 Hz give frames 24000 to 120000,
    // the end not included.
    const uint32_t start = uint32_t(startFrames);
    const uint32_t end = uint32_t(startFrames + lengthFrames);
    HandleResult r = allocateVoice(p.left, p.right, p.bufferFrames, start, end, p.fadeSeconds);
    if (r.status != EngineStatus::ok)
        return r;
    Voice& v = voices[r.handle.slot];
    routing->setLiveInputGain(r.handle.slot, p.liveInputGainLeft, p.liveInputGainRight);
    v.setWriteGain(p.writeGain);
    v.setKeepGain(p.keepGain);
    v.setKeepFilterCutoff(p.keepFilterCutoffHz);
    v.setNoteParams(p.note);
    v.setTapeStopMode(tapeStopModeFromByte(p.tapeStopMode));
    // The seconds are worked out again from the rounded frames, so this call describes the same
    // window as the one just attached, not the caller's unrounded values.
    const EngineStatus st =
        stopAndSetLoopWindow(r.handle, double(start) / sampleRate, double(end - start) / sampleRate);
    if (st != EngineStatus::ok) {
        releaseVoice(r.handle);
        return HandleResult{st, VoiceHandle::invalid()};
    }
    return r;
}

// Frees the slot and wipes what is kept per slot: the voice, its routing and its reverb send.
// Without that the next loop to get this slot would inherit them. The audio buffers stay with the
// caller.
EngineStatus LoopEngine::releaseVoice(VoiceHandle handle)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    slots->release(handle);
    activeSlots[handle.slot] = 0;
    voices[handle.slot].resetToDefaults();
    routing->clearSlot(handle.slot);
    reverbBus.setVoiceSendLevel(handle.slot, 0.0);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::releaseLoop(VoiceHandle handle)
{
    return releaseVoice(handle);
}

// Drains the whole queue in one go. An operation whose loop is gone is dropped silently, whereas a
// command in that position is counted and reported as failed.
void LoopEngine::applyQueuedOps()
{
    VoiceOp op;
    while (ops->pop(op)) {
        if (!slotActive(op.slot))
            continue;
        const HandleResult h = slots->handleAt(op.slot);
        if (h.status != EngineStatus::ok || h.handle.generation != op.generation)
            continue; // queued for a loop that has since been released
        voices[op.slot].applyOp(op);
    }
}

// Plain function for the command queue to call; context is the engine passed to runDueCommands.
void LoopEngine::runCommandCallback(const EngineCommand& command, uint32_t frameOffset, void* context)
{
    if (context != nullptr)
        static_cast<LoopEngine*>(context)->executeCommand(command, frameOffset);
}

void LoopEngine::recordCommandFailure(const EngineCommand& c, uint32_t frameOffset, EngineStatus status)
{
    failedCommands.fetch_add(1, std::memory_order_relaxed);
    lastCommandFailure.store(status, std::memory_order_relaxed);
    EngineEvent e;
    e.kind = uint8_t(EngineEventKind::CommandFailed);
    e.slot = c.slot;
    e.frameOffset = frameOffset;
    // Relies on blockClock having been set for this block: with a clock of 48000 and an offset of
    // 100, the event is stamped 48100.
    e.sampleTime = blockClock + frameOffset;
    queues->pushEvent(e);
}

void LoopEngine::executeCommand(const EngineCommand& c, uint32_t frameOffset)
{
    if (!slotActive(c.slot)) {
        recordCommandFailure(c, frameOffset, EngineStatus::invalid_voice_id);
        return;
    }
    const HandleResult h = slots->handleAt(c.slot);
    // Generation 0 stands for whichever loop holds the slot now; any other value must match, so a
    // command can't act on a later loop in the same slot.
    if (h.status != EngineStatus::ok || (c.generation != 0 && h.handle.generation != c.generation)) {
        recordCommandFailure(c, frameOffset, EngineStatus::invalid_voice_id);
        return;
    }
    if (EngineCommandKind(c.kind) != EngineCommandKind::SetLoopWindow) {
        recordCommandFailure(c, frameOffset, EngineStatus::invalid_argument);
        return;
    }
    if (c.windowEpoch != windowEpochs[c.slot].load(std::memory_order_relaxed)) {
        // Audio loaded since it was queued brought its own window.
        supersededCommands.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Voice& v = voices[c.slot];
    // Seconds become frames by rounding: 1.0 to 3.0 s at 48000 Hz is 48000 to 144000. The tests
    // below must precede the casts, because converting a negative, oversized or NaN double to
    // uint32_t is undefined.
    const double s = std::nearbyint(c.windowStartSeconds * sampleRate);
    const double e = std::nearbyint(c.windowEndSeconds * sampleRate);
    if (!std::isfinite(s) || !std::isfinite(e) || s < 0.0 || e <= s || e > double(v.bufferLength())) {
        recordCommandFailure(c, frameOffset, EngineStatus::invalid_argument);
        return;
    }
    // The voice is asked first, as it may refuse; the store then records only a window the voice
    // has accepted.
    const EngineStatus st = v.setLoopWindow(uint32_t(s), uint32_t(e));
    if (st != EngineStatus::ok) {
        recordCommandFailure(c, frameOffset, st);
        return;
    }
    ExposedFrames exposed;
    const EngineStatus stored = bufferStore->applyLoopWindow(c.slot, uint32_t(s), uint32_t(e), &exposed);
    if (stored != EngineStatus::ok) {
        recordCommandFailure(c, frameOffset, stored);
        return;
    }
    // Frames the wider window exposes must read as silence; the voice clears them a
    // bounded amount per block, starting where its heads will reach them first.
    const bool reverse = v.activeHeadRate() < 0.0;
    if (exposed.afterEnd > exposed.afterStart)
        v.scheduleZeroing(exposed.afterStart, exposed.afterEnd, reverse);
    if (exposed.beforeEnd > exposed.beforeStart)
        v.scheduleZeroing(exposed.beforeStart, exposed.beforeEnd, reverse);
    // Sent only after both the voice and the store took the window, so a listener can treat it as
    // in force.
    EngineEvent ev;
    ev.kind = uint8_t(EngineEventKind::LoopWindowApplied);
    ev.slot = c.slot;
    ev.frameOffset = frameOffset;
    ev.sampleTime = blockClock + frameOffset;
    queues->pushEvent(ev); // a full event ring counts the loss itself
}

// Applies waiting operations and commands due now without rendering. The clock does not advance.
// It uses the same voices and blockClock as process(), so the two must not run at the same time.
void LoopEngine::runDueWorkOutsideBlock()
{
    if (!ready.load(std::memory_order_relaxed))
        return;
    blockClock = sampleClock.load(std::memory_order_relaxed);
    applyQueuedOps();
    // A horizon of one frame: what is stamped with the clock as it stands.
    queues->runDueCommands(blockClock, 1, &LoopEngine::runCommandCallback, this);
}

// Renders one block. An error on the way returns at once and leaves the sample clock where it was,
// and the output may then be unfinished.
EngineStatus LoopEngine::process(const EngineAudioBlock& block)
{
    if (!ready.load(std::memory_order_relaxed))
        return EngineStatus::invalid_state;
    const uint32_t n = block.frames;
    // An empty block returns before the queues are read, so waiting work stays for the next real
    // block.
    if (n == 0)
        return EngineStatus::ok;
    if (block.inputLeft == nullptr || block.inputRight == nullptr || block.outputLeft == nullptr
        || block.outputRight == nullptr)
        return EngineStatus::null_pointer;
    if (n > maxBlockFrames)
        return EngineStatus::invalid_argument;
    ScopedFlushDenormals noDenormals;
    const uint64_t clock = sampleClock.load(std::memory_order_relaxed);
    blockClock = clock;
    // A copy of a loop is answered at the boundary, before this block's
    // operations and writes.
    if (copyChannel->phase.load(std::memory_order_relaxed) != LoopCopyChannel::Idle)
        serviceLoopCopy(false);
    applyQueuedOps();
    // Due commands run before any voice renders. A window change is therefore handed over at the
    // start of the block, and its frame offset only dates the event.
    queues->runDueCommands(clock, n, &LoopEngine::runCommandCallback, this);

    inputGain.pull(sampleRate);
    dryGain.pull(sampleRate);
    wetGain.pull(sampleRate);
    // The ramps advance once per frame here, and the dry and wet values are kept for the final
    // mix. The input is not read again after this loop, so a host may pass the same arrays as
    // input and output.
    for (uint32_t k = 0; k < n; ++k) {
        const double g = inputGain.ramp.next();
        scaledInputLeft[k] = g * block.inputLeft[k];
        scaledInputRight[k] = g * block.inputRight[k];
        dryGains[k] = dryGain.ramp.next();
        wetGains[k] = wetGain.ramp.next();
    }
    activeList.clear();
    for (uint32_t i = 0; i < voiceCapacity; ++i)
        if (activeSlots[i])
            activeList.push_back(i);
    // The voice outputs still hold the previous block at this point, since the voices render
    // further down. Any loop fed from another loop's output thus hears it one block late.
    const EngineStatus mixed = routing->mixVoiceInputs(
        n, scaledInputLeft.data(), scaledInputRight.data(), voiceOutputLeftPtrs.data(), voiceOutputRightPtrs.data(),
        voiceInputLeftPtrs.data(), voiceInputRightPtrs.data(), activeList.data(), uint32_t(activeList.size()));
    if (mixed != EngineStatus::ok)
        return mixed;
    std::fill(block.outputLeft, block.outputLeft + n, 0.0);
    std::fill(block.outputRight, block.outputRight + n, 0.0);
    reverbBus.beginBlock(n);
    for (uint32_t i = 0; i < voiceCapacity; ++i) {
        double* outL = voiceOutputLeftPtrs[i];
        double* outR = voiceOutputRightPtrs[i];
        // Silence is written for unused slots so the next block's routing can't pick up the last
        // output of a released loop.
        if (!activeSlots[i]) {
            std::fill(outL, outL + n, 0.0);
            std::fill(outR, outR + n, 0.0);
            continue;
        }
        Voice& v = voices[i];
        v.setSampleClock(clock);
        VoiceRenderBlock rb;
        rb.liveInputLeft = scaledInputLeft.data();
        rb.liveInputRight = scaledInputRight.data();
        rb.recordInputLeft = voiceInputLeftPtrs[i];
        rb.recordInputRight = voiceInputRightPtrs[i];
        rb.outputLeft = outL;
        rb.outputRight = outR;
        rb.frames = n;
        const EngineStatus st = v.render(rb);
        v.countBlockWrites();
        if (st != EngineStatus::ok)
            return st;
        // Has to follow render, which may have recorded new frames and so moved the written range.
        bufferStore->setContentRange(i, v.writtenStartFrame(), v.writtenEndFrame());
        const EngineStatus sent = reverbBus.addVoiceSend(i, outL, outR, n);
        if (sent != EngineStatus::ok)
            return sent;
        for (uint32_t k = 0; k < n; ++k) {
            block.outputLeft[k] += outL[k];
            block.outputRight[k] += outR[k];
        }
        // Published after rendering, so the position belongs to the end of the block and is
        // stamped clock + n, not with the block's start.
        const HandleResult h = slots->handleAt(i);
        if (h.status == EngineStatus::ok)
            slots->publishPosition(h.handle, v.transportPositionSeconds(), clock + n, v.appliedControlTicket());
    }
    routing->rememberOutputs(n);
    // Works on the sum of all loops, before the wet gain, so that gain scales loops and reverb
    // together.
    const EngineStatus reverbStatus = reverbBus.process(block.outputLeft, block.outputRight, n);
    if (reverbStatus != EngineStatus::ok)
        return reverbStatus;
    // The dry part comes from the scaled input, so the input gain acts on it as well. With wet at
    // 0 dB and dry at -20 dB, a loop sample of 0.5 and an input of 0.2 give 0.5 + 0.1 * 0.2 =
    // 0.52.
    for (uint32_t k = 0; k < n; ++k) {
        block.outputLeft[k] = wetGains[k] * block.outputLeft[k] + dryGains[k] * scaledInputLeft[k];
        block.outputRight[k] = wetGains[k] * block.outputRight[k] + dryGains[k] * scaledInputRight[k];
    }
    // Stored last, so the clock counts only frames whose block was completed.
    sampleClock.store(clock + n, std::memory_order_release);
    return EngineStatus::ok;
}

CountResult LoopEngine::drainEvents(EngineEvent* out, uint64_t capacity)
{
    if (!ready.load())
        return CountResult{EngineStatus::invalid_state, 0};
    // A null array is fine with a capacity of 0, as nothing can be written to it.
    if (out == nullptr && capacity > 0)
        return CountResult{EngineStatus::null_pointer, 0};
    return CountResult{EngineStatus::ok, queues->drainEvents(out, capacity)};
}

CountResult LoopEngine::failedCommandCount() const
{
    if (!ready.load())
        return CountResult{EngineStatus::invalid_state, 0};
    // Counted since the last prepare. Commands overtaken by newly loaded audio are not in here;
    // they have their own count.
    return CountResult{EngineStatus::ok, failedCommands.load()};
}

CountResult LoopEngine::supersededCommandCount() const
{
    if (!ready.load())
        return CountResult{EngineStatus::invalid_state, 0};
    return CountResult{EngineStatus::ok, supersededCommands.load()};
}

CountResult LoopEngine::lostEventCount() const
{
    if (!ready.load())
        return CountResult{EngineStatus::invalid_state, 0};
    return CountResult{EngineStatus::ok, queues->eventLostCount()};
}

// ---- global gains ----

EngineStatus LoopEngine::setGainDb(GlobalGain& gain, double db)
{
    if (!ready.load())
        return EngineStatus::invalid_state;
    // Minus infinity is let through on purpose, being how a gain is switched off: dbToGain maps it
    // to exactly 0.
    if (std::isnan(db) || db == std::numeric_limits<double>::infinity())
        return EngineStatus::invalid_argument;
    // Larger requests are lowered rather than refused; 24 dB is a factor of about 15.85.
    if (db > 24.0)
        db = 24.0;
    // Only the request is stored. The audio thread picks it up at its next block and ramps towards
    // it.
    gain.db.store(db, std::memory_order_relaxed);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::setGainRamp(GlobalGain& gain, double seconds)
{
    if (!ready.load())
        return EngineStatus::invalid_state;
    if (!std::isfinite(seconds) || seconds < 0.0)
        return EngineStatus::invalid_argument;
    // Shortened here as well as in the ramp, so the stored length is the one really used.
    gain.rampSeconds.store(std::min(seconds, kMaxRampSeconds), std::memory_order_relaxed);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::setInputGainDb(double db)
{
    return setGainDb(inputGain, db);
}
EngineStatus LoopEngine::setDryGainDb(double db)
{
    return setGainDb(dryGain, db);
}
EngineStatus LoopEngine::setWetGainDb(double db)
{
    return setGainDb(wetGain, db);
}
EngineStatus LoopEngine::setInputGainRampSeconds(double s)
{
    return setGainRamp(inputGain, s);
}
EngineStatus LoopEngine::setDryGainRampSeconds(double s)
{
    return setGainRamp(dryGain, s);
}
EngineStatus LoopEngine::setWetGainRampSeconds(double s)
{
    return setGainRamp(wetGain, s);
}

// Returns the level asked for, not where the ramp stands; after a request for 30 dB it reads 24.
ScalarResult LoopEngine::inputGainDb() const
{
    return ready.load() ? ScalarResult{EngineStatus::ok, inputGain.db.load()}
                        : ScalarResult{EngineStatus::invalid_state, 0.0};
}
ScalarResult LoopEngine::dryGainDb() const
{
    return ready.load() ? ScalarResult{EngineStatus::ok, dryGain.db.load()}
                        : ScalarResult{EngineStatus::invalid_state, 0.0};
}
ScalarResult LoopEngine::wetGainDb() const
{
    return ready.load() ? ScalarResult{EngineStatus::ok, wetGain.db.load()}
                        : ScalarResult{EngineStatus::invalid_state, 0.0};
}

// Any nonzero byte counts as on and is stored as 1. Unlike the gains, this switch is not put back
// to its default by prepare.
EngineStatus LoopEngine::setRecordChainEnabled(uint8_t on)
{
    if (!ready.load())
        return EngineStatus::invalid_state;
    recordChain.store(on ? 1 : 0);
    return EngineStatus::ok;
}

FlagResult LoopEngine::recordChainEnabled() const
{
    return ready.load() ? FlagResult{EngineStatus::ok, recordChain.load()} : FlagResult{EngineStatus::invalid_state, 0};
}

} // namespace yemt
