#pragma once
// The DSP object of one loop: two crossfading play heads reading the loop buffer,
// the record path writing into it, note heads, then the colour stages (tape,
// filters), volume and pan.
//
// Threads:
//  - attach and resetToDefaults: while the block cycle does not run (loop creation
//    and release; the engine keeps the voice object for its whole life, so a query
//    racing a release reads a reset voice, never freed memory);
//  - the setters (setRate, setVolumeGain, setPan, ...): any thread; they clamp and
//    store into `controls` (atomics) and the audio thread picks them up at the start
//    of its next block;
//  - render, applyOp, setLoopWindow and the transport, cut, clear and note
//    operations below them: the audio thread only (other threads reach them through
//    the engine's operation queue);
//  - view(), cycleCount(), the request flags and targets: any thread.

#include "engine/ControlOpQueue.h"
#include "engine/EngineTypes.h"
#include "engine/HeadPair.h"
#include "engine/LinearRamp.h"
#include "engine/PendingZeroing.h"
#include "engine/RecordGate.h"
#include "engine/RecordTail.h"
#include "engine/RecordWriter.h"
#include "engine/SeqlockValue.h"
#include "engine/VoiceControls.h"
#include "engine/dsp/PostFilterStage.h"
#include "engine/dsp/TapeStage.h"
#include "engine/dsp/TapeStop.h"
#include "engine/notes/NoteBlockJournal.h"
#include "engine/notes/NoteHeadBank.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace yemt {

class EngineQueues;

struct VoiceRenderBlock {
    const double* liveInputLeft = nullptr;
    const double* liveInputRight = nullptr;
    const double* recordInputLeft = nullptr;
    const double* recordInputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    uint32_t frames = 0;
};

// Audio-thread state of a voice: plain data, reset by assignment.
struct VoiceCore {
    HeadPair heads;
    NoteHeadBank notes;
    RecordWriter recordWriter;
    RecordGate gate;
    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    uint32_t bufferFrames = 0;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
    WrittenRange written;
    uint8_t hasContent = 0;
    uint32_t contentStart = 0;
    uint32_t contentEnd = 0;
    RecordTail tail;
    // Frames that must read as silence (a clear, a widened window), zeroed a
    // bounded amount per block ahead of the heads.
    PendingZeroing zeroing;
    uint32_t voiceNumber = 0xFFFFFFFFu;
    uint64_t sampleClock = 0;
    uint8_t attached = 0;
    uint8_t playbackEnabled = 0;
    uint8_t recordEnabled = 0;
    uint8_t transportChanged = 0;
    double sampleRate = 48000.0;
    double rateMultiplier = 1.0;
    double fadeSeconds = 0.01;
    double keepFilterCutoffHz = 0.0;
    NoteParams noteParams;
    uint64_t resetPeriodFrames = 0;
    uint64_t elapsedPlayingFrames = 0;
    uint64_t nextResetFrame = 0;
    LinearRamp rateRamp{1.0};
    LinearRamp keepRamp{1.0};
    LinearRamp writeRamp{1.0};
    LinearRamp volumeRamp{1.0};
    LinearRamp panRamp{0.0};
    // Last control values taken over from the setters.
    double appliedVolumeTarget = 1.0;
    double appliedVolumeRampSeconds = 0.0;
    double appliedPanTarget = 0.0;
    double appliedPanRampSeconds = 0.0;
    double appliedKeep = 1.0;
    double appliedKeepRampSeconds = 0.0;
    double appliedWrite = 1.0;
    double appliedWriteRampSeconds = 0.0;
    double appliedRateTarget = 1.0;
    // Pan law cache: cos and sin of the pan angle of the last pan value used.
    double cachedPan = 0.0;
    double panCos = 0.7071067811865476;
    double panSin = 0.7071067811865476;
    uint64_t appliedTicket = 0;
    // The number of the record request the voice last took over.
    uint64_t appliedRecordRequest = 0;
    uint64_t nextTraceTime = 0;
};

class Voice : private VoiceCore {
public:
    Voice() = default;
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Lifecycle (not while the block cycle runs).
    EngineStatus attach(double sampleRate, double* left, double* right, uint32_t frames, uint32_t windowStart,
                        uint32_t windowEnd, double fadeSeconds, uint32_t voiceNumber);
    void resetToDefaults();
    // Reads and writes these arrays (as long as the current ones) from now on;
    // the pending clear goes with the old ones. The engine queues the buffer's
    // new layout behind it (BufferReplaced), so no block renders in between.
    void adoptBuffers(double* left, double* right);
    void setEventQueue(EngineQueues* queues) { eventQueue = queues; }
    // The note heads' block journal, sized for the engine's longest block. The
    // engine renders its voices one after another on the audio thread, and a
    // voice uses the journal only inside render, so one serves them all. Without
    // one (or with one shorter than a block) notes do not sound.
    void useNoteJournal(NoteBlockJournal* shared) { journal = shared; }

    // Any thread: settings picked up at the next block.
    void setRate(double rate);
    void setRateMultiplierTarget(double multiplier);
    void setVolumeGain(double gain);
    void setVolumeRampSeconds(double seconds);
    void setPan(double pan);
    void setPanRampSeconds(double seconds);
    void setKeepGain(double gain);
    void setKeepGainRampSeconds(double seconds);
    void setWriteGain(double gain);
    void setWriteGainRampSeconds(double seconds);
    void setKeepFilterCutoff(double hz);
    void setRecordTailSeconds(double seconds);
    void setRecordContinuous(bool on);
    EngineStatus setRecordOnceFrames(uint64_t frames);
    void setFadeSeconds(double seconds);
    void setNoteParams(const NoteParams& params);
    void setTapeStopMode(TapeStopMode mode) { tapeStop.setMode(mode); }
    TapeStage& tapeStage() { return tape; }
    PostFilterStage& postFilterStage() { return postFilters; }
    void requestPlayback(bool on) { controls.playRequested.store(on ? 1 : 0); }
    // A record request is numbered before its operation is queued (the
    // operation carries the number) and stored once it is queued.
    uint64_t takeRecordRequestNumber() { return controls.recordRequestNumbers.fetch_add(1) + 1; }
    void requestRecord(uint64_t number, bool on);

    // Any thread: queries.
    bool isPlaybackEnabled() const { return controls.playRequested.load() != 0; }
    bool isRecordEnabled() const { return (controls.recordRequest.load() & 1u) != 0; }
    double targetVolumeGain() const { return controls.volumeTarget.load(std::memory_order_relaxed); }
    double targetPan() const { return controls.panTarget.load(std::memory_order_relaxed); }
    double baseRateSetting() const { return controls.baseRate.load(std::memory_order_relaxed); }
    uint64_t cycleCount() const { return cycleCounter.load(std::memory_order_relaxed); }
    // Which buffer the voice plays (new for every buffer it is given, never
    // reused in the process; 0 while detached) and how often it was written
    // since it was given: a save that finds both as they were needs no new
    // copy of it.
    uint64_t bufferIdentity() const { return identity.load(std::memory_order_relaxed); }
    uint64_t bufferWriteCount() const { return writeCount.load(std::memory_order_relaxed); }
    // Any thread: the buffer was, or is about to be, written other than by a
    // block (a load, a clear on its way).
    void countBufferWrite() { writeCount.fetch_add(1, std::memory_order_relaxed); }
    // The view with only the notes in use (a voice mostly holds a few of its 128).
    void view(VoiceView& out) const
    {
        publishedView.readUsed(out, offsetof(VoiceView, notes), [](const VoiceView& v) {
            return offsetof(VoiceView, notes)
                   + sizeof(VoiceNoteView) * std::min<size_t>(v.noteCount, std::size(v.notes));
        });
    }
    // The view without its notes, which hold nearly all of its bytes: for
    // readers of the rest (the editor asks every loop's state each frame).
    void viewWithoutNotes(VoiceView& out) const
    {
        static_assert(offsetof(VoiceView, notes) + sizeof(VoiceView::notes) == sizeof(VoiceView),
                      "the notes close the view: all the rest lies before them");
        publishedView.read(out, offsetof(VoiceView, notes));
    }
    const VoiceControls& settings() const { return controls; }

    // Audio thread.
    void setSampleClock(uint64_t clock) { sampleClock = clock; }
    EngineStatus render(const VoiceRenderBlock& block);
    void applyOp(const VoiceOp& op);
    EngineStatus setLoopWindow(uint32_t start, uint32_t end);
    void setPlaybackEnabled(bool on);
    // Volume and pan jump to their targets (only while nothing is heard).
    void settleLevels();
    void setRecordEnabled(bool on);
    void cutTo(double position, double rate);
    void seekToSeconds(double seconds, double rate);
    EngineStatus clearBuffer();
    // The caller copied new audio to the start of the buffer (and zeroed the rest):
    // window, written and content range become [0, frames).
    EngineStatus replaceBuffer(uint32_t frames);
    EngineStatus noteOn(uint8_t note);
    EngineStatus noteOff(uint8_t note);
    void stopAllNotes();
    // Marks every frame the voice writes from now on in the map (null: none).
    void setWriteMap(BufferWriteMap* map)
    {
        recordWriter.setWriteMap(map);
        zeroing.setWriteMap(map);
    }
    // The frames that read as silence but still hold old audio, as ranges.
    const PendingZeroing& pendingZeroing() const { return zeroing; }
    // Clears [start, end) over the next blocks, ahead of the heads (window growth).
    void scheduleZeroing(uint32_t start, uint32_t end, bool descending) { zeroing.schedule(start, end, descending); }
    double transportPositionSeconds() const;
    double headPositionSeconds() const;
    double activeHeadRate() const { return heads.activeRate(); }
    uint64_t appliedControlTicket() const { return appliedTicket; }
    uint32_t bufferLength() const { return bufferFrames; }
    uint32_t loopStartFrame() const { return windowStart; }
    uint32_t loopEndFrame() const { return windowEnd; }
    uint32_t writtenStartFrame() const { return written.start; }
    uint32_t writtenEndFrame() const { return written.end; }
    // The recorded content once a take has ended (queries report the window until then).
    bool hasRecordedContent() const { return hasContent && contentStart < contentEnd; }
    uint32_t contentStartFrame() const { return contentStart; }
    uint32_t contentEndFrame() const { return contentEnd; }
    bool isAttached() const { return attached != 0; }
    const HeadPair& headPair() const { return heads; }
    void publishView();
    // Audio thread, once per block after the operations and the render: counts
    // the block when the record path or the clearing wrote into the buffer.
    void countBlockWrites()
    {
        if (recordWriter.takeWrote() | zeroing.takeZeroed())
            countBufferWrite();
    }

    double wrapToLoopWindow(double x) const;
    double windowPhase(double position) const;
    static uint32_t seedRandom(uint32_t voiceNumber);

private:
    void pullControls();
    void postEvent(EngineEventKind kind, uint32_t frameOffset, uint64_t sampleTime);
    void scheduleNextReset();
    void recomputeResetPeriod();
    void updateFoldReads();
    uint32_t steadyRun(uint32_t first, uint32_t count, double rate, bool notesSounding, double* outL, double* outR);
    void renderOutputStages(double* outL, double* outR, uint32_t n, bool notesSounding, bool foldReads);
    NoteBufferView noteBufferView(bool foldReads) const;
    uint32_t recordingRun(uint32_t first, uint32_t count, double rate, double* outL, double* outR, double& position);
    uint32_t writeRecordingRun(uint32_t first, uint32_t count, double rate, double position, const double* recL,
                               const double* recR, const LoopSpan& loop, uint32_t tailLength);
    void traceBlock(uint32_t frames);
    uint32_t tailFrames() const;
    LoopSpan span() const { return LoopSpan{bufferLeft, bufferRight, bufferFrames, windowStart, windowEnd}; }

    VoiceControls controls;
    // Stages with settings of their own that other threads set through atomics.
    TapeStage tape;
    PostFilterStage postFilters;
    TapeStop tapeStop;
    // What note heads need to render the block head by head: the rate of every
    // sample and the frames the record path overwrote. The engine's, shared by
    // its voices (useNoteJournal): one is most of a megabyte, and sixteen of
    // them, written at prepare, were a fifth of what the window's first paint
    // waited for.
    NoteBlockJournal* journal = nullptr;
    // Built here before each publication (a 4 kB record, kept off the stack).
    VoiceView viewScratch;
    SeqlockValue<VoiceView> publishedView;
    std::atomic<uint64_t> cycleCounter{0};
    std::atomic<uint64_t> identity{0};
    std::atomic<uint64_t> writeCount{0};
    EngineQueues* eventQueue = nullptr;
};

} // namespace yemt
