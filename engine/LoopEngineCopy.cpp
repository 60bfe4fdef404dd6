// Copying a loop's buffers beside the running audio thread. See LoopBufferCopy.h
// for the method and LoopEngine.h for the thread model.

#include "engine/LoopEngine.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace yemt {

namespace {

// Passes in which the copying thread takes the marked chunks back before the
// last one runs with the audio thread kept out.
constexpr uint32_t kHandBackPasses = 4;

static_assert(PendingZeroing::kMaxRanges <= LoopCopyChannel::kMaxSilentRanges,
              "every range a voice keeps pending fits the copy's answer");

} // namespace

// The copying thread reads frames that the audio thread may be writing at that
// moment: in C++ terms a data race, and the values read there may be torn. It
// is sound here because every frame the audio thread writes while the copy runs
// lies in a chunk of the write map, and every marked chunk is copied again at a
// block boundary, by the audio thread itself (or while it is kept out), before
// the copy is used: the frames read here in a race are always overwritten. The
// loop is plain loads and stores (a compiler barrier per stretch keeps it from
// becoming a call to memcpy, which ThreadSanitizer would see), and ThreadSanitizer
// does not watch this one function, so its build reports the races that matter.
__attribute__((no_sanitize("thread"))) void copyLoopFramesBesideWriter(const double* sourceLeft,
                                                                       const double* sourceRight, double* left,
                                                                       double* right, uint32_t from, uint32_t to)
{
    constexpr uint32_t kStretch = 8;
    uint32_t i = from;
    for (; i + kStretch <= to; i += kStretch) {
        for (uint32_t k = 0; k < kStretch; ++k) {
            left[i + k] = sourceLeft[i + k];
            right[i + k] = sourceRight[i + k];
        }
        asm volatile("" ::: "memory");
    }
    for (; i < to; ++i) {
        left[i] = sourceLeft[i];
        right[i] = sourceRight[i];
    }
}

void LoopEngine::serviceLoopCopy(bool unlimited)
{
    LoopCopyChannel& c = *copyChannel;
    const uint32_t phase = c.phase.load(std::memory_order_acquire);
    if (phase != LoopCopyChannel::StartRequested && phase != LoopCopyChannel::RecopyRequested)
        return;
    const uint64_t budgetFrames = unlimited ? ~uint64_t(0) : c.budgetFrames;
    const uint32_t slot = c.handle.slot;
    const LoopBufferRecord record = bufferStore->record(slot);
    // A loop released, replaced or given other audio since the copy began: the
    // copy fails (the voice of a released loop has dropped the map already).
    const bool same = checkHandle(c.handle) == EngineStatus::ok && slotActive(slot) && record.attached
                      && record.left == c.sourceLeft && record.right == c.sourceRight && record.frames == c.frames
                      && windowEpochs[slot].load(std::memory_order_relaxed) == c.windowEpoch;
    if (!same) {
        if (slot < voiceCapacity)
            voices[slot].setWriteMap(nullptr);
        c.phase.store(LoopCopyChannel::Failed, std::memory_order_release);
        return;
    }
    Voice& v = voices[slot];
    if (phase == LoopCopyChannel::StartRequested) {
        c.written.clear();
        v.setWriteMap(&c.written);
        c.phase.store(LoopCopyChannel::Tracking, std::memory_order_release);
        return;
    }
    const uint64_t marked = uint64_t(c.written.markedChunks()) * c.written.chunkFrames();
    if (marked > budgetFrames) {
        // Too much for this block: the copying thread copies these chunks itself
        // while the marks start over, and asks again.
        c.handedBack.takeFrom(c.written);
        c.phase.store(LoopCopyChannel::HandedBack, std::memory_order_release);
        return;
    }
    uint64_t copied = 0;
    c.written.forEachMarkedRun(c.frames, [&](uint32_t from, uint32_t to) {
        copyLoopFramesBesideWriter(c.sourceLeft, c.sourceRight, c.destinationLeft, c.destinationRight, from, to);
        copied += to - from;
    });
    v.setWriteMap(nullptr);
    c.silentRangeCount = 0;
    v.pendingZeroing().forEachPending([&](uint32_t low, uint32_t high) {
        c.silentRanges[c.silentRangeCount++] = LoopCopyChannel::FrameRange{low, high};
    });
    c.recopiedFrames += copied;
    c.layout.frames = c.frames;
    // As the queries report them: the window in force, the content once a
    // take has ended and the window until then.
    c.layout.loopStart = record.loopStart;
    c.layout.loopEnd = record.loopEnd;
    const bool content = v.hasRecordedContent();
    c.layout.contentStart = content ? v.contentStartFrame() : record.loopStart;
    c.layout.contentEnd = content ? v.contentEndFrame() : record.loopEnd;
    c.layout.sampleClock = sampleClock.load(std::memory_order_relaxed);
    c.phase.store(LoopCopyChannel::Recopied, std::memory_order_release);
}

EngineStatus LoopEngine::copyLoopBuffers(VoiceHandle handle, double* left, double* right, uint64_t capacityFrames,
                                         const LoopCopyHooks& hooks, LoopCopyResult* result)
{
    const EngineStatus st = checkHandle(handle);
    if (st != EngineStatus::ok)
        return st;
    if (left == nullptr || right == nullptr)
        return EngineStatus::null_pointer;
    LoopCopyChannel& c = *copyChannel;
    uint32_t expected = 0;
    if (!c.busy.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return EngineStatus::invalid_state; // another thread is copying
    struct Release {
        LoopCopyChannel& c;
        ~Release()
        {
            c.phase.store(LoopCopyChannel::Idle, std::memory_order_relaxed);
            c.busy.store(0, std::memory_order_release);
        }
    } release{c};

    const LoopBufferRecord record = bufferStore->record(handle.slot);
    if (!record.attached)
        return EngineStatus::invalid_voice_id;
    if (capacityFrames < record.frames)
        return EngineStatus::capacity_exceeded;
    c.handle = handle;
    c.sourceLeft = record.left;
    c.sourceRight = record.right;
    c.frames = record.frames;
    c.windowEpoch = windowEpochs[handle.slot].load(std::memory_order_relaxed);
    c.destinationLeft = left;
    c.destinationRight = right;
    c.recopiedFrames = 0;
    c.silentRangeCount = 0;
    c.budgetFrames = hooks.recopyBudgetFrames;
    c.written.reset(record.frames);
    c.handedBack.reset(record.frames);

    // Hands the request to the audio thread and waits for its answer. When no
    // answer comes in time (no audio device runs, or the audio thread stalls)
    // the request is served here while the audio thread is kept out. Without a
    // way to keep it out the wait goes on: the voice may hold the write map, so
    // the request can't simply be taken back.
    bool keptOut = false;
    const auto ask = [&](uint32_t request) {
        c.phase.store(request, std::memory_order_release);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::microseconds(int64_t(hooks.blockWaitMilliseconds * 1000.0));
        for (;;) {
            const uint32_t answer = c.phase.load(std::memory_order_acquire);
            if (answer != request)
                return answer;
            if (hooks.exclusive
                && (std::chrono::steady_clock::now() >= deadline || (hooks.audioRunning && !hooks.audioRunning())))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The audio thread may have answered just before it was kept out.
        hooks.exclusive([&] { serviceLoopCopy(true); });
        keptOut = true;
        return c.phase.load(std::memory_order_acquire);
    };

    if (ask(LoopCopyChannel::StartRequested) != LoopCopyChannel::Tracking)
        return EngineStatus::invalid_voice_id;
    copyLoopFramesBesideWriter(c.sourceLeft, c.sourceRight, left, right, 0, c.frames);
    uint32_t passes = 0;
    for (;;) {
        ++passes;
        const bool last = passes > kHandBackPasses;
        uint32_t answer;
        if (last && hooks.exclusive) {
            hooks.exclusive([&] {
                c.phase.store(LoopCopyChannel::RecopyRequested, std::memory_order_relaxed);
                serviceLoopCopy(true);
            });
            keptOut = true;
            answer = c.phase.load(std::memory_order_acquire);
        } else {
            // Without a way to keep the audio thread out, the last pass is its
            // whatever the size (each pass leaves less than the one before).
            if (last)
                c.budgetFrames = ~uint64_t(0);
            answer = ask(LoopCopyChannel::RecopyRequested);
        }
        if (answer == LoopCopyChannel::Recopied)
            break;
        if (answer != LoopCopyChannel::HandedBack)
            return answer == LoopCopyChannel::Failed ? EngineStatus::invalid_voice_id : EngineStatus::invalid_state;
        c.handedBack.forEachMarkedRun(c.frames, [&](uint32_t from, uint32_t to) {
            copyLoopFramesBesideWriter(c.sourceLeft, c.sourceRight, left, right, from, to);
        });
    }
    for (uint32_t i = 0; i < c.silentRangeCount; ++i) {
        const LoopCopyChannel::FrameRange r = c.silentRanges[i];
        std::fill(left + r.low, left + r.high, 0.0);
        std::fill(right + r.low, right + r.high, 0.0);
    }
    if (result != nullptr) {
        result->layout = c.layout;
        result->passes = passes;
        result->recopiedFrames = c.recopiedFrames;
        result->keptAudioOut = keptOut;
    }
    copyStats.copies.fetch_add(1, std::memory_order_relaxed);
    if (keptOut)
        copyStats.keptAudioOut.fetch_add(1, std::memory_order_relaxed);
    return EngineStatus::ok;
}

LoopCopyCounts LoopEngine::loopCopyCounts() const
{
    return LoopCopyCounts{copyStats.copies.load(std::memory_order_relaxed),
                          copyStats.keptAudioOut.load(std::memory_order_relaxed)};
}

} // namespace yemt
