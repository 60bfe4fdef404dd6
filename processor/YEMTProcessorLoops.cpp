// The loop operations: creating, duplicating, deleting and forgetting loops.
// They span the parts (registry, record controller, control exchange, grid).
// Message thread while processing is suspended, or the audio thread (the
// grid's create and delete); a duplicate's copy of the audio may run on a
// thread of its own.
#include "processor/YEMTProcessor.h"

#include "processor/DebugSwitches.h"

#include <algorithm>
#include <cmath>

namespace {

// A loop creation's failure: the status text when one is wanted, and no loop.
auto failingWith(juce::String* status)
{
    return [status](const juce::String& text) -> std::optional<yemt::VoiceHandle> {
        if (status != nullptr)
            *status = text;
        return std::nullopt;
    };
}

// Room kept in a saved state for its texts (control state, grid patterns,
// tile assignments) beside the loops' audio.
constexpr std::uint64_t kStateTextRoomBytes = 16u * 1024u * 1024u;
constexpr int kMostLoops = 16;

} // namespace

juce::int64 YEMTProcessor::savableSessionFrames() const
{
    const std::uint64_t fixed = kStateTextRoomBytes + kMostLoops * yemt::StateChunkFormat::kRecordHeaderBytes;
    if (maxStateChunkBytes <= fixed)
        return 0;
    return static_cast<juce::int64>((maxStateChunkBytes - fixed) / yemt::StateChunkFormat::kBytesPerFrame);
}

juce::int64 YEMTProcessor::savableLoopFrames(yemt::VoiceHandle besides) const
{
    // A save writes every loop at once, so what one loop may hold is what the
    // state has left beside the others. Reads the registry only: the grid's
    // creation asks on the audio thread.
    auto frames = savableSessionFrames();
    for (const auto& record : registry.records())
        if (!yemt::loopIdEquals(record.id, besides))
            frames -= static_cast<juce::int64>(std::min(record.left.size(), record.right.size()));
    return std::max<juce::int64>(0, frames);
}

juce::String YEMTProcessor::unsavableLoopText(juce::int64 frames, juce::int64 room) const
{
    const double rate = std::max(loopSampleRateHz(), 1.0);
    const auto minutes = [rate](juce::int64 n) { return juce::String(static_cast<double>(n) / rate / 60.0, 1); };
    return "The session would be too large to save: the loop needs " + minutes(frames) + " min of audio and only "
           + minutes(room) + " min fit beside the other loops in a saved state. Delete or shorten a loop first.";
}

std::optional<juce::String> YEMTProcessor::takeGridLoopRefusal()
{
    yemt::assertMessageThread();
    if (gridLoopsRefused.exchange(0) == 0)
        return std::nullopt;
    const auto frames = gridLoopRefusedFrames.load();
    return "The grid's new loop was not made. "
           + unsavableLoopText(frames, savableLoopFrames(yemt::VoiceHandle::invalid()));
}

std::optional<yemt::VoiceHandle> YEMTProcessor::createLoop(std::uint32_t frames, juce::String* status,
                                                           std::optional<double> lengthSeconds,
                                                           std::optional<double> startOffsetSeconds,
                                                           std::optional<int> loopNumber)
{
    yemt::assertMessageThread();
    const auto fail = failingWith(status);
    if (!engineReady)
        return fail("engine-not-ready");
    if (frames == 0)
        return fail("required-frames-zero");
    int number = 0;
    if (loopNumber) {
        if (*loopNumber < 1 || *loopNumber > 16)
            return fail("invalid-loop-number");
        if (registry.isNumberInUse(*loopNumber))
            return fail("loop-number-in-use");
        number = *loopNumber;
    } else {
        number = registry.lowestFreeNumber();
        if (number == 0)
            return fail("no-free-loop-number");
    }

    yemt::LoopSamples left, right;
    const auto failure = allocateLoopBuffers(frames, left, right);
    if (failure.isNotEmpty())
        return fail(failure);
    const auto id =
        installNewLoop(number, std::move(left), std::move(right), status, lengthSeconds, startOffsetSeconds);
    if (id)
        noteUntouchedBuffers(*id);
    return id;
}

void YEMTProcessor::noteUntouchedBuffers(yemt::VoiceHandle id)
{
    const auto state = engine.loopBufferState(id);
    if (auto* record = registry.findMutable(id); record != nullptr && state.status == yemt::EngineStatus::ok)
        record->untouchedBufferIdentity = state.writes == 0 ? state.identity : 0;
}

std::optional<yemt::VoiceHandle> YEMTProcessor::createLoopOnBuffers(yemt::LoopSamples&& left, yemt::LoopSamples&& right,
                                                                    const yemt::LoopSnapshotImport& layout,
                                                                    std::optional<int> loopNumber, juce::String* status)
{
    yemt::assertMessageThread();
    const auto fail = failingWith(status);
    if (!engineReady)
        return fail("engine-not-ready");
    if (left.empty() || left.size() != right.size() || left.size() != layout.frames)
        return fail("invalid-buffers");
    int number = loopNumber && *loopNumber >= 1 && *loopNumber <= 16 && !registry.isNumberInUse(*loopNumber)
                     ? *loopNumber
                     : registry.lowestFreeNumber();
    if (number == 0)
        return fail("no-free-loop-number");
    const auto id = installNewLoop(number, std::move(left), std::move(right), status, std::nullopt, std::nullopt);
    if (!id)
        return std::nullopt;
    // The loop was made on these arrays: adopting them again only lays out
    // the window, content and rate.
    auto* record = registry.findMutable(*id);
    yemt::LoopBufferAdoption adoption;
    adoption.left = record->left.data();
    adoption.right = record->right.data();
    adoption.frames = layout.frames;
    adoption.loopStartFrame = layout.loopStartFrame;
    adoption.loopEndFrame = layout.loopEndFrame;
    adoption.contentStartFrame = layout.contentStartFrame;
    adoption.contentEndFrame = layout.contentEndFrame;
    adoption.sourceSampleRate = layout.sourceSampleRateHz != 0 ? layout.sourceSampleRateHz : layout.sampleRateHz;
    const auto adopted = engine.adoptLoopAudio(*id, adoption);
    if (adopted != yemt::EngineStatus::ok) {
        discardLoop(*id, true);
        return fail("engine.adoptLoopAudio status=" + juce::String(yemt::engineStatusName(adopted)));
    }
    return id;
}

juce::String YEMTProcessor::allocateLoopBuffers(std::uint32_t frames, yemt::LoopSamples& left, yemt::LoopSamples& right)
{
    try {
        // Sized, not filled: the pages come from the system as zeros.
        left = yemt::LoopSamples(frames);
        right = yemt::LoopSamples(frames);
    } catch (const std::bad_alloc&) {
        return "buffer-allocation-bad_alloc";
    } catch (const std::exception& e) {
        return "buffer-allocation-exception(" + juce::String(e.what()) + ")";
    } catch (...) {
        return "buffer-allocation-unknown-exception";
    }
    return {};
}

std::optional<yemt::VoiceHandle> YEMTProcessor::installNewLoop(int number, yemt::LoopSamples&& left,
                                                               yemt::LoopSamples&& right, juce::String* status,
                                                               std::optional<double> lengthSeconds,
                                                               std::optional<double> startOffsetSeconds)
{
    const auto fail = failingWith(status);
    const auto frames = static_cast<std::uint32_t>(std::min(left.size(), right.size()));
    const bool firstLoop = registry.empty();
    // Every new loop comes here (made, duplicated, restored, loaded from a
    // preset or an archive, made on the grid): none may grow the session past
    // what a save can carry, or every later save fails and a quit loses it.
    if (const auto room = savableLoopFrames(yemt::VoiceHandle::invalid()); frames > room) {
        if (status == nullptr) {
            // The grid's creation, on the audio thread: counted, told later.
            gridLoopRefusedFrames.store(frames);
            gridLoopsRefused.fetch_add(1);
            return std::nullopt;
        }
        return fail(unsavableLoopText(frames, room));
    }

    const double rate = loopSampleRateHz();
    const double length = lengthSeconds ? std::max(*lengthSeconds, 1.0 / rate) : yemt::kNewLoopWindowSeconds;
    const auto windowFrames = static_cast<std::uint32_t>(
        juce::jlimit<long long>(1, static_cast<long long>(frames), std::llround(length * rate)));
    std::uint32_t startFrames = 0;
    if (startOffsetSeconds) {
        const long long wanted = std::max<long long>(0, std::llround(*startOffsetSeconds * rate));
        startFrames = static_cast<std::uint32_t>(std::min<long long>(wanted, frames - windowFrames));
    }

    yemt::LoopCreateParams params;
    params.left = left.data();
    params.right = right.data();
    params.bufferFrames = frames;
    params.lengthSeconds = windowFrames / rate;
    params.fadeSeconds = 0.1;
    params.liveInputGainLeft = 1.0;
    params.liveInputGainRight = 1.0;
    params.writeGain = 1.0;
    params.keepGain = 1.0;
    params.startSeconds = startFrames / rate;
    params.note = yemt::NoteParams{2.0, 0.05, 1.0, 2.0, 1, 0.0, 0.0, 0.0};
    params.tapeStopMode = static_cast<std::uint8_t>(yemt::TapeStopMode::None);
    params.keepFilterCutoffHz = 0.0;
    const auto created = engine.createLoop(params);
    if (created.status != yemt::EngineStatus::ok)
        return fail("engine.createLoop status=" + juce::String(yemt::engineStatusName(created.status)) + " ("
                    + juce::String(static_cast<int>(created.status)) + ")");
    engine.setRecordTailSeconds(created.handle, 0.1);

    LoopControlValues values;
    values.loopLengthSeconds = windowFrames / rate;
    values.midiChannelMode = firstLoop ? yemt::MidiChannelMode::anyChannel : yemt::MidiChannelMode::none;
    if (!registry.empty())
        if (const auto last = getLoopParameters(registry.records().back().id))
            values.dawSyncEnabled = last->dawSyncEnabled;
    registry.assignParameters(created.handle, yemt::makeLoopParameters(values));
    installLoopControlState(created.handle, values);

    LoopRecord record;
    record.id = created.handle;
    record.loopNumber = static_cast<std::uint8_t>(number);
    record.left = std::move(left);
    record.right = std::move(right);
    record.midiChannelMode = values.midiChannelMode;
    registry.add(std::move(record));
    publishVoiceHandles();
    pruneRecordArms();
    reapplyLoopRouting();
    return created.handle;
}

std::optional<yemt::VoiceHandle> YEMTProcessor::createNewLoop(juce::String* why)
{
    juce::String status;
    const auto failed = [why, &status](const juce::String& text) -> std::optional<yemt::VoiceHandle> {
        if (why != nullptr)
            *why = text;
        return std::nullopt;
    };
    if (!engineReady)
        return failed("The engine is not ready");
    // The new loop goes into the session the musician plays from here on.
    bringInStartupSession();
    const double rate = yemt::firstUsableSampleRateHz(engineSampleRate);
    const auto frames =
        static_cast<std::uint32_t>(std::max(yemt::loopAllocationSeconds(yemt::kNewLoopWindowSeconds) * rate, 1.0));
    // The buffers are allocated and cleared while the audio plays; the
    // callback waits only for the loop's registration, between two blocks.
    yemt::LoopSamples left, right;
    if (allocateLoopBuffers(frames, left, right).isNotEmpty())
        return failed("Not enough memory for a new loop");
    std::optional<yemt::VoiceHandle> created;
    {
        const juce::ScopedLock handover(getCallbackLock());
        const yemt::RecordController::Exclusive recordOwner(recorder);
        if (const int number = registry.lowestFreeNumber(); number != 0)
            created = installNewLoop(number, std::move(left), std::move(right), &status, yemt::kNewLoopWindowSeconds,
                                     yemt::kNewLoopWindowStartSeconds);
        else
            status = "All 16 loops are in use";
        if (created)
            noteUntouchedBuffers(*created);
        drainAndPublishControlState();
    }
    if (!created)
        failed(status);
    return created;
}

std::optional<yemt::VoiceHandle> YEMTProcessor::createNewLoopWithReason(std::string& why)
{
    juce::String text;
    const auto created = createNewLoop(&text);
    why = text.toStdString();
    return created;
}

void YEMTProcessor::discardLoop(yemt::VoiceHandle id, bool releaseGridNotes)
{
    takeDiscardedLoop(id, releaseGridNotes);
}

YEMTProcessor::LoopRecord YEMTProcessor::takeDiscardedLoop(yemt::VoiceHandle id, bool releaseGridNotes)
{
    if (releaseGridNotes)
        releaseGridNotesForVoice(id);
    engine.releaseLoop(id);
    forgetLoopState(id);
    removeLoopControlState(id);
    return takeLoopRecord(id);
}

void YEMTProcessor::eraseLoopRecord(yemt::VoiceHandle id)
{
    takeLoopRecord(id);
}

YEMTProcessor::LoopRecord YEMTProcessor::takeLoopRecord(yemt::VoiceHandle id)
{
    auto record = registry.remove(id);
    publishVoiceHandles();
    pruneRecordArms();
    return record;
}

std::optional<yemt::VoiceHandle> YEMTProcessor::duplicateLoop(yemt::VoiceHandle source)
{
    yemt::assertMessageThread();
    LoopDuplicate plan;
    if (!planLoopDuplicate(source, plan))
        return std::nullopt;
    copyLoopDuplicate(plan);
    return installLoopDuplicate(plan);
}

struct YEMTProcessor::BackgroundDuplicate {
    LoopDuplicate plan;
    DuplicateDone done;
    yemt::BackgroundHandover handover;
};

bool YEMTProcessor::duplicateLoopInBackground(yemt::VoiceHandle source, DuplicateDone done, juce::String* why)
{
    yemt::assertMessageThread();
    if (duplicateRunning.load(std::memory_order_acquire))
        return false;
    // A source from before the last session came back is gone with it.
    bringInStartupSession();
    auto job = std::make_shared<BackgroundDuplicate>();
    if (!planLoopDuplicate(source, job->plan)) {
        if (why != nullptr)
            *why = job->plan.error;
        return false;
    }
    job->done = std::move(done);
    if (duplicateWorker.joinable())
        duplicateWorker.join(); // finished: it cleared the flag as its last step
    duplicateRunning.store(true, std::memory_order_release);
    backgroundDuplicate = job;
    duplicateWorker = std::thread([this, job, alive = processorAlive] {
        juce::Thread::setCurrentThreadName("YEMT loop copy");
        copyLoopDuplicate(job->plan);
        job->handover.markReady();
        // The hand-over runs on the message thread, which also ends the
        // processor: `alive` is read and cleared there only.
        juce::MessageManager::callAsync([this, job, alive] {
            if (*alive)
                completeBackgroundDuplicate(job);
        });
        duplicateRunning.store(false, std::memory_order_release);
    });
    return true;
}

void YEMTProcessor::finishDuplicateForQuit(yemt::BackgroundHandover::Deadline deadline, juce::StringArray& notKept)
{
    const auto job = backgroundDuplicate;
    if (job == nullptr)
        return;
    if (job->handover.waitReady(deadline)) {
        completeBackgroundDuplicate(job);
        return;
    }
    const auto number = lookupLoopNumber(job->plan.source);
    notKept.add("the duplicate of loop " + (number ? juce::String(*number) : juce::String("?"))
                + ", still being copied");
}

void YEMTProcessor::completeBackgroundDuplicate(const std::shared_ptr<BackgroundDuplicate>& job)
{
    // Once only: by its message, or by a quit that came first.
    if (!job->handover.take())
        return;
    if (backgroundDuplicate == job)
        backgroundDuplicate.reset();
    const auto copy = installLoopDuplicate(job->plan);
    if (job->done)
        job->done(copy, job->plan.error);
}

std::optional<yemt::VoiceHandle>
YEMTProcessor::duplicateLoopCopiedHere(yemt::VoiceHandle source,
                                       const std::function<bool(const std::function<void()>&)>& onMessageThread,
                                       std::string& why)
{
    LoopDuplicate plan;
    bool planned = false;
    const auto refused = [&plan, &why] {
        why = plan.error.toStdString();
        return std::nullopt;
    };
    // The caller counted this copy while the processor was surely there (on
    // the message thread): a runtime that stops gives up on its interpreter's
    // thread after a while, and the processor's destructor then waits for the
    // count instead of freeing the loops the copy reads. Ended once the loops
    // are no longer read, whatever happens; a step the carrier refuses after
    // that does not touch this object.
    struct Counted {
        yemt::CopiesInFlight& copies;
        bool open = true;
        void end()
        {
            if (std::exchange(open, false))
                copies.end();
        }
        ~Counted() { end(); }
    } counted{scriptCopies};
    const auto planIt = [&] {
        bringInStartupSession();
        planned = planLoopDuplicate(source, plan);
    };
    if (!onMessageThread(planIt) || !planned)
        return refused();
    copyLoopDuplicate(plan);
    counted.end();
    if (!plan.copied && plan.error.isEmpty())
        plan.error = "Not enough memory for the copy";
    std::optional<yemt::VoiceHandle> copy;
    if (!onMessageThread([&] { copy = installLoopDuplicate(plan); }) || !copy)
        return refused();
    return copy;
}

bool YEMTProcessor::planLoopDuplicate(yemt::VoiceHandle source, LoopDuplicate& plan) const
{
    if (!engineReady)
        return false;
    const auto* sourceRecord = findLoopRecord(source);
    if (sourceRecord == nullptr)
        return false;
    plan.source = source;
    plan.frames = static_cast<std::uint32_t>(std::min(sourceRecord->left.size(), sourceRecord->right.size()));
    // Refused before the copy is made; the hand-over asks again.
    if (const auto room = savableLoopFrames(yemt::VoiceHandle::invalid()); plan.frames > room) {
        plan.error = unsavableLoopText(plan.frames, room);
        return false;
    }
    return plan.frames != 0;
}

void YEMTProcessor::copyLoopDuplicate(LoopDuplicate& plan)
{
    // The copy of the audio is made while the audio plays, equal to the source
    // at one block boundary even while it records, and becomes the new loop's
    // buffer as it is: the callback waits only for the hand-over, which copies
    // nothing, between two blocks.
    plan.copied = allocateLoopBuffers(plan.frames, plan.left, plan.right).isEmpty()
                  && copyLoopAudio(plan.source, plan.left.data(), plan.right.data(), plan.frames, nullptr)
                         == yemt::EngineStatus::ok;
}

std::optional<yemt::VoiceHandle> YEMTProcessor::installLoopDuplicate(LoopDuplicate& plan)
{
    yemt::assertMessageThread();
    if (!plan.copied || !engineReady)
        return std::nullopt;
    const auto source = plan.source;
    const auto frames = plan.frames;
    auto& left = plan.left;
    auto& right = plan.right;

    LoopRecord discarded; // a failed copy's buffers, freed after the callback runs again
    const juce::ScopedLock handover(getCallbackLock());
    const yemt::RecordController::Exclusive recordOwner(recorder);
    std::optional<yemt::VoiceHandle> copy;
    // A failure after the copy exists takes it away again: a loop that reports
    // failure must not keep a loop number.
    const auto fail = [this, &copy, &discarded]() -> std::optional<yemt::VoiceHandle> {
        if (copy) {
            discarded = takeDiscardedLoop(*copy, true);
            reapplyLoopRouting();
        }
        drainAndPublishControlState();
        return std::nullopt;
    };

    // The source may have gone, or been replaced by a loop of another length,
    // while it was copied.
    const auto* sourceRecord = findLoopRecord(source);
    if (sourceRecord == nullptr || std::min(sourceRecord->left.size(), sourceRecord->right.size()) != frames)
        return fail();
    if (const int number = registry.lowestFreeNumber(); number != 0)
        copy = installNewLoop(number, std::move(left), std::move(right), &plan.error, std::nullopt, std::nullopt);
    else
        plan.error = "All 16 loops are in use";
    auto* copyRecord = copy ? registry.findMutable(*copy) : nullptr;
    if (copyRecord == nullptr) {
        copy.reset();
        return fail();
    }

    LoopControlValues values;
    if (const auto stored = getLoopParameters(source))
        values = stored->controlValues();

    const auto state = engine.loopState(source);
    if (state.status != yemt::EngineStatus::ok)
        return fail();
    const double rate =
        yemt::firstUsableSampleRateHz(state.bufferSeconds > 0.0 ? frames / state.bufferSeconds : 0.0, getSampleRate());
    const double base = std::max(state.rateMultiplier, 1e-6);
    // The set rate: the reported one is slowed by a stopped loop's tape stop.
    values.playbackRate = state.setRate;

    const auto window = engine.loopWindowSeconds(source);
    if (window.status != yemt::EngineStatus::ok)
        return fail();
    const auto toFrames = [rate](double seconds, long long low, long long high) {
        if (!std::isfinite(seconds))
            return low;
        return juce::jlimit(low, high, static_cast<long long>(std::llround(seconds * rate)));
    };
    const long long n = frames;
    const long long cs = toFrames(state.contentStartSeconds, 0, n - 1);
    const long long ce = toFrames(state.contentEndSeconds, cs + 1, n);
    const long long ws = toFrames(window.start, cs, ce - 1);
    const long long we = toFrames(window.end, ws + 1, ce);

    const auto clampRate = [](double r) {
        return static_cast<std::uint32_t>(juce::jlimit(1.0, 4294967295.0, static_cast<double>(std::llround(r))));
    };
    // The new loop was created on the copied arrays: adopting them again only
    // lays out the window, content and rate.
    yemt::LoopBufferAdoption adoption;
    adoption.left = copyRecord->left.data();
    adoption.right = copyRecord->right.data();
    adoption.frames = frames;
    adoption.loopStartFrame = static_cast<std::uint32_t>(ws);
    adoption.loopEndFrame = static_cast<std::uint32_t>(we);
    adoption.contentStartFrame = static_cast<std::uint32_t>(cs);
    adoption.contentEndFrame = static_cast<std::uint32_t>(ce);
    const double sourceRate = base * rate;
    adoption.sourceSampleRate = sourceRate > 0.0 && std::isfinite(sourceRate) ? clampRate(sourceRate) : clampRate(rate);
    if (engine.adoptLoopAudio(*copy, adoption) != yemt::EngineStatus::ok)
        return fail();

    values.loopStartSeconds = ws / rate;
    const double length = (we - ws) / rate;
    values.loopLengthSeconds = std::isfinite(length) ? std::max(length, 0.005) : 0.005;
    applyLoopControlsToEngine(*copy, values, yemt::WindowChange::startAndLength, true, nullptr);
    setLoopControlState(*copy, yemt::makeDefaultLoopControlState(values));
    reapplyLoopRouting();

    if (engine.seekToSeconds(*copy, state.positionSeconds) != yemt::EngineStatus::ok)
        return fail();
    if (state.playing != 0)
        engine.applyTransport(*copy, yemt::TransportAction::Play);
    if (state.recording != 0)
        startRecording(*copy);

    if (isDuplicateDebugEnabled()) {
        juce::String line =
            "[DUPDBG srcBase=" + juce::String(state.rateMultiplier, 6) + " srcActive=" + juce::String(state.rate, 6)
            + " uiRate=" + juce::String(values.playbackRate, 6) + " srcSampleRate=" + juce::String(sourceRate, 3);
        const auto copied = engine.loopState(*copy);
        if (copied.status == yemt::EngineStatus::ok)
            line << " dstBase=" << juce::String(copied.rateMultiplier, 6)
                 << " dstActive=" << juce::String(copied.rate, 6);
        else
            line << " dstSnapshotErr=" << static_cast<int>(copied.status);
        juce::Logger::writeToLog(line + "]");
    }
    drainAndPublishControlState();
    return copy;
}

bool YEMTProcessor::deleteLoop(yemt::VoiceHandle id)
{
    yemt::assertMessageThread();
    if (!engineReady || findLoopRecord(id) == nullptr)
        return false;
    // The buffers go after the callback runs again, and on a thread of their
    // own: freeing 61 MB takes longer than a block.
    LoopRecord removed;
    bool released = false;
    {
        const juce::ScopedLock handover(getCallbackLock());
        const yemt::RecordController::Exclusive recordOwner(recorder);
        releaseGridNotesForVoice(id);
        released = engine.releaseLoop(id) == yemt::EngineStatus::ok;
        if (released) {
            forgetLoopState(id);
            removeLoopControlState(id);
            removed = takeLoopRecord(id);
            reapplyLoopRouting();
        }
        drainAndPublishControlState();
    }
    freeLoopBuffers(removed.left, removed.right);
    return released;
}

bool YEMTProcessor::deleteLoopFromGrid(yemt::VoiceHandle voice)
{
    yemt::assertAudioThread(audioCallback);
    if (!engineReady || findLoopRecord(voice) == nullptr)
        return false;
    // The buffers must leave to be freed on the message thread: while it has
    // not emptied the trash, the loop stays (the key is held again later).
    if (!grid.canDiscardLoopBuffers())
        return false;
    releaseGridNotesForVoice(voice);
    const bool released = engine.releaseLoop(voice) == yemt::EngineStatus::ok;
    if (released) {
        forgetLoopState(voice);
        removeLoopControlState(voice);
        // The buffers leave to be freed on the message thread; erasing the
        // record then frees nothing here.
        if (auto* record = registry.findMutable(voice))
            grid.discardLoopBuffers(record->left, record->right);
        eraseLoopRecord(voice);
        reapplyLoopRouting();
    }
    drainAndPublishControlState();
    return released;
}

void YEMTProcessor::freeLoopBuffers(yemt::LoopSamples& left, yemt::LoopSamples& right)
{
    loopBufferReaper.discard(left, right);
}

void YEMTProcessor::removeAllLoops()
{
    std::vector<yemt::LoopSamples> buffers;
    releaseAllLoops(buffers);
    // As freeLoopBuffers.
    const std::lock_guard<std::mutex> copies(loopCopyLock);
    buffers.clear();
}

void YEMTProcessor::releaseAllLoops(std::vector<yemt::LoopSamples>& buffers)
{
    resetRecordChain();
    clearRecordArmFlags();
    buffers.reserve(buffers.size() + 2 * registry.records().size());
    for (std::size_t i = 0; i < registry.records().size(); ++i) {
        const auto id = registry.records()[i].id;
        releaseGridNotesForVoice(id);
        engine.releaseLoop(id);
        forgetLoopState(id);
        removeLoopControlState(id);
        buffers.emplace_back();
        buffers.emplace_back();
        registry.takeBuffers(i, buffers[buffers.size() - 2], buffers.back());
    }
    registry.clear();
    recorder.clearAll();
    updateGridHeldNotesFlag();
    clearMonomeEnvelopeBindings();
    publishVoiceHandles();
    pruneRecordArms();
}

void YEMTProcessor::forgetLoopState(yemt::VoiceHandle id)
{
    // Notes the MIDI input started on the loop would otherwise be held by the
    // pedal (or wait for a note-off) for a voice that is gone or replaced.
    midiInput.forgetLoop(id);
    registry.eraseParameters(id);
    recorder.forgetLoop(id);
    updateGridHeldNotesFlag();
    eraseMonomeEnvelopeBindingsForVoice(yemt::loopIdKey(id));
}
