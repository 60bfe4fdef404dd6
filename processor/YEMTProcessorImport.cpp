// Audio file import: decode a file, pad it with 10 s of silence on both sides,
// hand it to the loop (recreating the loop when its buffer length differs) and
// set the window to exactly the imported audio. Message thread; decoding runs
// while audio plays, the buffer exchange between two blocks of the callback.
#include "processor/YEMTProcessor.h"

#include "processor/loops/AudioFileDecoder.h"

#include <cmath>
#include <limits>

namespace {

bool fail(juce::String* error, const juce::String& text)
{
    if (error != nullptr)
        *error = text;
    return false;
}

} // namespace

bool YEMTProcessor::importAudioFile(const juce::File& file, yemt::VoiceHandle target, yemt::VoiceHandle* resultHandle,
                                    const LoopControlState* controlState, juce::String* error)
{
    yemt::assertMessageThread();
    juce::String why;
    const auto reader = yemt::openAudioFileReader(file, why);
    if (reader == nullptr)
        return fail(error, why);
    return importAudioIntoLoop(*reader, target, resultHandle, controlState, error);
}

bool YEMTProcessor::importAudioIntoLoop(juce::AudioFormatReader& reader, yemt::VoiceHandle target,
                                        yemt::VoiceHandle* resultHandle, const LoopControlState* controlState,
                                        juce::String* error)
{
    if (!engineReady)
        return fail(error, "Engine loop is not ready");
    const auto* record = findLoopRecord(target);
    if (record == nullptr)
        return fail(error, "Selected loop is no longer active");
    const int loopNumber = record->loopNumber;
    const std::size_t currentFrames = std::min(record->left.size(), record->right.size());
    const auto before = engine.loopState(target);
    const bool wasPlaying = before.status == yemt::EngineStatus::ok && before.playing != 0;

    const juce::int64 claimed = reader.lengthInSamples;
    if (claimed < 1 || claimed > std::numeric_limits<std::int32_t>::max())
        return fail(error, "Audio file length is out of supported range");

    const double rate = loopSampleRateHz();
    const long long margin = std::max<long long>(1, std::llround(10.0 * rate));
    if (claimed + 2 * margin > 4294967295LL)
        return fail(error, "Imported audio is too long for padded allocation");
    // The decoded floats and the two padded buffers (which become the loop's).
    const auto neededBytes = static_cast<std::uint64_t>(claimed) * 2 * sizeof(float)
                             + static_cast<std::uint64_t>(claimed + 2 * margin) * 2 * sizeof(double);
    if (!yemt::fitsInPhysicalMemory(neededBytes))
        return fail(error, "Not enough memory to import the audio file");

    // Everything the import needs is allocated before the loop is touched, so a
    // failed allocation leaves the loop as it was. The header's length is only an
    // upper bound: the frames actually decoded decide the buffers.
    yemt::DecodedAudio decoded;
    juce::String why;
    if (!yemt::decodeAudio(reader, decoded, why))
        return fail(error, why);
    const juce::int64 n = decoded.frames();
    const long long total = n + 2 * margin;
    yemt::LoopSamples left, right;
    const bool resize = currentFrames != static_cast<std::size_t>(total);
    try {
        left = yemt::LoopSamples(static_cast<std::size_t>(total));
        right = yemt::LoopSamples(static_cast<std::size_t>(total));
        decoded.copyChannelTo(0, left.data() + margin);
        decoded.copyChannelTo(1, right.data() + margin);
    } catch (const std::bad_alloc&) {
        return fail(error, "Not enough memory to import the audio file");
    }

    // The padded buffers become the loop's own: the callback waits only for
    // the exchange of pointers, between two blocks. The replaced buffers (the
    // old record's, or swapped into left and right) go after it runs again.
    LoopRecord replaced;
    getCallbackLock().enter();
    const yemt::RecordController::Exclusive recordOwner(recorder);
    auto handle = target;
    const auto finish = [this, &handle, resultHandle, target, &replaced, &left, &right](bool result) {
        drainAndPublishControlState();
        getCallbackLock().exit();
        freeLoopBuffers(replaced.left, replaced.right);
        freeLoopBuffers(left, right);
        // A recreated loop has a new handle, whatever happened after.
        if (resultHandle != nullptr && (result || !yemt::loopIdEquals(handle, target)))
            *resultHandle = handle;
        return result;
    };

    if (resize) {
        if (engine.releaseLoop(target) != yemt::EngineStatus::ok) {
            fail(error, "Failed to resize target loop");
            return finish(false);
        }
        forgetLoopState(target);
        removeLoopControlState(target);
        replaced = takeLoopRecord(target);
        const auto created =
            installNewLoop(loopNumber, std::move(left), std::move(right), nullptr, static_cast<double>(n) / rate, 10.0);
        if (!created) {
            fail(error, "Failed to recreate loop buffer for imported audio");
            handle = yemt::VoiceHandle::invalid();
            return finish(false);
        }
        handle = *created;
    }

    // A recreated loop was made on the padded buffers already; otherwise they
    // take the place of the loop's buffers in its record.
    auto* loaded = registry.findMutable(handle);
    if (!resize && loaded != nullptr) {
        std::swap(loaded->left, left);
        std::swap(loaded->right, right);
    }
    yemt::LoopBufferAdoption adoption;
    adoption.left = loaded != nullptr ? loaded->left.data() : nullptr;
    adoption.right = loaded != nullptr ? loaded->right.data() : nullptr;
    adoption.frames = static_cast<std::uint32_t>(total);
    adoption.sourceSampleRate = decoded.sampleRate();
    const auto adopted = engine.adoptLoopAudio(handle, adoption);
    if (adopted != yemt::EngineStatus::ok) {
        // The loop keeps the buffers it plays: a full queue still adopted the new ones.
        if (!resize && loaded != nullptr && adopted != yemt::EngineStatus::queue_overflow) {
            std::swap(loaded->left, left);
            std::swap(loaded->right, right);
        }
        fail(error, "Engine rejected imported audio (status code " + juce::String(static_cast<int>(adopted)) + ")");
        return finish(false);
    }
    if (controlState != nullptr)
        applyLoopControlsToEngine(handle, *controlState, yemt::WindowChange::none, true, nullptr);

    LoopControlValues window;
    window.loopStartSeconds = static_cast<double>(margin) / rate;
    window.loopLengthSeconds = static_cast<double>(n) / rate;
    applyLoopControlsToEngine(handle, window, yemt::WindowChange::startAndLength, false, nullptr);

    // From the stored values, not the engine's window: the new window is still
    // queued and reaches the engine at the next block.
    if (const auto stored = registry.storedParameters(handle))
        setLoopControlState(handle, yemt::makeDefaultLoopControlState(stored->controlValues()));
    if (wasPlaying)
        engine.applyTransport(handle, yemt::TransportAction::Play);
    reapplyLoopRouting();
    return finish(true);
}
