#include "engine/Voice.h"

#include "engine/Clamp.h"
#include "engine/CubicRead.h"
#include "engine/EngineQueues.h"
#include "engine/HeadTrace.h"
#include "engine/ReferenceRendering.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace yemt {

namespace {
// Frames zeroed per block while a clear or a widened window is pending (an 80 s
// buffer is 61 MB): 2 MB per block, far ahead of any head (at most 4 frames per
// sample), so a clear takes a few dozen blocks instead of one long one.
constexpr uint32_t kZeroFramesPerBlock = 131072;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
// A recording run refused (a head near a window bound, a crossfade) is asked for
// again this many samples later, not at every sample.
constexpr uint32_t kRecordingRunRetrySamples = 32;

double finiteOr(double v, double fallback)
{
    return std::isfinite(v) ? v : fallback;
}

// Process-wide, so that no buffer of any engine is taken for an earlier one.
// Attaching may run on the audio thread (the grid makes loops there): a
// lock-free add.
std::atomic<uint64_t> lastBufferIdentity{0};

uint64_t newBufferIdentity()
{
    return lastBufferIdentity.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

uint32_t Voice::seedRandom(uint32_t voiceNumber)
{
    uint32_t s = uint32_t(voiceNumber * 747796405u) ^ 0x9E3779B9u;
    return s == 0 ? 1u : s;
}

EngineStatus Voice::attach(double rate, double* left, double* right, uint32_t frames, uint32_t start, uint32_t end,
                           double fade, uint32_t number)
{
    if (left == nullptr || right == nullptr || frames == 0 || !(rate > 0.0) || !std::isfinite(rate) || start >= end
        || end > frames)
        return EngineStatus::invalid_argument;
    sampleRate = rate;
    bufferLeft = left;
    bufferRight = right;
    bufferFrames = frames;
    windowStart = start;
    windowEnd = end;
    written.start = start;
    written.end = end;
    hasContent = 0;
    contentStart = start;
    contentEnd = end;
    cycleCounter.store(0);
    identity.store(newBufferIdentity(), std::memory_order_relaxed);
    writeCount.store(0, std::memory_order_relaxed);
    nextTraceTime = 0;
    voiceNumber = number;
    fadeSeconds = clamp0To10(finiteOr(fade, 0.01));
    controls.fadeSeconds.store(fadeSeconds);
    heads.prepare(frames, start, end, rate, fadeSeconds);
    heads.traceVoice = number;
    recordWriter.prepare(left, right, frames, start, end, rate);
    gate.setSampleRate(rate);
    tail.reset(end);
    zeroing.attach(left, right, frames);
    rateRamp = LinearRamp(1.0);
    rateMultiplier = 1.0;
    controls.baseRate.store(1.0);
    controls.rateMultiplier.store(1.0);
    appliedRateTarget = 1.0;
    keepFilterCutoffHz = 0.0;
    controls.keepFilterCutoffHz.store(0.0);
    elapsedPlayingFrames = 0;
    nextResetFrame = 0;
    noteParams = controls.noteParams();
    recomputeResetPeriod();
    if (playbackEnabled)
        scheduleNextReset();
    keepRamp = LinearRamp(1.0);
    writeRamp = LinearRamp(1.0);
    volumeRamp = LinearRamp(1.0);
    panRamp = LinearRamp(0.0);
    appliedKeep = appliedWrite = appliedVolumeTarget = 1.0;
    appliedPanTarget = 0.0;
    appliedKeepRampSeconds = appliedWriteRampSeconds = appliedVolumeRampSeconds = appliedPanRampSeconds = 0.0;
    controls.keepGain.store(1.0);
    controls.writeGain.store(1.0);
    controls.volumeTarget.store(1.0);
    controls.panTarget.store(0.0);
    controls.keepRampSeconds.store(0.0);
    controls.writeRampSeconds.store(0.0);
    controls.volumeRampSeconds.store(0.0);
    controls.panRampSeconds.store(0.0);
    cachedPan = 0.0;
    panCos = std::cos(kQuarterPi);
    panSin = std::sin(kQuarterPi);
    notes.seedRandom(number);
    notes.reset(double(start));
    tapeStop.setFactor(1.0);
    postFilters.setSampleRate(rate);
    tape.setSampleRate(rate);
    heads.setPlaying(playbackEnabled != 0);
    if (!playbackEnabled)
        heads.park();
    updateFoldReads();
    attached = 1;
    publishView();
    return EngineStatus::ok;
}

void Voice::adoptBuffers(double* left, double* right)
{
    identity.store(newBufferIdentity(), std::memory_order_relaxed);
    writeCount.store(0, std::memory_order_relaxed);
    bufferLeft = left;
    bufferRight = right;
    recordWriter.rebind(left, right);
    zeroing.attach(left, right, bufferFrames);
}

void Voice::resetToDefaults()
{
    static_cast<VoiceCore&>(*this) = VoiceCore();
    controls.reset();
    tape.setBias(0.0);
    tape.setPregain(1.0);
    tape.setBassFrequency(TapeStage::kDefaultBassHz);
    tape.setBassBoostDb(0.0);
    tape.setBassQ(TapeStage::kDefaultBassQ);
    tape.clearState();
    postFilters.setHighpassHz(PostFilterStage::kDefaultHighpassHz);
    postFilters.setHighpassQ(PostFilterStage::kDefaultQ);
    postFilters.setLowpassHz(PostFilterStage::kDefaultLowpassHz);
    postFilters.setLowpassQ(PostFilterStage::kDefaultQ);
    postFilters.clearState();
    tapeStop.setMode(TapeStopMode::None);
    tapeStop.reset();
    cycleCounter.store(0);
    identity.store(0, std::memory_order_relaxed);
    eventQueue = nullptr;
    publishView();
}

// ---- setters (any thread) ----

void Voice::requestRecord(uint64_t number, bool on)
{
    const uint64_t request = (number << 1) | (on ? 1u : 0u);
    uint64_t current = controls.recordRequest.load();
    while ((current >> 1) < number && !controls.recordRequest.compare_exchange_weak(current, request)) {
    }
}

void Voice::setRate(double rate)
{
    if (!std::isfinite(rate))
        return;
    controls.baseRate.store(clampRate(rate), std::memory_order_relaxed);
}

void Voice::setRateMultiplierTarget(double m)
{
    controls.rateMultiplier.store((m > 0.0 && std::isfinite(m)) ? m : 1.0, std::memory_order_relaxed);
}

void Voice::setVolumeGain(double gain)
{
    if (std::isnan(gain))
        return;
    controls.volumeTarget.store(clampRange(gain, 0.0, kMaxVolumeGain), std::memory_order_relaxed);
}

void Voice::setVolumeRampSeconds(double s)
{
    controls.volumeRampSeconds.store(finiteOr(s, 0.0));
}
void Voice::setPan(double pan)
{
    if (std::isnan(pan))
        return;
    controls.panTarget.store(clampPan(pan), std::memory_order_relaxed);
}
void Voice::setPanRampSeconds(double s)
{
    controls.panRampSeconds.store(finiteOr(s, 0.0));
}
void Voice::setKeepGain(double g)
{
    if (std::isnan(g))
        return;
    controls.keepGain.store(clamp0To1(g), std::memory_order_relaxed);
}
void Voice::setKeepGainRampSeconds(double s)
{
    controls.keepRampSeconds.store(finiteOr(s, 0.0));
}
void Voice::setWriteGain(double g)
{
    if (std::isnan(g))
        return;
    controls.writeGain.store(clamp0To1(g), std::memory_order_relaxed);
}
void Voice::setWriteGainRampSeconds(double s)
{
    controls.writeRampSeconds.store(finiteOr(s, 0.0));
}
void Voice::setKeepFilterCutoff(double hz)
{
    controls.keepFilterCutoffHz.store(clampKeepFilterCutoffHz(hz));
}
void Voice::setRecordTailSeconds(double s)
{
    if (std::isnan(s))
        return;
    controls.recordTailSeconds.store(clamp0To20(s));
}
void Voice::setRecordContinuous(bool on)
{
    controls.recordContinuous.store(on ? 1 : 0);
}
EngineStatus Voice::setRecordOnceFrames(uint64_t frames)
{
    if (frames == 0)
        return EngineStatus::invalid_argument;
    controls.recordOnceFrames.store(frames);
    return EngineStatus::ok;
}
void Voice::setFadeSeconds(double s)
{
    if (std::isnan(s))
        return;
    controls.fadeSeconds.store(clamp0To10(s));
}

void Voice::setNoteParams(const NoteParams& p)
{
    auto store = [](std::atomic<double>& a, double v, double (*clamp)(double)) {
        if (!std::isnan(v))
            a.store(clamp(v), std::memory_order_relaxed);
    };
    store(controls.attackSeconds, p.attackSeconds, clamp0To20);
    store(controls.decaySeconds, p.decaySeconds, clamp0To20);
    store(controls.sustainLevel, p.sustainLevel, clamp0To1);
    store(controls.releaseSeconds, p.releaseSeconds, clamp0To20);
    controls.startMode.store(uint8_t(noteStartModeFromByte(p.startMode)));
    store(controls.startSpreadPercent, p.startSpreadPercent, clamp0To100);
    store(controls.resetEverySeconds, p.resetEverySeconds, clamp0To60);
    store(controls.resetToPercent, p.resetToPercent, clamp0To100);
}

// ---- audio thread ----

void Voice::recomputeResetPeriod()
{
    const double f = std::nearbyint(noteParams.resetEverySeconds * sampleRate);
    if (!(noteParams.resetEverySeconds > 0.0) || !(sampleRate > 0.0))
        resetPeriodFrames = 0;
    else
        resetPeriodFrames = f < 1.0 ? 1 : uint64_t(f);
    heads.setFadeSampleLimit(resetPeriodFrames);
}

void Voice::scheduleNextReset()
{
    if (resetPeriodFrames == 0) {
        nextResetFrame = 0;
        return;
    }
    nextResetFrame = elapsedPlayingFrames + resetPeriodFrames - (elapsedPlayingFrames % resetPeriodFrames);
}

void Voice::pullControls()
{
    const auto relaxed = std::memory_order_relaxed;
    const double fade = controls.fadeSeconds.load(relaxed);
    if (fade != fadeSeconds) {
        fadeSeconds = fade;
        heads.setFadeSecondsAndSteps(fade);
    }
    // A new ramp time first (the ramp restarts from where it stands), then a new
    // target, as the setters stored them.
    auto follow = [&](LinearRamp& ramp, const std::atomic<double>& rampSeconds, double& appliedRampSeconds,
                      const std::atomic<double>& target, double& appliedTarget) {
        const double r = rampSeconds.load(relaxed);
        if (r != appliedRampSeconds) {
            appliedRampSeconds = r;
            ramp.setRampSeconds(r, sampleRate);
        }
        const double t = target.load(relaxed);
        if (t != appliedTarget) {
            appliedTarget = t;
            ramp.setTarget(t);
        }
    };
    follow(volumeRamp, controls.volumeRampSeconds, appliedVolumeRampSeconds, controls.volumeTarget,
           appliedVolumeTarget);
    follow(panRamp, controls.panRampSeconds, appliedPanRampSeconds, controls.panTarget, appliedPanTarget);
    follow(keepRamp, controls.keepRampSeconds, appliedKeepRampSeconds, controls.keepGain, appliedKeep);
    follow(writeRamp, controls.writeRampSeconds, appliedWriteRampSeconds, controls.writeGain, appliedWrite);
    rateMultiplier = controls.rateMultiplier.load(relaxed);
    const double rateTarget = clampRate(controls.baseRate.load(relaxed) * rateMultiplier);
    if (rateTarget != appliedRateTarget) {
        appliedRateTarget = rateTarget;
        rateRamp.setTarget(rateTarget);
    }
    keepFilterCutoffHz = controls.keepFilterCutoffHz.load(relaxed);
    gate.setTailSeconds(controls.recordTailSeconds.load(relaxed));
    gate.setContinuous(controls.recordContinuous.load(relaxed) != 0);
    gate.setOnceFrames(controls.recordOnceFrames.load(relaxed));
    const NoteParams np = controls.noteParams();
    const uint64_t oldPeriod = resetPeriodFrames;
    noteParams = np;
    recomputeResetPeriod();
    if (playbackEnabled && resetPeriodFrames != oldPeriod)
        scheduleNextReset();
}

uint32_t Voice::tailFrames() const
{
    const double s = gate.tailSecondsSetting();
    if (!(s > 0.0) || !(sampleRate > 0.0))
        return 1;
    const double f = std::nearbyint(s * sampleRate);
    if (f < 1.0)
        return 1;
    return f > 4294967295.0 ? 0xFFFFFFFFu : uint32_t(f);
}

void Voice::postEvent(EngineEventKind kind, uint32_t frameOffset, uint64_t sampleTime)
{
    if (eventQueue == nullptr || voiceNumber == 0xFFFFFFFFu)
        return;
    EngineEvent e;
    e.kind = uint8_t(kind);
    e.slot = voiceNumber;
    e.frameOffset = frameOffset;
    e.sampleTime = sampleTime;
    eventQueue->pushEvent(e);
}

void Voice::updateFoldReads()
{
    // Frames after the window that hold nothing written read as the window's start,
    // so the outgoing head of a wrap crossfade joins the end to the beginning.
    heads.setFoldReadsIntoWindow(written.end <= windowEnd && written.start >= windowStart);
}

EngineStatus Voice::render(const VoiceRenderBlock& block)
{
    if (!attached)
        return EngineStatus::invalid_state;
    if (block.frames == 0)
        return EngineStatus::ok;
    if (block.liveInputLeft == nullptr || block.liveInputRight == nullptr || block.outputLeft == nullptr
        || block.outputRight == nullptr)
        return EngineStatus::null_pointer;
    pullControls();
    if (zeroing.pending())
        zeroing.step(kZeroFramesPerBlock);
    recordWriter.setZeroing(zeroing.pending() ? &zeroing : nullptr);
    tapeStop.applyRequests(fadeSeconds, sampleRate);
    tape.applyPendingSettings();
    postFilters.applyPendingSettings();
    const uint32_t n = block.frames;
    // Note heads render after the sample loop, head by head; the loop journals the
    // rate of every sample and every frame it overwrites so they hear the buffer as
    // they would have sample by sample.
    const bool notesSounding = notes.activeCount() > 0 && n <= journal->maxFrames();
    if (notesSounding)
        journal->beginBlock(bufferLeft, bufferRight, bufferFrames);
    recordWriter.setJournal(notesSounding ? journal : nullptr);
    // Whether reads past the window fold back into it is decided once per block
    // (from what was written up to the block's start), for play and note heads alike.
    const bool foldReads = heads.foldsReadsIntoWindow();
    double* outL = block.outputLeft;
    double* outR = block.outputRight;
    const double* recL = block.recordInputLeft;
    const double* recR = block.recordInputRight;
    // The loop's geometry and the tail length stay as they are for the block.
    const LoopSpan loop = span();
    const uint32_t tailLength = tailFrames();
    // A ramp at rest gives the same value every sample: it is taken once here, and
    // the gate's gains, set from it, stay as they are for the block.
    const bool rateRamping = rateRamp.isRamping();
    const double restingRate = rateRamping ? 0.0 : rateRamp.next();
    if (notesSounding) {
        // The tape-stop factor only slows the rate down, never turns it round.
        const double maxRate = rateRamping ? kMaxRate : std::fabs(clampRate(restingRate));
        const int direction = rateRamping ? 0 : (restingRate > 0.0 ? 1 : (restingRate < 0.0 ? -1 : 0));
        notes.watchBlockReads(*journal, noteBufferView(foldReads), maxRate, direction, n);
        // Nothing moves the rate inside the block: every sample takes this one.
        if (!rateRamping && !tapeStop.isRamping())
            journal->declareSteadyRate(clampRate(restingRate * tapeStop.factor()));
    }
    const bool keepRamping = keepRamp.isRamping();
    if (!keepRamping)
        gate.setKeepGain(keepRamp.next());
    const bool writeRamping = writeRamp.isRamping();
    if (!writeRamping)
        gate.setWriteGain(writeRamp.next());
    // A stopped loop that neither sounds, records, moves its rate nor has a
    // transport change to report: the sample loop would only set the same rate
    // every sample, count the gate's samples and write silence.
    const bool idle = !heads.isAudible() && !playbackEnabled && !transportChanged && !notesSounding && gate.isIdle()
                      && !gate.isRequested() && !tapeStop.isRamping() && !rateRamping && !keepRamping && !writeRamping;
    if (idle) {
        const double rate = clampRate(restingRate * tapeStop.next());
        heads.setActiveRate(rate);
        recordWriter.setRate(rate);
        gate.skipIdleSamples(n);
        recordWriter.beginSample();
        std::fill(outL, outL + n, 0.0);
        std::fill(outR, outR + n, 0.0);
    }
    // Nothing records, ramps or glides in this block: wherever the play heads are
    // steady too, samples go block by block (steadyRun) at this one rate.
    const bool steadyBlock = !idle && !rateRamping && !keepRamping && !writeRamping && !tapeStop.isRamping()
                             && gate.isIdle() && !gate.isRequested() && !referenceRendering();
    const double steadyRate = steadyBlock ? clampRate(restingRate * tapeStop.next()) : 0.0;
    // While recording at one rate, the play heads may read a run of samples ahead
    // of the writer (recordingRun); the samples then run through the gate and the
    // writer one by one with the positions the heads had.
    const bool recordingRuns = !idle && !steadyBlock && !rateRamping && !tapeStop.isRamping() && !referenceRendering();
    const double runRate = recordingRuns ? clampRate(restingRate * tapeStop.factor()) : 0.0;
    uint32_t runLeft = 0;
    uint32_t runRetryAt = 0;
    double runPosition = 0.0;
    for (uint32_t i = 0; i < (idle ? 0 : n); ++i) {
        if (steadyBlock && !transportChanged) {
            i += steadyRun(i, n - i, steadyRate, notesSounding, outL, outR);
            if (i == n)
                break;
        }
        if (i == 0 && transportChanged) {
            postEvent(EngineEventKind::TransportAcknowledged, 0, sampleClock);
            transportChanged = 0;
        }
        if (recordingRuns && runLeft == 0 && i >= runRetryAt) {
            runLeft = recordingRun(i, n - i, runRate, outL, outR, runPosition);
            if (runLeft == 0) {
                runRetryAt = i + kRecordingRunRetrySamples;
            } else if (!keepRamping && !writeRamping) {
                // Every sample of the run steps the gate alike: the writer takes
                // them all at once.
                const uint32_t done = writeRecordingRun(i, runLeft, runRate, runPosition, recL, recR, loop, tailLength);
                if (done > 0) {
                    runLeft = 0;
                    i += done - 1;
                    continue;
                }
            }
        }
        const bool fromRun = runLeft > 0;
        const double p0 = fromRun ? runPosition : heads.activeHead().position;
        const double tapeStopFactor = tapeStop.next();
        const double rate = clampRate((rateRamping ? rateRamp.next() : restingRate) * tapeStopFactor);
        if (notesSounding)
            journal->setRate(i, rate);
        if (keepRamping)
            gate.setKeepGain(keepRamp.next());
        if (writeRamping)
            gate.setWriteGain(writeRamp.next());
        heads.setActiveRate(rate);
        recordWriter.setRate(rate);
        if (playbackEnabled) {
            ++elapsedPlayingFrames;
            if (resetPeriodFrames != 0 && nextResetFrame != 0 && elapsedPlayingFrames >= nextResetFrame) {
                cutTo(double(windowStart) + noteParams.resetToPercent / 100.0 * double(windowEnd - windowStart), rate);
                while (nextResetFrame <= elapsedPlayingFrames)
                    nextResetFrame += resetPeriodFrames;
            }
        }
        const RecordGateState previousState = gate.state();
        const bool requestedBefore = gate.isRequested();
        const RecordGateOutput g = gate.step(rate);
        if (requestedBefore && !gate.isRequested()) {
            // A "Once" recording completed and cleared its own request; a
            // newer request, still on its way here, stands.
            recordEnabled = 0;
            uint64_t own = (appliedRecordRequest << 1) | 1u;
            controls.recordRequest.compare_exchange_strong(own, appliedRecordRequest << 1);
        }
        if (previousState == RecordGateState::Idle && g.state == RecordGateState::Recording)
            tail.recordStarted(rate < 0.0, tailLength);
        if (g.tailBegan)
            postEvent(EngineEventKind::RecordTailStarted, i, sampleClock + i);
        if (g.finished)
            postEvent(EngineEventKind::RecordFinished, i, sampleClock + i);
        if (g.tailBegan) {
            contentStart = windowStart;
            contentEnd = windowEnd;
            hasContent = 1;
            tail.begin(loop, p0, g.reverse != 0, tailLength);
        }
        const double inL = recL != nullptr ? recL[i] : 0.0;
        const double inR = recR != nullptr ? recR[i] : 0.0;
        const OverdubGains gains{g.keep, g.write, keepFilterCutoffHz};
        const bool inTail = g.state == RecordGateState::Tail && bufferLeft != nullptr;
        const bool seamWrote = inTail && tail.writeEdgeAndSeam(loop, written, recordWriter, inL, inR, gains);
        // Heads, then the writer at the position the heads had before they moved.
        recordWriter.beginSample();
        const bool audibleBefore = fromRun || heads.isAudible();
        const double headPosition = fromRun ? runPosition : heads.activeHead().position;
        const double headRate = fromRun ? runRate : heads.activeHead().rate;
        if (fromRun) {
            runPosition += runRate; // as the run stepped the head
            --runLeft;
        } else {
            const HeadPairSample hs = heads.renderSample(bufferLeft, bufferRight, bufferFrames);
            outL[i] = hs.left;
            outR[i] = hs.right;
        }
        // Only frames the head actually passes are written: a silent (stopped) pair
        // writes nothing, and neither does a head standing still.
        if (g.state == RecordGateState::Recording && audibleBefore)
            recordWriter.write(inL, inR, gains, headPosition, headRate);
        if (inTail)
            tail.writeCursor(loop, written, recordWriter, inL, inR, gains, seamWrote);
        const double p1 = fromRun ? runPosition : heads.activeHead().position;
        const bool cycled = (rate > 0.0 && p0 > p1 + 0.5) || (rate < 0.0 && p1 > p0 + 0.5);
        if (cycled) {
            if (previousState == RecordGateState::Recording) {
                tail.loopWrapped();
                gate.finishFadeIn();
            }
            cycleCounter.fetch_add(1, std::memory_order_relaxed);
            postEvent(EngineEventKind::LoopCycled, i, sampleClock + i);
        }
        if (g.state == RecordGateState::Recording)
            tail.afterRecordingSample(loop, written, recordWriter, tailLength);
        if (g.finished)
            tail.clearBookkeeping();
    }
    recordWriter.setJournal(nullptr);
    renderOutputStages(outL, outR, n, notesSounding, foldReads);
    updateFoldReads();
    traceBlock(n);
    sampleClock += n;
    publishView();
    return EngineStatus::ok;
}

// Samples from `first` on where the heads play steadily and nothing else happens
// but counting: rendered block by block, the same as the per-sample loop would.
// Stops before a sample that wraps, cuts (a periodic jump) or leaves the steady
// case; returns the samples rendered.
uint32_t Voice::steadyRun(uint32_t first, uint32_t count, double rate, bool notesSounding, double* outL, double* outR)
{
    if (playbackEnabled && resetPeriodFrames != 0 && nextResetFrame != 0) {
        // The sample that reaches the next periodic jump takes the per-sample path.
        const uint64_t before =
            nextResetFrame > elapsedPlayingFrames + 1 ? nextResetFrame - elapsedPlayingFrames - 1 : 0;
        count = uint32_t(std::min<uint64_t>(count, before));
    }
    if (count == 0 || !heads.isSteady())
        return 0;
    heads.setActiveRate(rate);
    recordWriter.setRate(rate);
    const uint32_t done =
        heads.renderSteadyRun(bufferLeft, bufferRight, bufferFrames, outL + first, outR + first, count);
    if (done == 0)
        return 0;
    if (notesSounding)
        journal->setRates(first, done, rate);
    if (playbackEnabled)
        elapsedPlayingFrames += done;
    gate.skipIdleSamples(done);
    recordWriter.beginSample();
    return done;
}

NoteBufferView Voice::noteBufferView(bool foldReads) const
{
    NoteBufferView view;
    view.left = bufferLeft;
    view.right = bufferRight;
    view.frames = bufferFrames;
    view.windowStart = windowStart;
    view.windowEnd = windowEnd;
    view.foldReadsIntoWindow = foldReads;
    return view;
}

// The play heads' output for up to `count` samples from `first` while the gate
// records: rendered ahead of the per-sample loop, which then only gates and
// writes. Exact because no frame a head reads in the run is written earlier in
// it: the writer stays at least two frames behind the head in its direction
// (eight behind, within two, at most four frames a sample), and the run keeps a
// margin from both window bounds, so neither a wrap of the writer nor a mirror
// write past the window's end (a window's length away) lands in what the head
// reads. The gate must stay recording through the run (no tail cursor, which can
// overtake a slow head). Returns the samples rendered (0: not this case);
// `position` gets the head's position at the run's start.
uint32_t Voice::recordingRun(uint32_t first, uint32_t count, double rate, double* outL, double* outR, double& position)
{
    if (gate.state() != RecordGateState::Recording || !gate.staysRecording() || !heads.isSteady()
        || bufferLeft == nullptr)
        return 0;
    if (playbackEnabled && resetPeriodFrames != 0 && nextResetFrame != 0) {
        const uint64_t before =
            nextResetFrame > elapsedPlayingFrames + 1 ? nextResetFrame - elapsedPlayingFrames - 1 : 0;
        count = uint32_t(std::min<uint64_t>(count, before));
    }
    if (count == 0)
        return 0;
    heads.setActiveRate(rate);
    const double p = heads.activeHead().position;
    const double last = p + double(count) * rate;
    const double lowest = std::min(p, last);
    const double highest = std::max(p, last);
    constexpr double kMargin = 32.0;
    if (!(lowest - kMargin >= double(windowStart) && highest + kMargin < double(windowEnd)
          && double(windowEnd - windowStart) > highest - lowest + 2.0 * kMargin))
        return 0;
    position = p;
    return heads.renderSteadyRun(bufferLeft, bufferRight, bufferFrames, outL + first, outR + first, count);
}

// The writer's side of a recording run (recordingRun rendered the heads): every
// sample a steady step of the gate, so nothing but the writer and the seam
// mirroring acts, no event falls and no cycle is counted (the head keeps clear of
// the window bounds). Returns the samples taken (0: the per-sample loop takes them).
uint32_t Voice::writeRecordingRun(uint32_t first, uint32_t count, double rate, double position, const double* recL,
                                  const double* recR, const LoopSpan& loop, uint32_t tailLength)
{
    if (!gate.takesSteadySteps())
        return 0;
    const OverdubGains gains{gate.currentKeepGain(), gate.currentWriteGain(), keepFilterCutoffHz};
    recordWriter.setRate(rate);
    const RecordRunResult result =
        recordWriter.writeRun(recL != nullptr ? recL + first : nullptr, recR != nullptr ? recR + first : nullptr, count,
                              gains, position, rate, first, loop, tail.mirrorPlan(loop, tailLength), written);
    if (!result.done)
        return 0;
    if (playbackEnabled)
        elapsedPlayingFrames += count;
    gate.skipSteadySamples(count);
    if (result.wrote)
        tail.noteLastWritten(result.lastFrame);
    return count;
}

// Note heads over the block, then the colour stages, volume and pan. Every stage
// keeps a state of its own per channel, so each runs over the whole block in turn.
void Voice::renderOutputStages(double* outL, double* outR, uint32_t n, bool notesSounding, bool foldReads)
{
    if (notesSounding) {
        const NoteBufferView view = noteBufferView(foldReads);
        NoteRenderSettings settings;
        settings.sampleRate = sampleRate;
        settings.fadeSeconds = fadeSeconds;
        settings.envelope = noteParams;
        notes.renderBlock(view, settings, *journal, n, outL, outR);
    }
    // The tape stage's bass shelf runs in the post filters' pass, as the section
    // before them.
    if (tape.processBlockLeavingShelf(outL, outR, n))
        postFilters.processBlockAfter(tape.shelfCoefficients(), tape.shelfState(), outL, outR, n);
    else
        postFilters.processBlock(outL, outR, n);
    const bool volumeRamping = volumeRamp.isRamping();
    const double restingVolume = volumeRamping ? 0.0 : volumeRamp.next();
    const bool panRamping = panRamp.isRamping();
    const double restingPan = panRamping ? 0.0 : panRamp.next();
    double panLeft = panCos, panRight = panSin, pan = cachedPan;
    auto followPan = [&](double p) {
        if (p != pan) {
            pan = p;
            const double angle = (p + 1.0) * kQuarterPi;
            panLeft = std::cos(angle);
            panRight = std::sin(angle);
        }
    };
    if (!volumeRamping && !panRamping) {
        // Both at rest: one gain pair for the block, two samples per vector (the
        // same products in the same order).
        followPan(restingPan);
        uint32_t i = 0;
        for (; i + 2 <= n; i += 2) {
            StereoLanes l, r;
            std::memcpy(&l, outL + i, sizeof l);
            std::memcpy(&r, outR + i, sizeof r);
            l = l * panLeft * restingVolume;
            r = r * panRight * restingVolume;
            std::memcpy(outL + i, &l, sizeof l);
            std::memcpy(outR + i, &r, sizeof r);
        }
        for (; i < n; ++i) {
            outL[i] = outL[i] * panLeft * restingVolume;
            outR[i] = outR[i] * panRight * restingVolume;
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            const double vg = volumeRamping ? volumeRamp.next() : restingVolume;
            followPan(panRamping ? panRamp.next() : restingPan);
            outL[i] = outL[i] * panLeft * vg;
            outR[i] = outR[i] * panRight * vg;
        }
    }
    cachedPan = pan;
    panCos = panLeft;
    panSin = panRight;
}

void Voice::traceBlock(uint32_t frames)
{
    if (!headTraceEnabled() || !(sampleRate > 0.0))
        return;
    const uint64_t t = sampleClock + frames;
    if (nextTraceTime != 0 && t < nextTraceTime)
        return;
    const HeadPairStatus st = heads.status();
    const PlayHead& a = heads.activeHead();
    const PlayHead& b = heads.inactiveHead();
    headTrace("[HEADDBG voice=%u t=%.3fs req=%d aud=%d fullStop=%d recEn=%d recState=%d loop=[%u,%u) "
              "active{phase=%.2f rate=%.4f state=%s} inactive{phase=%.2f rate=%.4f state=%s}\n",
              voiceNumber, double(t) / sampleRate, int(st.requested), int(st.audible), int(st.fullStop),
              int(recordEnabled), int(gate.state()), windowStart, windowEnd, a.position, a.rate, headStateName(a.state),
              b.position, b.rate, headStateName(b.state));
    const double q = std::nearbyint(sampleRate * 0.25);
    nextTraceTime = t + (q < 1.0 ? 1 : uint64_t(q));
}

void Voice::setPlaybackEnabled(bool on)
{
    if (headTraceEnabled())
        headTrace("[HEADDBG_CMD voice=%u t=%.3fs setPlaybackEnabled(%d) prev=%d\n", voiceNumber,
                  sampleRate > 0.0 ? double(sampleClock) / sampleRate : 0.0, int(on), int(playbackEnabled));
    const bool changed = (playbackEnabled != 0) != on;
    // Starting from silence, the loop is heard at the level and pan it was given,
    // not gliding there from the last ones heard: a copy of a quiet loop, or a
    // restored one, would otherwise start at full level for a ramp's length.
    if (changed && on && !heads.isAudible() && notes.activeCount() == 0)
        settleLevels();
    playbackEnabled = on ? 1 : 0;
    heads.setPlaying(on);
    if (changed)
        tapeStop.playbackChanged(on);
    if (changed) {
        if (on) {
            elapsedPlayingFrames = 0;
            scheduleNextReset();
        }
        transportChanged = 1;
    }
}

void Voice::settleLevels()
{
    appliedVolumeTarget = controls.volumeTarget.load(std::memory_order_relaxed);
    volumeRamp.reset(appliedVolumeTarget);
    appliedPanTarget = controls.panTarget.load(std::memory_order_relaxed);
    panRamp.reset(appliedPanTarget);
}

void Voice::setRecordEnabled(bool on)
{
    if (headTraceEnabled())
        headTrace("[HEADDBG_CMD voice=%u t=%.3fs setRecordEnabled(%d) prev=%d state=%d\n", voiceNumber,
                  sampleRate > 0.0 ? double(sampleClock) / sampleRate : 0.0, int(on), int(recordEnabled),
                  int(gate.state()));
    const bool changed = (recordEnabled != 0) != on;
    recordEnabled = on ? 1 : 0;
    gate.setRequested(on);
    if (on && changed)
        tail.clearBookkeeping();
    if (changed)
        transportChanged = 1;
}

void Voice::cutTo(double position, double rate)
{
    rate = clampRate(rate);
    // A jump may land in frames still waiting to be zeroed: those come first.
    if (zeroing.pending() && bufferFrames > 0 && std::isfinite(position)) {
        double p = std::fmod(position, double(bufferFrames));
        zeroing.prioritise(p < 0.0 ? p + double(bufferFrames) : p, rate < 0.0);
    }
    recordWriter.setRate(rate);
    heads.cut(position, rate);
}

void Voice::seekToSeconds(double seconds, double rate)
{
    if (sampleRate > 0.0 && std::isfinite(seconds))
        cutTo(seconds * sampleRate, clampRate(rate));
}

EngineStatus Voice::clearBuffer()
{
    if (!attached)
        return EngineStatus::invalid_state;
    // The whole buffer is zeroed over the next blocks, the window first and, in it,
    // the frames the heads reach first; the heads read silence meanwhile, and a take
    // started now is written at once (the writer claims its frames).
    zeroing.reset();
    zeroing.schedule(windowStart, windowEnd, false);
    zeroing.schedule(windowEnd, bufferFrames, false);
    zeroing.schedule(0, windowStart, true);
    zeroing.prioritise(heads.inactiveHead().position, heads.inactiveRate() < 0.0);
    zeroing.prioritise(heads.activeHead().position, heads.activeRate() < 0.0);
    written.start = windowStart;
    written.end = windowEnd;
    hasContent = 0;
    contentStart = windowStart;
    contentEnd = windowEnd;
    cycleCounter.store(0);
    tail.reset(windowEnd);
    notes.reset(double(windowStart));
    updateFoldReads();
    return EngineStatus::ok;
}

EngineStatus Voice::replaceBuffer(uint32_t frames)
{
    if (!attached)
        return EngineStatus::invalid_state;
    if (frames == 0 || frames > bufferFrames)
        return EngineStatus::invalid_argument;
    zeroing.reset(); // the new audio replaces any clear in progress
    windowStart = 0;
    windowEnd = frames;
    written.start = 0;
    written.end = frames;
    contentStart = 0;
    contentEnd = frames;
    hasContent = 1;
    cycleCounter.store(0);
    tail.reset(windowEnd);
    notes.reset(0.0);
    heads.setWindow(0, frames);
    recordWriter.setWindow(0, frames);
    const double rate = heads.activeRate();
    cutTo(rate < 0.0 ? double(frames) : 0.0, rate);
    updateFoldReads();
    return EngineStatus::ok;
}

EngineStatus Voice::noteOn(uint8_t note)
{
    if (!attached)
        return EngineStatus::invalid_state;
    NoteStartContext ctx;
    ctx.playPosition = heads.activeHead().position;
    ctx.playRate = heads.activeRate();
    ctx.windowStart = windowStart;
    ctx.windowEnd = windowEnd;
    ctx.startMode = noteParams.startMode;
    ctx.startSpreadPercent = noteParams.startSpreadPercent;
    return notes.noteOn(note, ctx);
}

EngineStatus Voice::noteOff(uint8_t note)
{
    if (!attached)
        return EngineStatus::invalid_state;
    return notes.noteOff(note);
}

void Voice::stopAllNotes()
{
    notes.stopAllNotes();
}

void Voice::applyOp(const VoiceOp& op)
{
    if (op.ticket > appliedTicket)
        appliedTicket = op.ticket;
    switch (op.kind) {
    case VoiceOpKind::SetPlayback: setPlaybackEnabled(op.flag != 0); break;
    case VoiceOpKind::SetRecord:
        setRecordEnabled(op.flag != 0);
        appliedRecordRequest = op.recordRequest;
        break;
    case VoiceOpKind::CutToFrames: cutTo(op.a, std::isnan(op.b) ? heads.activeRate() : op.b); break;
    case VoiceOpKind::SeekSeconds: seekToSeconds(op.a, std::isnan(op.b) ? heads.activeRate() : op.b); break;
    case VoiceOpKind::SetLooping: heads.setLooping(op.flag != 0); break;
    case VoiceOpKind::ClearBuffer: clearBuffer(); break;
    case VoiceOpKind::BufferReplaced: replaceBuffer(op.frames); break;
    case VoiceOpKind::NoteOn: noteOn(op.note); break;
    case VoiceOpKind::NoteOff: noteOff(op.note); break;
    case VoiceOpKind::SetContentRange:
        if (op.frames <= op.frames2 && op.frames2 <= bufferFrames) {
            written.start = op.frames;
            written.end = op.frames2;
            // The range is also what the loop reports as its content: the
            // whole buffer the replacement before it claimed would outlive a
            // save and restore.
            if (op.frames < op.frames2) {
                contentStart = op.frames;
                contentEnd = op.frames2;
                hasContent = 1;
            }
            updateFoldReads();
        }
        break;
    default: break;
    }
}

EngineStatus Voice::setLoopWindow(uint32_t start, uint32_t end)
{
    if (!attached)
        return EngineStatus::invalid_state;
    if (start >= end || end > bufferFrames)
        return EngineStatus::invalid_argument;
    windowStart = start;
    windowEnd = end;
    tail.clearBookkeeping();
    notes.moveIntoWindow(start, end);
    heads.setWindow(start, end);
    recordWriter.setWindow(start, end);
    const PlayHead& a = heads.activeHead();
    const double p = a.position;
    const bool outside = p < double(start) || p >= double(end);
    const bool forceCut = outside && a.state != uint8_t(HeadState::FadeOut);
    if (headTraceEnabled()) {
        const double t = sampleRate > 0.0 ? double(sampleClock) / sampleRate : 0.0;
        headTrace("[HEADDBG_BOUNDARY_SET voice=%u t=%.3fs loop=[%u,%u) phase=%.2f outside=%d forceCut=%d "
                  "activeState=%s activeRate=%.4f]\n",
                  voiceNumber, t, start, end, p, int(outside), int(forceCut), headStateName(a.state), a.rate);
        if (outside)
            headTrace("[HEADDBG_BOUNDARY voice=%u t=%.3fs outside=1 forceCut=%d phase=%.2f loop=[%u,%u) "
                      "activeState=%s activeRate=%.4f\n",
                      voiceNumber, t, int(forceCut), p, start, end, headStateName(a.state), a.rate);
    }
    if (forceCut) {
        const double rate = a.rate;
        cutTo(wrapToLoopWindow(p), rate);
        if (gate.state() == RecordGateState::Tail)
            tail.restartAt(span(), heads.activeHead().position, rate < 0.0);
    }
    if (written.start > windowEnd)
        written.start = windowStart;
    if (written.end < windowStart)
        written.end = windowEnd;
    updateFoldReads();
    return EngineStatus::ok;
}

double Voice::wrapToLoopWindow(double x) const
{
    const double len = double(windowEnd) - double(windowStart);
    if (!(len > 0.0))
        return windowStart;
    double m = std::fmod(x - double(windowStart), len);
    if (m < 0.0)
        m += len;
    return double(windowStart) + m;
}

double Voice::windowPhase(double position) const
{
    const double len = double(windowEnd) - double(windowStart);
    if (!(len > 0.0))
        return 0.0;
    double ph = (position - double(windowStart)) / len;
    ph -= std::floor(ph);
    if (ph < 0.0)
        ph += 1.0;
    if (ph >= 1.0)
        ph = 0.0;
    return ph;
}

double Voice::transportPositionSeconds() const
{
    return sampleRate > 0.0 ? heads.transportPosition() / sampleRate : 0.0;
}

double Voice::headPositionSeconds() const
{
    return sampleRate > 0.0 ? heads.activeHead().position / sampleRate : 0.0;
}

void Voice::publishView()
{
    VoiceView& v = viewScratch;
    v.sampleRate = sampleRate;
    v.activeRate = heads.activeRate();
    v.pan = panRamp.currentValue();
    v.volumeGain = volumeRamp.currentValue();
    v.rateMultiplier = rateMultiplier;
    v.bufferFrames = bufferFrames;
    v.windowStart = windowStart;
    v.windowEnd = windowEnd;
    v.contentStart = contentStart;
    v.contentEnd = contentEnd;
    v.writtenStart = written.start;
    v.writtenEnd = written.end;
    v.hasContent = hasContent;
    const PlayHead& a = heads.activeHead();
    const PlayHead& b = heads.inactiveHead();
    v.headState[0] = a.state;
    v.headState[1] = b.state;
    v.headPosition[0] = a.position;
    v.headPosition[1] = b.position;
    v.headRate[0] = a.rate;
    v.headRate[1] = b.rate;
    v.noteCount = 0;
    for (uint32_t i = 0; i < notes.activeCount() && i < 128; ++i) {
        const NoteHead& h = notes.head(notes.activeNote(i));
        VoiceNoteView& nv = v.notes[v.noteCount++];
        nv.note = h.note;
        nv.state = h.displayState();
        nv.releasing = h.releasing() ? 1 : 0;
        nv.position = h.position;
        nv.level = h.level;
        nv.pitchRatio = h.pitchRatio;
    }
    publishedView.write(v, offsetof(VoiceView, notes) + sizeof(VoiceNoteView) * v.noteCount);
}

} // namespace yemt
