// Loop records as far as the processor core needs them: the engine bring-up,
// creating a loop, and the lookups between handles, loop numbers and input
// slots. Message thread while processing is suspended, or the audio thread.
#include "processor/YEMTProcessor.h"

#include <algorithm>
#include <cmath>

// Performs the bring-up once: after engineReady is set, a call returns true at the top and its
// arguments are not looked at.
bool YEMTProcessor::prepareEngineAndDefaults(double sampleRate, int blockSize)
{
    if (engineReady)
        return true;
    if (sampleRate <= 0.0 || blockSize <= 0)
        return false;
    loadMeasurer.reset(sampleRate, blockSize);
    yemt::EngineConfig config;
    config.sampleRate = sampleRate;
    config.voiceCapacity = yemt::kLoopSlotCount;
    // Blocks smaller than 32 frames still reserve 32, so a host block of 16 gives 32.
    config.maxBlockFrames = static_cast<std::uint32_t>(std::max(blockSize, 32));
    if (engine.prepare(config) != yemt::EngineStatus::ok)
        return false;
    engineSampleRate = sampleRate;
    // Has to be set before createLoop below, which refuses to run while the engine is not ready.
    engineReady = true;
    {
        const juce::SpinLock::ScopedLockType hold(loopParametersLock);
        // Must happen before the first loop is created, because createLoop puts that loop's
        // parameters into this table.
        loopParameters.clear();
    }
    {
        const juce::SpinLock::ScopedLockType hold(globalSettingsLock);
        globalSettings = GlobalSettings{};
    }
    publishVoiceHandles();
    clearMonomeEnvelopeBindings();

    // The buffer holds 80 s, which is 3,840,000 frames at 48 kHz. The 60 s window starts at 10 s,
    // leaving 10 s of buffer on either side of it.
    const auto frames = static_cast<std::uint32_t>(std::max(sampleRate * 80.0, 1.0));
    if (!createLoop(frames, nullptr, 60.0, 10.0, std::nullopt))
        return false;

    engine.setInputGainDb(-6.0);
    engine.setDryGainDb(-6.0);
    engine.setWetGainDb(-6.0);
    engine.setRecordChainEnabled(0);
    return true;
}

// Checks the request, picks a number, allocates the samples, creates the engine voice and then
// fills the processor's tables. The tables are touched after the last point of failure, so a
// nullopt result leaves them as they were.
std::optional<yemt::VoiceHandle> YEMTProcessor::createLoop(std::uint32_t frames, juce::String* status,
                                                           std::optional<double> lengthSeconds,
                                                           std::optional<double> startOffsetSeconds,
                                                           std::optional<int> loopNumber)
{
    const auto fail = [status](const juce::String& text) -> std::optional<yemt::VoiceHandle> {
        if (status != nullptr)
            *status = text;
        return std::nullopt;
    };
    if (!engineReady)
        return fail("engine-not-ready");
    if (frames == 0)
        return fail("required-frames-zero");
    int number = 0;
    if (loopNumber) {
        if (*loopNumber < 1 || *loopNumber > 16)
            return fail("invalid-loop-number");
        if (isLoopNumberInUse(*loopNumber))
            return fail("loop-number-in-use");
        number = *loopNumber;
    } else {
        // Takes the lowest free number, so a gap is filled first: with 1, 2 and 4 in use the new
        // loop becomes 3.
        for (int candidate = 1; candidate <= 16 && number == 0; ++candidate)
            if (!isLoopNumberInUse(candidate))
                number = candidate;
        if (number == 0)
            return fail("no-free-loop-number");
    }

    std::vector<double> left, right;
    // Two channels of doubles are large: 80 s at 48 kHz takes about 61 MB. Running out of memory
    // is reported as a failed creation instead of leaving this function as an exception.
    try {
        left.assign(frames, 0.0);
        right.assign(frames, 0.0);
    } catch (const std::bad_alloc&) {
        return fail("buffer-allocation-bad_alloc");
    } catch (const std::exception& e) {
        return fail("buffer-allocation-exception(" + juce::String(e.what()) + ")");
    } catch (...) {
        return fail("buffer-allocation-unknown-exception");
    }
    // Read before the new record is added, since loops is no longer empty after that.
    const bool firstLoop = loops.empty();

    const double rate = engineSampleRate > 0.0 ? engineSampleRate : (getSampleRate() > 0.0 ? getSampleRate() : 48000.0);
    const double length = lengthSeconds ? std::max(*lengthSeconds, 1.0 / rate) : 60.0;
    // Keeps the window between one frame and the whole buffer: at 48 kHz the default 60 s is
    // 2,880,000 frames, but in a buffer of 48,000 frames it shrinks to 48,000.
    const auto windowFrames = static_cast<std::uint32_t>(
        juce::jlimit<long long>(1, static_cast<long long>(frames), std::llround(length * rate)));
    std::uint32_t startFrames = 0;
    if (startOffsetSeconds) {
        const long long wanted = std::max<long long>(0, std::llround(*startOffsetSeconds * rate));
        // Moves a late start back until the window fits. With 3,840,000 frames and a window of
        // 2,880,000, a start at 30 s becomes 960,000 frames, or 20 s. The subtraction cannot wrap
        // because the window is never longer than the buffer.
        startFrames = static_cast<std::uint32_t>(std::min<long long>(wanted, frames - windowFrames));
    }

    yemt::LoopCreateParams params;
    params.left = left.data();
    params.right = right.data();
    params.bufferFrames = frames;
    // Converted back from whole frames, so that the engine and the stored values get the same
    // rounded length instead of the requested one.
    params.lengthSeconds = windowFrames / rate;
    params.fadeSeconds = 0.1;
    params.liveInputGainLeft = 1.0;
    params.liveInputGainRight = 1.0;
    params.writeGain = 1.0;
    params.keepGain = 1.0;
    params.startSeconds = startFrames / rate;
    params.note = yemt::NoteParams{2.0, 0.05, 1.0, 2.0, 1, 0.0, 0.0, 0.0};
    params.tapeStopMode = 0;
    params.keepFilterCutoffHz = 0.0;
    const auto created = engine.createLoop(params);
    if (created.status != yemt::EngineStatus::ok)
        return fail("engine.createLoop status=" + juce::String(yemt::engineStatusName(created.status)) + " ("
                    + juce::String(static_cast<int>(created.status)) + ")");
    // The record tail (0.1 s) is set by the loop lifecycle once the engine offers it.

    LoopControlValues values;
    values.loopLengthSeconds = windowFrames / rate;
    values.midiChannelMode = firstLoop ? 1 : 0;
    // A new loop inherits host sync from the last list entry, which is the highest loop number
    // because the list is kept sorted.
    if (!loops.empty())
        if (const auto last = getLoopParameters(loops.back().id))
            values.dawSyncEnabled = last->dawSyncEnabled;
    {
        const juce::SpinLock::ScopedLockType hold(loopParametersLock);
        loopParameters.assign(created.handle, yemt::makeLoopParameters(values));
    }
    installLoopControlState(created.handle, values);

    LoopRecord record;
    record.id = created.handle;
    record.loopNumber = static_cast<std::uint8_t>(number);
    // Moving the vectors hands over their heap blocks without copying, so the addresses given to
    // engine.createLoop are still those of the samples the record now owns.
    record.left = std::move(left);
    record.right = std::move(right);
    record.midiChannelMode = firstLoop ? 1 : 0;
    loops.push_back(std::move(record));
    // Appending may break the order by loop number that input slots and the record chain rely on.
    sortLoopRecords();
    publishVoiceHandles();
    return created.handle;
}

bool YEMTProcessor::applyLoopControlsToEngine(yemt::VoiceHandle id, const LoopControlValues& values, std::int32_t,
                                              bool, juce::String*)
{
    // Keeps the stored copy of the loop's values; pushing them into the voice in
    // the fixed order is the loop-parameter application's job.
    const juce::SpinLock::ScopedLockType hold(loopParametersLock);
    if (loopParameters.find(id) == nullptr)
        return false;
    loopParameters.assign(id, yemt::makeLoopParameters(values));
    return true;
}

// The pointer refers into the loops vector, so it must not be kept across adding, removing or
// sorting loops.
const YEMTProcessor::LoopRecord* YEMTProcessor::findLoopRecord(yemt::VoiceHandle id) const
{
    for (const auto& record : loops)
        if (yemt::loopIdEquals(record.id, id))
            return &record;
    return nullptr;
}

std::optional<int> YEMTProcessor::getLoopNumber(yemt::VoiceHandle id) const
{
    if (const auto* record = findLoopRecord(id))
        return record->loopNumber;
    return std::nullopt;
}

std::optional<yemt::VoiceHandle> YEMTProcessor::findLoopIdByNumber(int loopNumber) const
{
    if (loopNumber < 1 || loopNumber > 16)
        return std::nullopt;
    for (const auto& record : loops)
        if (record.loopNumber == loopNumber)
            return record.id;
    return std::nullopt;
}

// Input slots count the other loops in list order, leaving out the loop itself; 16 loops therefore
// need slots 0 to 14. With loops 1, 2 and 4, loop 2 sees loop 1 in slot 0, loop 4 in slot 1 and
// nothing in slot 2.
std::optional<int> YEMTProcessor::getInputSlotLoopNumber(yemt::VoiceHandle id, int slot) const
{
    if (slot < 0 || slot > 14)
        return std::nullopt;
    const auto* own = findLoopRecord(id);
    if (own == nullptr)
        return std::nullopt;
    int position = 0;
    for (const auto& record : loops) {
        if (record.loopNumber == own->loopNumber)
            continue;
        if (position++ == slot)
            return record.loopNumber;
    }
    return std::nullopt;
}

// Order by loop number, with the handle's slot as tie-break because std::sort does not keep equal
// elements in place.
void YEMTProcessor::sortLoopRecords()
{
    std::sort(loops.begin(), loops.end(), [](const LoopRecord& a, const LoopRecord& b) {
        if (a.loopNumber != b.loopNumber)
            return a.loopNumber < b.loopNumber;
        return a.id.slot < b.id.slot;
    });
}
