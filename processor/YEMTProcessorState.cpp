// Saving the whole state into the host state chunk (restoring it is in
// YEMTProcessorStateRestore.cpp).
//
// Message thread. Saving never stops the audio: the callback waits a moment
// while the control queue is drained and the loops are listed, then each loop
// is copied while the audio plays, equal to the loop at one block boundary
// (copyLoopAtBlockBoundary), and narrowed into the chunk. The grid may create
// or delete loops on the audio thread meanwhile; a loop gone or replaced fails
// its copy, and the save starts over.

#include "processor/YEMTProcessor.h"

#include "processor/state/SaveLog.h"
#include "processor/state/StateChunk.h"
#include "processor/state/StateJson.h"
#include "processor/state/platform/LargePages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using yemt::logSave;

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

// The positions of a loop laid out in frames (a copy's boundary, or the loop as
// it stands), clamped as the capture clamps them.
void setHeaderPositions(yemt::StateLoopHeader& header, std::uint32_t frames, std::uint32_t loopStart,
                        std::uint32_t loopEnd, std::uint32_t contentStart, std::uint32_t contentEnd)
{
    const std::uint32_t f = frames;
    const std::uint32_t cs = std::min(contentStart, f - 1);
    const std::uint32_t ce = std::clamp(contentEnd, cs + 1, f);
    const std::uint32_t ws = std::clamp(loopStart, cs, ce - 1);
    const std::uint32_t we = std::clamp(loopEnd, ws + 1, ce);
    const auto narrow = [](std::uint32_t v) {
        return static_cast<std::int32_t>(v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
                                             ? -1
                                             : static_cast<std::int64_t>(v));
    };
    header.contentStartFrame = narrow(cs);
    header.contentEndFrame = narrow(ce);
    header.loopStartFrame = narrow(ws);
    header.loopEndFrame = narrow(we);
}

// The pair each loop of a save is copied into before it goes into the chunk,
// as long as the longest loop planned. Not cleared first: each copy fills
// every frame it hands over.
struct CopyPair {
    explicit CopyPair(const std::vector<std::pair<yemt::VoiceHandle, yemt::StateLoopHeader>>& loops)
    {
        for (const auto& loop : loops)
            frames = std::max<std::size_t>(frames, loop.second.frameCount);
        left.reset(new double[frames]);
        right.reset(new double[frames]);
        yemt::platform::preferLargePages(left.get(), frames * sizeof(double));
        yemt::platform::preferLargePages(right.get(), frames * sizeof(double));
    }

    std::size_t frames = 0;
    std::unique_ptr<double[]> left, right;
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

bool YEMTProcessor::planStateChunk(PlannedState& plan, juce::String& error)
{
    // The loop list and the control state as they stand at one block
    // boundary: the callback waits for this moment, it does not go silent.
    std::vector<yemt::StateJsonLoop> list;
    std::shared_ptr<const PublishedControlState> snapshot;
    {
        const juce::ScopedLock hold(getCallbackLock());
        takeInHostChangesAndPublish();
        // A window the host just moved goes out as a command: run now, the
        // chunk's loop holds it whether or not a block comes before the copy.
        if (engine.unrunCommandCount() != 0)
            engine.runDueWorkOutsideBlock();
        snapshot = loadPublishedControlState();
        for (const auto& record : registry.records()) {
            yemt::StateLoopHeader header;
            if (!captureLoopStateRecord(record, header)) {
                error = "loop " + juce::String(record.loopNumber) + " could not be read";
                return false;
            }
            plan.loops.emplace_back(record.id, header);
            list.push_back({record.id, record.loopNumber});
        }
    }
    if (snapshot == nullptr) {
        error = "no control state published";
        return false;
    }
    auto& made = plan.fingerprint;
    made.version = yemt::StateChunkFormat::kVersion;
    made.mainJson = yemt::writeStateJson(*snapshot, list).toStdString();
    made.gridPatternsJson = juce::JSON::toString(gridPatternsToVar(), true, 15).toStdString();
    made.tileAssignmentsJson = juce::JSON::toString(monomeLoopAssignmentsToVar(), true, 15).toStdString();
    plan.writer =
        std::make_unique<yemt::StateChunkWriter>(made.mainJson, made.gridPatternsJson, made.tileAssignmentsJson);
    for (const auto& loop : plan.loops)
        plan.writer->addLoop(loop.second);
    return true;
}

bool YEMTProcessor::encodeStateChunk(juce::MemoryBlock& destination, juce::String* error,
                                     yemt::StateFingerprint* fingerprint)
{
    const auto fail = [&destination, error, fingerprint](const juce::String& reason) {
        destination.reset();
        if (fingerprint != nullptr)
            *fingerprint = {};
        if (error != nullptr)
            *error = reason;
        return false;
    };
    try {
        PlannedState plan;
        juce::String planError;
        if (!planStateChunk(plan, planError))
            return fail(planError);
        const auto& planned = plan.loops;
        auto& made = plan.fingerprint;
        auto& writer = *plan.writer;
        juce::String layoutError;
        if (!writer.layOut(destination, maxStateChunkBytes, &layoutError))
            return fail(layoutError);

        // Each loop is copied while the audio plays, as it stands at one block
        // boundary (copyLoopAtBlockBoundary), into one staging pair; narrowing
        // and interleaving into the chunk happen afterwards.
        const CopyPair copy(planned);
        for (std::size_t i = 0; i < planned.size(); ++i) {
            yemt::StateFingerprint::Loop loop;
            auto& header = loop.header;
            if (!copyLoopAtBlockBoundary(planned[i].first, copy.left.get(), copy.right.get(), copy.frames, header,
                                         &loop)
                || header.frameCount != planned[i].second.frameCount)
                return fail("a loop changed while it was being saved");
            made.loops.push_back(loop);
            yemt::StateChunkWriter::writeHeader(destination, writer.headerOffset(i), header);
            yemt::StateChunkWriter::writeAudio(destination, writer.audioOffset(i), copy.left.get(), copy.right.get(),
                                               header.frameCount);
        }
        if (fingerprint != nullptr)
            *fingerprint = std::move(made);
        return true;
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& e) {
        return fail(juce::String("exception: ") + e.what());
    }
}

bool YEMTProcessor::streamStateChunk(const StateChunkConsumer& consume, juce::String* error,
                                     yemt::StateFingerprint* fingerprint)
{
    logSave("get_state begin loops=" + juce::String(registry.count()));
    const auto fail = [error, fingerprint](const juce::String& reason) {
        if (fingerprint != nullptr)
            *fingerprint = {};
        if (error != nullptr)
            *error = reason;
        logSave("get_state failed");
        logSave("get_state failure reason: " + reason);
        return false;
    };
    try {
        PlannedState plan;
        juce::String reason;
        if (!planStateChunk(plan, reason))
            return fail(reason);
        const CopyPair copy(plan.loops); // one for every loop in turn
        auto& made = plan.fingerprint;
        bool loopChanged = false;
        const auto loop = [&](std::size_t i, yemt::StateLoopHeader& header, const double*& left, const double*& right) {
            yemt::StateFingerprint::Loop copied;
            if (!copyLoopAtBlockBoundary(plan.loops[i].first, copy.left.get(), copy.right.get(), copy.frames,
                                         copied.header, &copied)
                || copied.header.frameCount != plan.loops[i].second.frameCount) {
                loopChanged = true;
                return false;
            }
            made.loops.push_back(copied);
            header = copied.header;
            left = copy.left.get();
            right = copy.right.get();
            return true;
        };
        yemt::StateChunkWriter::Stream stream;
        if (!plan.writer->stream(stream, loop, maxStateChunkBytes, &reason))
            return fail(reason);
        const auto size = plan.writer->totalBytes();
        const bool consumed =
            consume(size, [&stream](std::uint8_t* into, std::size_t bytes) { return stream.next(into, bytes); });
        if (loopChanged)
            return fail("a loop changed while it was being saved");
        if (!consumed || made.loops.size() != plan.loops.size())
            return fail("the state could not be written");
        logSave("get_state ok bytes=" + juce::String(static_cast<juce::int64>(size)));
        if (fingerprint != nullptr)
            *fingerprint = std::move(made);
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

bool YEMTProcessor::saveStateChunk(juce::MemoryBlock& destination, juce::String* error,
                                   yemt::StateFingerprint* fingerprint)
{
    logSave("get_state begin loops=" + juce::String(registry.count()));
    juce::String reason;
    bool ok = false;
    // A loop deleted or recreated by the grid between two per-loop copies makes
    // one attempt fail; the next one sees the new list.
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        ok = encodeStateChunk(destination, &reason, fingerprint);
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

// The loop's record is read under the callback lock, for a moment: the grid
// may change the list of loops on the audio thread.
bool YEMTProcessor::copyLoopAtBlockBoundary(yemt::VoiceHandle id, double* left, double* right,
                                            std::uint64_t capacityFrames, yemt::StateLoopHeader& header,
                                            yemt::StateFingerprint::Loop* read)
{
    {
        const juce::ScopedLock hold(getCallbackLock());
        const auto* record = findLoopRecord(id);
        if (record == nullptr || !captureLoopStateRecord(*record, header) || header.frameCount > capacityFrames)
            return false;
        if (read != nullptr) {
            // Before the copy: a write meanwhile shows as a count that moved on.
            const auto buffer = engine.loopBufferState(id);
            if (buffer.status != yemt::EngineStatus::ok)
                return false;
            read->buffer = buffer.identity;
            read->writes = buffer.writes;
        }
    }
    yemt::LoopCopyResult copied;
    if (copyLoopAudio(id, left, right, capacityFrames, &copied) != yemt::EngineStatus::ok
        || copied.layout.frames != header.frameCount)
        return false;
    // The positions at the copy's own boundary.
    const auto& layout = copied.layout;
    setHeaderPositions(header, layout.frames, layout.loopStart, layout.loopEnd, layout.contentStart, layout.contentEnd);
    return true;
}

std::optional<yemt::StateFingerprint> YEMTProcessor::currentStateFingerprint()
{
    yemt::assertMessageThread();
    try {
        yemt::StateFingerprint now;
        std::vector<yemt::StateJsonLoop> list;
        std::shared_ptr<const PublishedControlState> snapshot;
        {
            // As encodeStateChunk sees the state, at one block boundary.
            const juce::ScopedLock hold(getCallbackLock());
            takeInHostChangesAndPublish();
            // A command still on its way (a window change, a host's among
            // them) would change what the chunk holds after this look: no
            // answer, so the quit writes.
            if (engine.unrunCommandCount() != 0)
                return std::nullopt;
            snapshot = loadPublishedControlState();
            for (const auto& record : registry.records()) {
                yemt::StateFingerprint::Loop loop;
                const auto buffer = engine.loopBufferState(record.id);
                if (!captureLoopStateRecord(record, loop.header) || buffer.status != yemt::EngineStatus::ok
                    || buffer.frames != loop.header.frameCount)
                    return std::nullopt;
                setHeaderPositions(loop.header, buffer.frames, buffer.loopStart, buffer.loopEnd, buffer.contentStart,
                                   buffer.contentEnd);
                loop.buffer = buffer.identity;
                loop.writes = buffer.writes;
                now.loops.push_back(loop);
                list.push_back({record.id, record.loopNumber});
            }
        }
        if (snapshot == nullptr)
            return std::nullopt;
        now.version = yemt::StateChunkFormat::kVersion;
        now.mainJson = yemt::writeStateJson(*snapshot, list).toStdString();
        now.gridPatternsJson = juce::JSON::toString(gridPatternsToVar(), true, 15).toStdString();
        now.tileAssignmentsJson = juce::JSON::toString(monomeLoopAssignmentsToVar(), true, 15).toStdString();
        return now;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
