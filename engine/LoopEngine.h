#pragma once
// yemt::LoopEngine: the sample-accurate looper core. It owns a fixed set of voice
// slots (one Voice per loop), the sample clock, the command and event queues, the
// operation queue, the routing matrix and the buffer store, and renders every block
// on the audio thread.
//
// Thread model
// ------------
// * No data races. A value written by one thread and read by another is an atomic or
//   crosses through a queue.
// * process() and drainEvents() run on the audio thread. process() never allocates,
//   locks or does I/O, and flushes denormals while it runs.
// * prepare(), createLoop(), releaseLoop(), loadLoopAudio(), importLoopSnapshot() and
//   adoptLoopAudio() run while process() does not (the processor suspends processing around them, or
//   calls them on the audio thread itself). Voices are constructed once at prepare
//   and reset in place on release, so none of these allocates or frees a voice, and a
//   thread that queries a loop while it is released gets invalid_voice_id or the
//   reset voice, never freed memory.
// * Per-voice parameter setters (rate, volume, pan, fade, keep and write gains, ramp
//   times, note settings ...) may be called from any thread: they store targets into
//   relaxed atomics; the audio thread takes them at the start of its next block and
//   its ramps start from where they stand, so a value set before a block is heard
//   from that block on. The global gain setters work the same way.
// * Operations that change several fields of a voice at once (transport, cuts and
//   seeks, clear, buffer replacement, note on and off, tape-stop mode) are carried to
//   the audio thread through a fixed-size multi-producer operation queue and applied
//   at the start of the next block, in the order they were queued. What queries
//   report about them (playing, recording, targets, the published position) is
//   updated at once, so a caller reads back what it set.
// * Window changes travel through the command ring (any number of producer threads)
//   stamped with the engine clock, and apply at the start of the block they fall in.
//   A change accepted with ok is applied (and reported by LoopWindowApplied, or
//   counted in lostEventCount when the event ring is full), or counted in
//   failedCommandCount or supersededCommandCount; none goes missing.
// * Play positions are published per slot: the audio thread writes a block record
//   after every block, control threads that jump a loop write a control record with a
//   ticket that the queued jump carries; each record has one writer side, and readers
//   never block either.
// * Queries read atomics and per-voice records the audio thread publishes after every
//   block through sequence locks.
// * copyLoopBuffers runs on a control thread beside process(): the two meet only
//   through a request the audio thread answers at a block boundary (see
//   LoopBufferCopy.h); the whole-buffer read beside the writer is the one race
//   the engine allows, and it is made good before the copy is used.
// * "YEMT_DEBUG_HEADS" is read once; trace lines go through a fixed ring to a writer
//   thread, so a slow stderr never blocks the audio thread.
//
// Non-finite numbers: every setter and every time argument refuses NaN and
// infinities with invalid_argument and changes nothing (level setters in dB accept
// minus infinity, which means silence). Seconds are range-checked in double before
// any conversion to frames; ramp times are capped at 60 s.

#include "engine/ControlOpQueue.h"
#include "engine/EngineQueues.h"
#include "engine/EngineTypes.h"
#include "engine/LinearRamp.h"
#include "engine/LoopBufferCopy.h"
#include "engine/LoopBufferStore.h"
#include "engine/RoutingMatrix.h"
#include "engine/Voice.h"
#include "engine/VoiceSlotTable.h"
#include "engine/reverb/ReverbSendBus.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yemt {

class LoopEngine {
public:
    LoopEngine();
    ~LoopEngine();
    LoopEngine(const LoopEngine&) = delete;
    LoopEngine& operator=(const LoopEngine&) = delete;

    // ---- lifecycle (not while process runs) ----
    EngineStatus prepare(const EngineConfig& config);
    HandleResult createLoop(const LoopCreateParams& params);
    EngineStatus releaseLoop(VoiceHandle handle);

    // ---- audio thread ----
    EngineStatus process(const EngineAudioBlock& block);
    CountResult drainEvents(EngineEvent* out, uint64_t capacity);

    // ---- global gains (any thread) ----
    EngineStatus setInputGainDb(double db);
    EngineStatus setDryGainDb(double db);
    EngineStatus setWetGainDb(double db);
    EngineStatus setInputGainRampSeconds(double seconds);
    EngineStatus setDryGainRampSeconds(double seconds);
    EngineStatus setWetGainRampSeconds(double seconds);
    ScalarResult inputGainDb() const;
    ScalarResult dryGainDb() const;
    ScalarResult wetGainDb() const;
    EngineStatus setRecordChainEnabled(uint8_t on);
    FlagResult recordChainEnabled() const;

    // ---- transport and jumps (any thread) ----
    EngineStatus applyTransport(VoiceHandle handle, TransportAction action);
    EngineStatus applyTransport(VoiceHandle handle, uint8_t action);
    EngineStatus setPlaybackEnabled(VoiceHandle handle, bool on);
    EngineStatus seekToWindowFraction(VoiceHandle handle, double fraction);
    EngineStatus seekToSeconds(VoiceHandle handle, double seconds);

    // ---- windows ----
    EngineStatus scheduleLoopWindow(VoiceHandle handle, double startSeconds, double endSeconds);
    EngineStatus stopAndSetLoopWindow(VoiceHandle handle, double startSeconds, double lengthSeconds);
    EngineStatus setLoopLengthSeconds(VoiceHandle handle, double seconds);
    EngineStatus setLoopStartSeconds(VoiceHandle handle, double seconds);
    EngineStatus setLoopWindowInContent(VoiceHandle handle, double startFraction, double endFraction);
    LoopWindowResult loopWindowSeconds(VoiceHandle handle) const;
    ScalarResult loopLengthSeconds(VoiceHandle handle) const;
    LoopWindowResult loopWindowInContent(VoiceHandle handle) const;
    EngineStatus seekToContentFraction(VoiceHandle handle, double fraction);

    // ---- recording (any thread) ----
    EngineStatus setKeepGain(VoiceHandle handle, double gain);
    EngineStatus setKeepGainRampSeconds(VoiceHandle handle, double seconds);
    EngineStatus setWriteGain(VoiceHandle handle, double gain);
    EngineStatus setWriteGainRampSeconds(VoiceHandle handle, double seconds);
    EngineStatus setKeepFilterCutoff(VoiceHandle handle, double hz);
    EngineStatus setRecordTailSeconds(VoiceHandle handle, double seconds);
    EngineStatus setRecordContinuous(VoiceHandle handle, bool on);
    EngineStatus setRecordOnceFrames(VoiceHandle handle, uint64_t frames);

    // ---- clearing, loading, importing, exporting ----
    // clearLoop from any thread (applied at the next block). loadLoopAudio and
    // importLoopSnapshot copy into the loop's buffer on the calling thread: call them
    // while process() does not run. exportLoop copies the buffer out and writes files
    // (never on the audio thread).
    EngineStatus clearLoop(VoiceHandle handle);
    EngineStatus loadLoopAudio(VoiceHandle handle, const LoopAudio& audio);
    EngineStatus importLoopSnapshot(VoiceHandle handle, const LoopSnapshotImport& import);
    // loadLoopAudio (a zero loopEndFrame) or importLoopSnapshot without the copy:
    // arrays allocated and filled on a control thread become the loop's buffer in
    // constant time. Call it while process() does not run, as the two above; the
    // old arrays are untouched once it returns, so the caller frees them then.
    // Every refusal but queue_overflow leaves the loop and its arrays as they
    // were; with queue_overflow the new arrays are adopted all the same (the
    // loop plays them with what of the layout reached it), so the caller keeps
    // them and frees the old ones.
    EngineStatus adoptLoopAudio(VoiceHandle handle, const LoopBufferAdoption& adoption);
    EngineStatus exportLoop(VoiceHandle handle, const std::string& wavPath, const std::string& jsonPath);
    // Copies the loop's two channels (its whole buffer) into left and right, which
    // hold capacityFrames each, as they stand at one block boundary, while
    // process() keeps running on the audio thread (see LoopBufferCopy.h). Any
    // thread but the audio thread; one copy at a time (a second caller meanwhile
    // gets invalid_state). Blocks until the audio thread has answered, normally
    // two blocks plus the copy. A loop released, replaced or loaded with other
    // audio meanwhile fails with invalid_voice_id; a buffer longer than the
    // capacity with capacity_exceeded.
    EngineStatus copyLoopBuffers(VoiceHandle handle, double* left, double* right, uint64_t capacityFrames,
                                 const LoopCopyHooks& hooks, LoopCopyResult* result);
    LoopCopyCounts loopCopyCounts() const;

    // ---- notes (any thread; applied at the start of the next block) ----
    EngineStatus noteOn(VoiceHandle handle, uint8_t note, uint8_t velocity);
    EngineStatus noteOff(VoiceHandle handle, uint8_t note);

    // ---- colour stages and sends (any thread) ----
    EngineStatus setPostHighpassHz(VoiceHandle handle, double hz);
    EngineStatus setPostHighpassQ(VoiceHandle handle, double q);
    EngineStatus setPostLowpassHz(VoiceHandle handle, double hz);
    EngineStatus setPostLowpassQ(VoiceHandle handle, double q);
    EngineStatus setTapeBassBoostDb(VoiceHandle handle, double db);
    EngineStatus setTapeBassFrequencyHz(VoiceHandle handle, double hz);
    EngineStatus setTapeBassQ(VoiceHandle handle, double q);
    EngineStatus setTapeBias(VoiceHandle handle, double bias);
    EngineStatus setTapePregain(VoiceHandle handle, double drive);
    EngineStatus setReverbSend(VoiceHandle handle, double level);
    EngineStatus applyParameterUpdate(VoiceHandle handle, const VoiceParameterUpdate& update);

    // ---- the shared reverb (any thread) ----
    EngineStatus setReverbPredelayMs(double ms);
    EngineStatus setReverbInputAmountPercent(double percent);
    EngineStatus setReverbInputLowpassHz(double hz);
    EngineStatus setReverbInputHighpassHz(double hz);
    EngineStatus setReverbDampingHz(double hz);
    EngineStatus setReverbModFrequencyHz(double hz);
    EngineStatus setReverbModDepthMs(double ms);
    EngineStatus setReverbShimmerPercent(double percent);
    EngineStatus setReverbPredelayRampSeconds(double seconds);
    EngineStatus setReverbInputAmountRampSeconds(double seconds);
    EngineStatus setReverbInputLowpassRampSeconds(double seconds);
    EngineStatus setReverbInputHighpassRampSeconds(double seconds);
    EngineStatus setReverbDampingRampSeconds(double seconds);
    EngineStatus setReverbModFrequencyRampSeconds(double seconds);
    EngineStatus setReverbModDepthRampSeconds(double seconds);
    EngineStatus setReverbShimmerRampSeconds(double seconds);
    // The value a setter above last stored, as the reverb glides to it.
    ScalarResult reverbTarget(ReverbParameter parameter) const;

    // ---- routing (any thread) ----
    EngineStatus setLiveInputGain(VoiceHandle handle, double left, double right);
    EngineStatus setRouteGain(VoiceHandle source, VoiceHandle destination, double left, double right);

    // ---- loop parameters (any thread) ----
    EngineStatus setRate(VoiceHandle handle, double rate);
    EngineStatus setVolumeGain(VoiceHandle handle, double gain);
    EngineStatus setVolumeDb(VoiceHandle handle, double db, double rampSeconds);
    EngineStatus setPan(VoiceHandle handle, double pan, double rampSeconds);
    EngineStatus setFadeSeconds(VoiceHandle handle, double seconds);

    // ---- queries (any thread) ----
    LoopState loopState(VoiceHandle handle) const;
    HeadSnapshotList headSnapshots(VoiceHandle handle) const;
    CountResult loopCycleCount(VoiceHandle handle) const;
    FlagResult isRecording(VoiceHandle handle) const;
    // Read while process() does not run, for a layout that stands at a block
    // boundary; the identity and the count may be read any time.
    LoopBufferState loopBufferState(VoiceHandle handle) const;
    // Commands accepted and not run yet (window changes among them): what the
    // queries report does not show them.
    uint64_t unrunCommandCount() const { return queues->unrunCommandCount(); }
    // Runs what the next block would run first (the queued voice operations,
    // then the commands due now), for a caller that keeps process() out and
    // must see their outcome before any block comes: a state save, whose
    // window changes would otherwise wait for an audio device that may not
    // run. Later blocks find them done.
    void runDueWorkOutsideBlock();
    // Whether adoptLoopAudio with the window laid out (a loopEndFrame) on a
    // loop just made, and a transport change after it, would find room in the
    // queues now: asked
    // first, a full queue refuses the adoption before the loop is touched.
    // Exact while process() does not run and no other thread calls the engine.
    bool hasRoomToAdoptLoopAudio() const
    {
        return ops->room() >= kAdoptionVoiceOps && queues->commandRoom() >= kAdoptionWindowCommands;
    }
    bool isPrepared() const { return ready.load() != 0; }
    uint64_t currentSampleClock() const { return sampleClock.load(std::memory_order_acquire); }
    double engineSampleRate() const { return sampleRate; }
    uint32_t capacity() const { return voiceCapacity; }
    // Queued commands that could not be carried out when their block came (their
    // loop was released, or their window no longer fits); each was skipped and the
    // block rendered without it.
    CountResult failedCommandCount() const;
    // Window changes accepted but skipped because audio loaded into their loop after
    // they were queued brought its own window. Every accepted command is applied,
    // failed or superseded.
    CountResult supersededCommandCount() const;
    // Events that found the event ring full (the processor drains too seldom); every
    // event the engine raises is either drained or counted here.
    CountResult lostEventCount() const;
    EngineStatus lastFailedCommandStatus() const { return lastCommandFailure.load(); }

private:
    struct GlobalGain {
        std::atomic<double> db{0.0};
        std::atomic<double> rampSeconds{0.0};
        LinearRamp ramp;
        double appliedDb = 0.0;
        double appliedRampSeconds = 0.0;
        void init(double value);
        void pull(double sampleRate);
    };

    EngineStatus checkHandle(VoiceHandle handle) const;
    struct ContentRange {
        EngineStatus status;
        double start;
        double end;
    };
    // The recorded content in seconds when the loop has any, else the window.
    ContentRange contentOrWindowSeconds(VoiceHandle handle) const;
    EngineStatus setGainDb(GlobalGain& gain, double db);
    EngineStatus setGainRamp(GlobalGain& gain, double seconds);
    HandleResult allocateVoice(double* left, double* right, uint32_t frames, uint32_t start, uint32_t end,
                               double fadeSeconds);
    EngineStatus releaseVoice(VoiceHandle handle);
    EngineStatus pushOp(VoiceHandle handle, VoiceOp op);
    // Record and playback off (queued, reported at once), looping on.
    EngineStatus stopAndLoop(VoiceHandle handle);
    // With an adoption the arrays become the loop's buffer instead of being copied.
    EngineStatus loadAudio(VoiceHandle handle, const LoopAudio& audio, bool queueWindow,
                           const LoopBufferAdoption* adoption);
    // The snapshot's own rate fields are not read: sourceSampleRate is (0: the engine's).
    EngineStatus importSnapshot(VoiceHandle handle, const LoopSnapshotImport& in, double sourceSampleRate,
                                const LoopBufferAdoption* adoption);
    EngineStatus reverbParameter(ReverbParameter parameter, double value);
    EngineStatus reverbSlew(ReverbParameter parameter, double seconds);
    void applyQueuedOps();
    // Answers a pending copy request (audio thread at a block's start, or a
    // copying thread while the audio thread is kept out).
    void serviceLoopCopy(bool unlimited);
    static void runCommandCallback(const EngineCommand& command, uint32_t frameOffset, void* context);
    void executeCommand(const EngineCommand& command, uint32_t frameOffset);
    void recordCommandFailure(const EngineCommand& command, uint32_t frameOffset, EngineStatus status);
    bool slotActive(uint32_t slot) const { return slot < voiceCapacity && activeSlots[slot] != 0; }

    std::atomic<uint8_t> ready{0};
    double sampleRate = 48000.0;
    uint32_t voiceCapacity = 0;
    uint32_t maxBlockFrames = 0;
    std::atomic<uint64_t> sampleClock{0};
    std::unique_ptr<EngineQueues> queues;
    std::unique_ptr<ControlOpQueue> ops;
    // What an adoption with its window pushes (stop and loop, the buffer's
    // replacement, the content range, the cut to the window's start) and a
    // transport change after it, with a loop made anew for it first
    // (createLoop's stop, window and seek); and their two window commands.
    static constexpr uint32_t kAdoptionVoiceOps = 16;
    static constexpr uint32_t kAdoptionWindowCommands = 2;
    std::unique_ptr<VoiceSlotTable> slots;
    std::unique_ptr<RoutingMatrix> routing;
    std::unique_ptr<LoopBufferStore> bufferStore;
    ReverbSendBus reverbBus;
    std::unique_ptr<Voice[]> voices;
    // The voices' one note journal (see Voice::useNoteJournal): they render one
    // after another, each using it only inside its render.
    NoteBlockJournal noteJournal{1, 1};
    std::vector<uint8_t> activeSlots;
    std::unique_ptr<std::atomic<uint32_t>[]> windowEpochs;
    std::vector<double> voiceOutputLeft, voiceOutputRight, voiceInputLeft, voiceInputRight;
    std::vector<double*> voiceOutputLeftPtrs, voiceOutputRightPtrs, voiceInputLeftPtrs, voiceInputRightPtrs;
    std::vector<uint32_t> activeList;
    std::vector<double> scaledInputLeft, scaledInputRight, dryGains, wetGains;
    GlobalGain inputGain, dryGain, wetGain;
    std::atomic<uint8_t> recordChain{0};
    std::atomic<uint64_t> failedCommands{0};
    std::atomic<uint64_t> supersededCommands{0};
    std::atomic<EngineStatus> lastCommandFailure{EngineStatus::ok};
    std::unique_ptr<LoopCopyChannel> copyChannel;
    struct {
        std::atomic<uint64_t> copies{0};
        std::atomic<uint64_t> keptAudioOut{0};
    } copyStats;
    // Block currently being rendered (audio thread), for dating command events.
    uint64_t blockClock = 0;
};

} // namespace yemt
