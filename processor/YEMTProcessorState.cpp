// Saving the whole state into the host state chunk and restoring it.
//
// Message thread. Saving never stops the audio: the callback waits a moment
// while the control queue is drained and the loops are listed, then each loop
// is copied while the audio plays, equal to the loop at one block boundary
// (copyLoopAtBlockBoundary), and narrowed into the chunk. The grid may create
// or delete loops on the audio thread meanwhile; a loop gone or replaced fails
// its copy, and the save starts over.
//
// Restoring decodes the whole chunk and allocates every loop's buffers before
// the first old loop goes, so a chunk that can't be read, or whose loops can't
// be allocated, leaves the looper as it was. This is the host's way, on the
// message thread; the app restores its sessions and state files beside it
// (YEMTProcessorStateRestore.cpp).
#include "processor/YEMTProcessor.h"

#include "processor/files/BoundedJsonReader.h"
#include "processor/state/StateChunk.h"
#include "processor/state/StateJson.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

void logSave(const juce::String& text)
{
    juce::Logger::writeToLog("[save] " + text);
}

// seconds x rate to the nearest frame, clamped to lo..hi; lo for a rate that is
// not positive or seconds that are not finite.
std::int64_t secondsToClampedFrame(double seconds, double rate, std::int64_t lo, std::int64_t hi)
{
    if (!(rate > 0.0) || !std::isfinite(seconds))
        return lo;
    const double frames = std::round(seconds * rate);
    return static_cast<std::int64_t>(
        juce::jlimit(static_cast<double>(lo), static_cast<double>(std::max(lo, hi)), frames));
}

std::int32_t roundedRate(double rate)
{
    return static_cast<std::int32_t>(juce::jlimit(1.0, 2147483647.0, std::round(rate)));
}

juce::var parseGridText(const std::string& text)
{
    if (text.empty())
        return {};
    auto parsed = yemt::parseBoundedJson(text.data(), text.size());
    return parsed.ok() ? parsed.value : juce::var();
}

struct ScopedSuspension {
    explicit ScopedSuspension(juce::AudioProcessor& p) : processor(p) { processor.suspendProcessing(true); }
    ~ScopedSuspension() { processor.suspendProcessing(false); }
    juce::AudioProcessor& processor;
};

} // namespace

double YEMTProcessor::stateSampleRate() const
{
    if (engineSampleRate > 0.0)
        return engineSampleRate;
    return getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
}

bool YEMTProcessor::captureLoopStateRecord(const LoopRecord& record, yemt::StateLoopHeader& header) const
{
    header = {};
    const std::uint64_t frames = std::min(record.left.size(), record.right.size());
    if (frames < 1 || frames > std::numeric_limits<std::uint32_t>::max())
        return false;
    const auto window = engine.loopWindowSeconds(record.id);
    const auto state = engine.loopState(record.id);
    if (window.status != yemt::EngineStatus::ok || state.status != yemt::EngineStatus::ok)
        return false;
    const double rate = stateSampleRate();
    if (!std::isfinite(rate))
        return false;
    const auto f = static_cast<std::int64_t>(frames);
    header.frameCount = static_cast<std::uint32_t>(frames);
    header.sampleRateHz = roundedRate(rate);
    const double source = state.rateMultiplier * rate;
    header.sourceSampleRateHz = roundedRate(source > 0.0 && std::isfinite(source) ? source : rate);
    const auto cs = secondsToClampedFrame(state.contentStartSeconds, rate, 0, f - 1);
    const auto ce = secondsToClampedFrame(state.contentEndSeconds, rate, cs + 1, f);
    const auto ws = secondsToClampedFrame(window.start, rate, cs, ce - 1);
    const auto we = secondsToClampedFrame(window.end, rate, ws + 1, ce);
    // Positions past 2^31 can't be written; the writer refuses negative fields.
    const auto narrow = [](std::int64_t v) {
        return static_cast<std::int32_t>(v > std::numeric_limits<std::int32_t>::max() ? -1 : v);
    };
    header.contentStartFrame = narrow(cs);
    header.contentEndFrame = narrow(ce);
    header.loopStartFrame = narrow(ws);
    header.loopEndFrame = narrow(we);
    header.loopNumber = record.loopNumber;
    header.playing = state.playing != 0;
    return true;
}

juce::String YEMTProcessor::writeStateJson() const
{
    const auto snapshot = loadPublishedControlState();
    if (snapshot == nullptr)
        return {};
    std::vector<yemt::StateJsonLoop> list;
    for (const auto& record : registry.records())
        list.push_back({record.id, record.loopNumber});
    return yemt::writeStateJson(*snapshot, list);
}

bool YEMTProcessor::encodeStateChunk(juce::MemoryBlock& destination, juce::String* error)
{
    const auto fail = [&destination, error](const juce::String& reason) {
        destination.reset();
        if (error != nullptr)
            *error = reason;
        return false;
    };
    try {
        // The loop list and the control state as they stand at one block
        // boundary: the callback waits for this moment, it does not go silent.
        std::vector<std::pair<yemt::VoiceHandle, yemt::StateLoopHeader>> planned;
        std::vector<yemt::StateJsonLoop> list;
        std::shared_ptr<const PublishedControlState> snapshot;
        {
            const juce::ScopedLock hold(getCallbackLock());
            drainAndPublishControlState();
            snapshot = loadPublishedControlState();
            for (const auto& record : registry.records()) {
                yemt::StateLoopHeader header;
                if (!captureLoopStateRecord(record, header))
                    return fail("loop " + juce::String(record.loopNumber) + " could not be read");
                planned.emplace_back(record.id, header);
                list.push_back({record.id, record.loopNumber});
            }
        }
        if (snapshot == nullptr)
            return fail("no control state published");
        const juce::String mainJson = yemt::writeStateJson(*snapshot, list);
        const auto gridPatterns = juce::JSON::toString(gridPatternsToVar(), true, 15);
        const auto tileAssignments = juce::JSON::toString(monomeLoopAssignmentsToVar(), true, 15);

        yemt::StateChunkWriter writer(mainJson.toStdString(), gridPatterns.toStdString(),
                                      tileAssignments.toStdString());
        for (const auto& loop : planned)
            writer.addLoop(loop.second);
        juce::String layoutError;
        if (!writer.layOut(destination, maxStateChunkBytes, &layoutError))
            return fail(layoutError);

        // Each loop is copied while the audio plays, as it stands at one block
        // boundary (copyLoopAtBlockBoundary), into one staging pair; narrowing
        // and interleaving into the chunk happen afterwards.
        std::size_t largest = 0;
        for (const auto& loop : planned)
            largest = std::max<std::size_t>(largest, loop.second.frameCount);
        std::vector<double> copyLeft(largest), copyRight(largest);
        for (std::size_t i = 0; i < planned.size(); ++i) {
            yemt::StateLoopHeader header;
            if (!copyLoopAtBlockBoundary(planned[i].first, copyLeft.data(), copyRight.data(), largest, header)
                || header.frameCount != planned[i].second.frameCount)
                return fail("a loop changed while it was being saved");
            yemt::StateChunkWriter::writeHeader(destination, writer.headerOffset(i), header);
            yemt::StateChunkWriter::writeAudio(destination, writer.audioOffset(i), copyLeft.data(), copyRight.data(),
                                               header.frameCount);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& e) {
        return fail(juce::String("exception: ") + e.what());
    }
}

void YEMTProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    yemt::assertMessageThread();
    juce::String error;
    saveStateChunk(destData, &error);
}

bool YEMTProcessor::saveStateChunk(juce::MemoryBlock& destination, juce::String* error)
{
    logSave("get_state begin loops=" + juce::String(registry.count()));
    juce::String reason;
    bool ok = false;
    // A loop deleted or recreated by the grid between two per-loop copies makes
    // one attempt fail; the next one sees the new list.
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        ok = encodeStateChunk(destination, &reason);
        if (!ok && reason != "a loop changed while it was being saved")
            break;
    }
    if (ok) {
        logSave("get_state ok bytes=" + juce::String(static_cast<juce::int64>(destination.getSize())));
        return true;
    }
    destination.reset();
    logSave("get_state failed");
    logSave("get_state failure reason: " + reason);
    juce::Logger::writeToLog("[YEMT] V2 state chunk encode failed.");
    if (error != nullptr)
        *error = reason;
    return false;
}

std::optional<yemt::VoiceHandle>
YEMTProcessor::restoreLoopFromStateRecord(const yemt::DecodedLoop& loop, int loopNumber, yemt::LoopSamples&& left,
                                          yemt::LoopSamples&& right, std::vector<double>& scratchLeft,
                                          std::vector<double>& scratchRight, juce::String* why)
{
    const auto id = installNewLoop(loopNumber, std::move(left), std::move(right), why, std::nullopt, std::nullopt);
    if (!id)
        return std::nullopt;
    loop.widen(scratchLeft.data(), scratchRight.data());
    auto import = yemt::restoredLoopLayout(loop.header);
    import.left = scratchLeft.data();
    import.right = scratchRight.data();
    const auto imported = engine.importLoopSnapshot(*id, import);
    if (imported != yemt::EngineStatus::ok) {
        discardLoop(*id, true);
        if (why != nullptr)
            *why = "the engine refused its audio (" + juce::String(yemt::engineStatusName(imported)) + ")";
        return std::nullopt;
    }
    return id;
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
    std::vector<double> scratchLeft, scratchRight;
    const auto& loops = registry.records();
    try {
        prepared.reserve(decoded.loops.size());
        bool used[17] = {};
        std::vector<bool> claimed(loops.size(), false);
        std::uint32_t largest = 0;
        for (std::size_t i = 0; i < decoded.loops.size(); ++i) {
            const auto& header = decoded.loops[i].header;
            const int number = yemt::restoredLoopNumber(header.loopNumber, used);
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
                    logSave("set_state skipped loop record " + juce::String(static_cast<int>(i)) + ": no memory for "
                            + juce::String(static_cast<juce::int64>(header.frameCount)) + " frames");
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
            const auto skip = [&p](const juce::String& why) {
                logSave("set_state skipped loop record " + juce::String(static_cast<int>(p.record)) + ": " + why);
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
    return restoredResult(decodedCount, restored);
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

YEMTProcessor::StateRestoreResult YEMTProcessor::restoredResult(int decodedCount, int restored)
{
    StateRestoreResult result;
    result.changed = true;
    pendingStartupState.reset();
    result.restored = restored;
    result.skipped = decodedCount - restored;
    logSave("set_state apply_ok loops=" + juce::String(decodedCount));
    logSave("set_state restored=" + juce::String(restored) + " skipped=" + juce::String(result.skipped));
    result.message = result.skipped == 0 ? "Restored " + juce::String(restored) + (restored == 1 ? " loop." : " loops.")
                                         : "Restored " + juce::String(restored) + " of " + juce::String(decodedCount)
                                               + " loops; the others could not be restored (see the log).";
    return result;
}
