// Restoring a saved state. The host's way (setStateInformation) is on the
// message thread: it decodes the whole chunk and allocates every loop's
// buffers before the first old loop goes, so a chunk that can't be read, or
// whose loops can't be allocated, leaves the looper as it was.
//
// The app restores without holding the message thread: the start-up session,
// and a state file the user loads.
//
// A large session (16 loops of 80 s) is half a gigabyte of chunk and a
// gigabyte of loop buffers: decoding it, allocating the buffers and widening
// the audio into them took the message thread for a second. All of that now
// happens on a thread of the processor's own, while the old session plays on
// and the window answers; nothing of the processor is touched there. The
// message thread then swaps the sessions in one step, between two blocks of
// the callback: the new loops are made on buffers already filled, so the
// step copies no audio. The old loops' buffers go back to the restore's
// thread, which frees them.
//
// A restore that fails (a chunk that can't be read, loops that can't be
// allocated) changes nothing. Where the new loops would not fit in memory
// beside the old ones, the swap restores over the old loops' buffers instead,
// as restoreStateChunk does, holding the message thread as before.
#include "processor/YEMTProcessor.h"

#include "processor/files/BoundedJsonReader.h"
#include "processor/loops/AudioFileDecoder.h"
#include "processor/state/SaveLog.h"
#include "processor/state/StateChunk.h"
#include "processor/state/StateJson.h"

#include <condition_variable>

namespace {

using yemt::logSave;

juce::var parseGridText(const std::string& text)
{
    if (text.empty())
        return {};
    auto parsed = yemt::parseBoundedJson(text.data(), text.size());
    return parsed.ok() ? parsed.value : juce::var();
}

juce::String loopsText(int count)
{
    return juce::String(count) + (count == 1 ? " loop" : " loops");
}

// What the user reads after a restore: how many loops came back, and for
// every record that did not come back as it was saved, what became of it.
juce::String restoredMessage(int decodedCount, int restored, const yemt::RestoreNotes& notes)
{
    const int leftOut = decodedCount - restored;
    juce::String message = leftOut == 0 ? "Restored " + loopsText(restored) + "."
                                        : "Restored " + juce::String(restored) + " of " + loopsText(decodedCount) + ".";
    if (leftOut > 0) {
        // Each reason with the number of records it left out; one alone needs no number.
        std::vector<std::pair<int, juce::String>> why;
        if (notes.noFreeNumber > 0)
            why.emplace_back(notes.noFreeNumber, "because the looper holds "
                                                     + juce::String(yemt::LoopRegistry::kLastLoopNumber)
                                                     + " loops at most");
        if (!notes.otherReasons.empty()) {
            juce::StringArray reasons;
            for (const auto& reason : notes.otherReasons)
                reasons.addIfNotAlreadyThere(juce::String(reason));
            why.emplace_back(static_cast<int>(notes.otherReasons.size()),
                             "as they could not be made (" + reasons.joinIntoString("; ") + ")");
        }
        message << " " << (leftOut == 1 ? "One was" : juce::String(leftOut) + " were") << " left out";
        if (why.empty())
            message << " (see the log).";
        else if (why.size() == 1 && why.front().first == leftOut)
            message << " " << why.front().second << ".";
        else {
            juce::StringArray parts;
            for (const auto& [count, reason] : why)
                parts.add(juce::String(count) + " " + reason);
            message << ": " << parts.joinIntoString(", ") << ".";
        }
    }
    if (notes.renumbered > 0)
        message << " " << (notes.renumbered == 1 ? "One loop" : juce::String(notes.renumbered) + " loops")
                << " came back under a free loop number, as the one saved was taken or out of range.";
    return message;
}

struct ScopedSuspension {
    explicit ScopedSuspension(juce::AudioProcessor& p) : processor(p) { processor.suspendProcessing(true); }
    ~ScopedSuspension() { processor.suspendProcessing(false); }
    juce::AudioProcessor& processor;
};

} // namespace

// What the restore's thread makes of a chunk.
struct YEMTProcessor::PreparedStateRestore {
    struct Loop {
        std::size_t record = 0;
        int loopNumber = 0;
        bool playing = false;
        yemt::StateLoopHeader header; // as the chunk holds it
        yemt::LoopSnapshotImport layout;
        yemt::LoopSamples left, right;
    };
    juce::String refusal;        // the chunk can't be restored: nothing changes
    bool decoded = false;        // its loops were counted (it may still be refused)
    bool overOldBuffers = false; // the swap restores the kept chunk over the old loops' buffers
    juce::int64 chunkBytes = 0;
    yemt::DecodedState texts; // the decoded chunk without its loops
    int decodedCount = 0;
    std::vector<Loop> loops;
    juce::StringArray skipped; // log lines of records left out
    yemt::RestoreNotes notes;
};

struct YEMTProcessor::StateRestoreJob {
    StateChunkSource source;
    std::function<void(const StateRestoreResult&)> done;
    bool startup = false;
    juce::String what; // for the quit that may not keep it
    std::uint64_t memoryBudget = 0;
    std::uint64_t currentBytes = 0; // the old session's buffers when it started
    std::atomic<bool> cancel{false};

    // Written by the restore's thread before `built`, read by the message
    // thread after it.
    juce::MemoryBlock chunk; // kept only to restore over the old buffers
    juce::String readError;  // the source's, a sentence for the user
    PreparedStateRestore prepared;

    std::mutex lock;
    std::condition_variable changed;
    bool built = false;
    bool swapped = false; // by the message thread; the thread then frees `discarded`
    std::vector<yemt::LoopSamples> discarded;

    bool isBuilt()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return built;
    }
    void waitUntilBuilt()
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return built; });
    }
};

bool YEMTProcessor::restoreStateInBackground(StateChunkSource source,
                                             std::function<void(const StateRestoreResult&)> done, juce::String what)
{
    yemt::assertMessageThread();
    if (stateRestore != nullptr)
        return false;
    if (!startStateRestore(std::move(source), std::move(done), false))
        return false;
    stateRestore->what = std::move(what);
    return true;
}

bool YEMTProcessor::startStateRestore(StateChunkSource source, std::function<void(const StateRestoreResult&)> done,
                                      bool startup)
{
    // The thread of the one before has swapped it in already and is freeing
    // the loops it replaced, or has done so.
    if (stateRestoreWorker.joinable())
        stateRestoreWorker.join();
    auto job = std::make_shared<StateRestoreJob>();
    job->source = std::move(source);
    job->done = std::move(done);
    job->startup = startup;
    job->memoryBudget = stateRestoreMemoryBudget != 0 ? stateRestoreMemoryBudget : yemt::physicalMemoryBudgetBytes();
    {
        // The grid may make or delete a loop inside a block meanwhile.
        const juce::ScopedLock hold(getCallbackLock());
        for (const auto& record : registry.records())
            job->currentBytes += (record.left.size() + record.right.size()) * sizeof(double);
    }
    stateRestore = job;
    stateRestoreWorker = std::thread([this, job] { runStateRestore(job); });
    return true;
}

void YEMTProcessor::runStateRestore(const std::shared_ptr<StateRestoreJob>& job)
{
    juce::Thread::setCurrentThreadName("YEMT state restore");
    {
        juce::MemoryBlock chunk;
        juce::String error;
        try {
            if (!job->source(chunk, error))
                job->readError = error.isNotEmpty() ? error : juce::String("The state could not be read.");
            else if (!job->cancel.load())
                prepareStateRestore(chunk, job->memoryBudget, job->currentBytes, job->prepared, job->cancel);
        } catch (const std::bad_alloc&) {
            job->prepared = {};
            job->prepared.refusal = "out of memory";
        } catch (const std::exception& e) {
            job->prepared = {};
            job->prepared.refusal = e.what();
        }
        job->source = nullptr; // what it holds (a start-up reader, a file) goes here
        if (job->prepared.overOldBuffers)
            job->chunk.swapWith(chunk);
    }
    {
        const std::lock_guard<std::mutex> hold(job->lock);
        job->built = true;
    }
    job->changed.notify_all();
    // The swap runs on the message thread, which also ends the processor:
    // `alive` is read and cleared there only.
    juce::MessageManager::callAsync([this, job, alive = processorAlive] {
        if (*alive)
            completeStateRestore(job);
    });
    std::unique_lock<std::mutex> hold(job->lock);
    job->changed.wait(hold, [&job] { return job->swapped || job->cancel.load(); });
    // A stopped restore's loops go here too, not with the last message.
    if (!job->swapped) {
        job->prepared = {};
        job->chunk.reset();
    }
    // The replaced loops' buffers, one channel at a time: a loop copy on
    // another thread may still be reading one (as freeLoopBuffers).
    auto discarded = std::move(job->discarded);
    hold.unlock();
    for (auto& buffer : discarded) {
        const std::lock_guard<std::mutex> copies(loopCopyLock);
        yemt::LoopSamples().swap(buffer);
    }
}

void YEMTProcessor::prepareStateRestore(const juce::MemoryBlock& chunk, std::uint64_t memoryBudget,
                                        std::uint64_t currentBytes, PreparedStateRestore& prepared,
                                        const std::atomic<bool>& cancel)
{
    prepared.chunkBytes = static_cast<juce::int64>(chunk.getSize());
    yemt::DecodedState decoded;
    std::string error;
    if (!yemt::decodeStateChunk(chunk.getData(), chunk.getSize(), decoded, &error)) {
        prepared.refusal = juce::String(error);
        return;
    }
    prepared.decoded = true;
    prepared.decodedCount = static_cast<int>(decoded.loops.size());
    std::uint64_t needed = 0;
    for (const auto& loop : decoded.loops)
        needed += std::uint64_t(loop.header.frameCount) * 2u * sizeof(double);
    if (memoryBudget != 0 && needed + currentBytes > memoryBudget) {
        prepared.overOldBuffers = true;
        return;
    }
    try {
        bool used[17] = {};
        prepared.loops.reserve(decoded.loops.size());
        for (std::size_t i = 0; i < decoded.loops.size() && !cancel.load(); ++i) {
            const auto& loop = decoded.loops[i];
            const int number = prepared.notes.number(loop.header.loopNumber, used);
            if (number == 0) {
                prepared.skipped.add("set_state skipped loop record " + juce::String(static_cast<int>(i))
                                     + ": no free loop number");
                continue;
            }
            PreparedStateRestore::Loop p;
            try {
                // Every page is written by the widening below, right here.
                const yemt::ZeroPageAllocator<double> asWritten(false);
                p.left = yemt::LoopSamples(loop.header.frameCount, asWritten);
                p.right = yemt::LoopSamples(loop.header.frameCount, asWritten);
            } catch (const std::bad_alloc&) {
                const auto why =
                    "no memory for " + juce::String(static_cast<juce::int64>(loop.header.frameCount)) + " frames";
                prepared.skipped.add("set_state skipped loop record " + juce::String(static_cast<int>(i)) + ": " + why);
                prepared.notes.otherReasons.push_back(why.toStdString());
                continue;
            }
            loop.widen(p.left.data(), p.right.data());
            p.record = i;
            p.loopNumber = number;
            p.playing = loop.header.playing;
            p.header = loop.header;
            p.layout = yemt::restoredLoopLayout(loop.header);
            used[number] = true;
            prepared.loops.push_back(std::move(p));
        }
    } catch (const std::bad_alloc&) {
        prepared.loops.clear();
        prepared.refusal = "out of memory";
        return;
    }
    if (prepared.loops.empty() && prepared.decodedCount > 0)
        prepared.refusal = "none of its " + juce::String(prepared.decodedCount) + " loops could be allocated";
    // The loops point into the chunk, which goes once this returns.
    decoded.loops.clear();
    prepared.texts = std::move(decoded);
}

void YEMTProcessor::completeStateRestore(std::shared_ptr<StateRestoreJob> job)
{
    yemt::assertMessageThread();
    if (job != stateRestore || !job->isBuilt())
        return;
    stateRestore.reset();
    auto& prepared = job->prepared;
    std::vector<yemt::LoopSamples> discarded;
    const auto release = [&job, &discarded] {
        {
            const std::lock_guard<std::mutex> hold(job->lock);
            job->discarded = std::move(discarded);
            job->swapped = true;
        }
        job->changed.notify_all();
    };
    StateRestoreResult result;
    if (job->readError.isNotEmpty()) {
        release();
        result.message = job->readError;
    } else if (prepared.overOldBuffers) {
        // The restore's thread ends first: this restore waits for it.
        release();
        logSave("set_state the new loops do not fit in memory beside the old ones: restored over their buffers");
        result = restoreStateChunk(job->chunk.getData(), job->chunk.getSize());
        job->chunk.reset();
    } else {
        startupPresetAutoApply = false;
        logSave("set_state begin bytes=" + juce::String(prepared.chunkBytes));
        logSave("set_state startup_preset_auto_apply=0");
        if (prepared.decoded) {
            logSave("set_state decoded loops=" + juce::String(prepared.decodedCount));
            for (const auto& line : prepared.skipped)
                logSave(line);
        }
        result =
            prepared.refusal.isNotEmpty() ? refusedRestore(prepared.refusal) : swapInPreparedState(prepared, discarded);
        release();
        if (result.changed)
            showActiveLoopInHostParameters();
    }
    if (job->startup) {
        startupRestore = result;
        startupFingerprint = result.fingerprint;
    }
    if (const auto done = std::exchange(job->done, nullptr))
        done(result);
}

YEMTProcessor::StateRestoreResult YEMTProcessor::swapInPreparedState(PreparedStateRestore& prepared,
                                                                     std::vector<yemt::LoopSamples>& discarded)
{
    int restored = 0;
    std::shared_ptr<const yemt::StateFingerprint> fingerprint;
    try {
        // The callback waits for the swap, between two blocks: the old
        // session plays up to it and the new one from it.
        const juce::ScopedLock handover(getCallbackLock());
        const yemt::RecordController::Exclusive recordOwner(recorder);
        releaseAllLoops(discarded);
        std::vector<std::pair<yemt::VoiceHandle, bool>> kept;
        std::vector<yemt::StateLoopHeader> keptHeaders;
        for (auto& loop : prepared.loops) {
            juce::String why;
            const auto id =
                createLoopOnBuffers(std::move(loop.left), std::move(loop.right), loop.layout, loop.loopNumber, &why);
            if (!id) {
                logSave("set_state skipped loop record " + juce::String(static_cast<int>(loop.record)) + ": " + why);
                prepared.notes.otherReasons.push_back(why.toStdString());
                continue;
            }
            kept.emplace_back(*id, loop.playing);
            keptHeaders.push_back(loop.header);
        }
        prepared.loops.clear();
        restored = static_cast<int>(kept.size());
        finishRestoredSession(prepared.texts, kept);
        if (restored == prepared.decodedCount)
            fingerprint = restoredFingerprint(prepared.texts, kept, keptHeaders);
    } catch (const std::exception& e) {
        return partlyRestored(prepared.decodedCount, e.what());
    }
    auto result = restoredResult(prepared.decodedCount, restored, prepared.notes);
    result.fingerprint = std::move(fingerprint);
    return result;
}

// The chunk just restored, as a fingerprint of the looper: its own texts and
// headers, and the buffers its audio went into with their counts now. Callback
// lock held, every record restored.
std::shared_ptr<const yemt::StateFingerprint>
YEMTProcessor::restoredFingerprint(const yemt::DecodedState& texts,
                                   const std::vector<std::pair<yemt::VoiceHandle, bool>>& kept,
                                   const std::vector<yemt::StateLoopHeader>& headers) const
{
    auto made = std::make_shared<yemt::StateFingerprint>();
    made->version = texts.version;
    made->mainJson = texts.mainJson;
    made->gridPatternsJson = texts.gridPatternsJson;
    made->tileAssignmentsJson = texts.tileAssignmentsJson;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto buffer = engine.loopBufferState(kept[i].first);
        if (buffer.status != yemt::EngineStatus::ok)
            return nullptr;
        made->loops.push_back({headers[i], buffer.identity, buffer.writes});
    }
    return made;
}

void YEMTProcessor::finishStateRestore()
{
    yemt::assertMessageThread();
    if (const auto job = stateRestore) {
        job->waitUntilBuilt();
        completeStateRestore(job);
    }
}

void YEMTProcessor::finishStateRestoreForQuit(yemt::BackgroundHandover::Deadline deadline, juce::StringArray& notKept)
{
    // The session saved at the last quit still waiting to come back is the
    // save's own matter (it keeps the file as it is).
    const auto job = stateRestore;
    if (job == nullptr || job->startup)
        return;
    bool built = false;
    {
        std::unique_lock<std::mutex> hold(job->lock);
        built = job->changed.wait_until(hold, deadline, [&job] { return job->built; });
    }
    if (built)
        completeStateRestore(job);
    else
        notKept.add((job->what.isNotEmpty() ? "the saved state " + job->what : juce::String("a saved state"))
                    + ", still being read");
}

void YEMTProcessor::cancelStateRestore()
{
    if (const auto job = std::exchange(stateRestore, nullptr)) {
        job->done = nullptr;
        {
            const std::lock_guard<std::mutex> hold(job->lock);
            job->cancel.store(true);
        }
        job->changed.notify_all();
    }
    if (stateRestoreWorker.joinable())
        stateRestoreWorker.join();
}

bool YEMTProcessor::hasPendingStartupState() const
{
    return pendingStartupState.has_value() || (stateRestore != nullptr && stateRestore->startup);
}

bool YEMTProcessor::runPendingStartupRestore()
{
    yemt::assertMessageThread();
    if (stateRestore != nullptr && stateRestore->startup) {
        if (!stateRestore->isBuilt())
            return false;
        completeStateRestore(stateRestore);
        return true;
    }
    if (!pendingStartupState)
        return false;
    if (stateRestore != nullptr) {
        // Another state is on its way; if it fails, the session still waits.
        startupRestoreDue = true;
        return false;
    }
    auto reader = std::move(*pendingStartupState);
    pendingStartupState.reset();
    startupRestoreDue = false;
    startStateRestore(
        [reader = std::move(reader)](juce::MemoryBlock& chunk, juce::String& error) {
            if (reader.ready)
                reader.ready(true);
            juce::String why;
            if (reader.read(chunk, why))
                return true;
            error = "The saved session could not be read (" + why + ").";
            return false;
        },
        {}, true);
    return false;
}

bool YEMTProcessor::isStartupRestoreDue() const
{
    if (stateRestore != nullptr)
        return stateRestore->startup && stateRestore->isBuilt();
    return pendingStartupState && startupRestoreDue;
}

void YEMTProcessor::bringInStartupSession()
{
    if (!hasPendingStartupState())
        return;
    waitForPendingStartupState();
    runPendingStartupRestore();
}

void YEMTProcessor::waitForPendingStartupState()
{
    yemt::assertMessageThread();
    if (pendingStartupState && stateRestore == nullptr)
        runPendingStartupRestore();
    if (stateRestore != nullptr && stateRestore->startup)
        stateRestore->waitUntilBuilt();
}

void YEMTProcessor::readStateJson(const yemt::DecodedState& decoded)
{
    yemt::StateJsonReadContext context;
    for (const auto& record : registry.records())
        context.loops.push_back(
            {record.id, record.loopNumber,
             static_cast<double>(std::min(record.left.size(), record.right.size())) / loopSampleRateHz()});
    context.publishedGlobals = getPublishedGlobalControls();
    context.applied = getGlobalSettings();
    context.loopValues = [this](yemt::VoiceHandle id) { return makeLoopControlsFromParameters(id); };
    juce::String error;
    if (auto controls = yemt::readStateJson(decoded.mainJson, context, &error))
        queueControlSnapshot(*controls);
    else
        logSave("set_state main JSON ignored: " + error);
}

void YEMTProcessor::finishRestoredSession(const yemt::DecodedState& decoded,
                                          const std::vector<std::pair<yemt::VoiceHandle, bool>>& kept)
{
    if (!decoded.mainJson.empty())
        readStateJson(decoded);
    drainAndPublishControlState();
    // In a host, a state that names no active loop (saved before any editor
    // chose one) gets the first loop, as an editor opening would choose it:
    // the host's parameters act on it. The stand-alone app opens its editor,
    // which chooses, and a session comes back there as it was saved.
    if (yemt::isPluginWrapper(effectiveWrapperType()) && !getPublishedActiveLoop().valid && !registry.empty()) {
        setActiveLoop({registry.records().front().id, true});
        drainAndPublishControlState();
    }
    reapplyLoopRouting();
    setGridPatternsFromVar(parseGridText(decoded.gridPatternsJson));
    setMonomeLoopAssignmentsFromVar(parseGridText(decoded.tileAssignmentsJson));
    for (const auto& [id, playing] : kept) {
        forceRecordOff(id);
        engine.applyTransport(id, playing ? yemt::TransportAction::Play : yemt::TransportAction::Stop);
    }
    drainAndPublishControlState();
}

void YEMTProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    yemt::assertMessageThread();
    restoreStateChunk(data, sizeInBytes > 0 ? static_cast<std::size_t>(sizeInBytes) : 0);
}

YEMTProcessor::StateRestoreResult YEMTProcessor::restoreStateChunk(const void* data, std::size_t size)
{
    auto result = restoreStateChunkSuspended(data, size);
    // Processing runs again: the host is told outside the suspension.
    if (result.changed)
        showActiveLoopInHostParameters();
    return result;
}

YEMTProcessor::StateRestoreResult YEMTProcessor::restoreStateChunkSuspended(const void* data, std::size_t size)
{
    logSave("set_state begin bytes=" + juce::String(static_cast<juce::int64>(size)));
    startupPresetAutoApply = false;
    logSave("set_state startup_preset_auto_apply=0");

    yemt::DecodedState decoded;
    std::string error;
    if (!yemt::decodeStateChunk(data, size, decoded, &error))
        return refusedRestore(juce::String(error));
    const int decodedCount = static_cast<int>(decoded.loops.size());
    logSave("set_state decoded loops=" + juce::String(decodedCount));

    // From here to the end the loops change: the audio thread stays out.
    const ScopedSuspension suspended(*this);

    // Everything that can fail for want of memory happens here, before any old
    // loop goes: the loop numbers are planned, each loop gets its buffers (an
    // old loop's of the same length when there is one, so restoring over a
    // session of the same shape needs no second copy of every loop) and one
    // scratch pair is made for the engine's import.
    struct Prepared {
        std::size_t record = 0;
        int loopNumber = 0;
        int recycleFrom = -1; // position of the old loop whose buffers it takes
        yemt::LoopSamples left, right;
    };
    std::vector<Prepared> prepared;
    yemt::RestoreNotes notes;
    std::vector<double> scratchLeft, scratchRight;
    const auto& loops = registry.records();
    try {
        prepared.reserve(decoded.loops.size());
        bool used[17] = {};
        std::vector<bool> claimed(loops.size(), false);
        std::uint32_t largest = 0;
        for (std::size_t i = 0; i < decoded.loops.size(); ++i) {
            const auto& header = decoded.loops[i].header;
            const int number = notes.number(header.loopNumber, used);
            if (number == 0) {
                logSave("set_state skipped loop record " + juce::String(static_cast<int>(i)) + ": no free loop number");
                continue;
            }
            Prepared p;
            p.record = i;
            p.loopNumber = number;
            for (std::size_t k = 0; k < loops.size() && p.recycleFrom < 0; ++k)
                if (!claimed[k] && loops[k].left.size() == header.frameCount
                    && loops[k].right.size() == header.frameCount) {
                    claimed[k] = true;
                    p.recycleFrom = static_cast<int>(k);
                }
            if (p.recycleFrom < 0) {
                try {
                    p.left = yemt::LoopSamples(header.frameCount);
                    p.right = yemt::LoopSamples(header.frameCount);
                } catch (const std::bad_alloc&) {
                    const auto why =
                        "no memory for " + juce::String(static_cast<juce::int64>(header.frameCount)) + " frames";
                    logSave("set_state skipped loop record " + juce::String(static_cast<int>(i)) + ": " + why);
                    notes.otherReasons.push_back(why.toStdString());
                    continue;
                }
            }
            used[number] = true;
            largest = std::max(largest, header.frameCount);
            prepared.push_back(std::move(p));
        }
        scratchLeft.assign(largest, 0.0);
        scratchRight.assign(largest, 0.0);
    } catch (const std::bad_alloc&) {
        return refusedRestore("out of memory");
    }
    if (prepared.empty() && !decoded.loops.empty())
        return refusedRestore("none of its " + juce::String(decodedCount) + " loops could be allocated");
    // This state replaces whatever a restore in the background would bring.
    cancelStateRestore();

    int restored = 0;
    try {
        // The engine reads the old buffers until their voices are released:
        // taking them over moves only the vectors, never the audio.
        for (auto& p : prepared)
            if (p.recycleFrom >= 0)
                registry.takeBuffers(static_cast<std::size_t>(p.recycleFrom), p.left, p.right);
        removeAllLoops();
        std::vector<std::pair<yemt::VoiceHandle, bool>> kept;
        for (auto& p : prepared) {
            const auto& loop = decoded.loops[p.record];
            const auto skip = [&p, &notes](const juce::String& why) {
                logSave("set_state skipped loop record " + juce::String(static_cast<int>(p.record)) + ": " + why);
                notes.otherReasons.push_back(why.toStdString());
            };
            juce::String why;
            const auto id = restoreLoopFromStateRecord(loop, p.loopNumber, std::move(p.left), std::move(p.right),
                                                       scratchLeft, scratchRight, &why);
            if (!id) {
                skip(why);
                continue;
            }
            kept.emplace_back(*id, loop.header.playing);
        }
        restored = static_cast<int>(kept.size());
        // The scratch goes before the control state is read: the peak stays
        // with the loops' own buffers.
        std::vector<double>().swap(scratchLeft);
        std::vector<double>().swap(scratchRight);
        finishRestoredSession(decoded, kept);
    } catch (const std::exception& e) {
        return partlyRestored(decodedCount, e.what());
    }
    return restoredResult(decodedCount, restored, notes);
}

YEMTProcessor::StateRestoreResult YEMTProcessor::partlyRestored(int decodedCount, const char* why)
{
    // The old loops are gone by now: what was restored so far stays.
    logSave("set_state apply_failed");
    logSave(juce::String("set_state failure reason: ") + why);
    juce::Logger::writeToLog("[YEMT] V2 state restore failed.");
    StateRestoreResult result;
    result.changed = true;
    pendingStartupState.reset();
    result.restored = getLoopCount();
    result.skipped = decodedCount - result.restored;
    result.message = "The state was only partly restored (" + juce::String(why) + ").";
    return result;
}

YEMTProcessor::StateRestoreResult YEMTProcessor::refusedRestore(const juce::String& why)
{
    logSave("set_state decode_failed");
    logSave("set_state refusal reason: " + why);
    logSave("set_state apply_failed");
    juce::Logger::writeToLog("[YEMT] V2 state restore failed.");
    StateRestoreResult result;
    result.message = "The state could not be restored (" + why + "); nothing was changed.";
    return result;
}

YEMTProcessor::StateRestoreResult YEMTProcessor::restoredResult(int decodedCount, int restored,
                                                                const yemt::RestoreNotes& notes)
{
    StateRestoreResult result;
    result.changed = true;
    pendingStartupState.reset();
    result.restored = restored;
    result.skipped = decodedCount - restored;
    logSave("set_state apply_ok loops=" + juce::String(decodedCount));
    logSave("set_state restored=" + juce::String(restored) + " skipped=" + juce::String(result.skipped));
    result.message = restoredMessage(decodedCount, restored, notes);
    return result;
}
