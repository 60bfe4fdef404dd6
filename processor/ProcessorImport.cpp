// Audio file import: decode a file, pad it with 10 s of silence on both sides,
// hand it to the loop (recreating the loop when its buffer length differs) and
// set the window to exactly the imported audio. Message thread; decoding runs
// while audio plays, the buffer exchange while processing is suspended.
#include "processor/YEMTProcessor.h"

#include <cmath>
#include <limits>

namespace {

// Decodes audio and places it in an existing loop, with silence before and after. All checks,
// decoding and allocation come first, while the loop still plays untouched. Then processing is
// suspended, the loop is released and rebuilt if its buffer length differs, the audio is loaded
// and the window is set around it. From the suspension on, each exit goes through the finish
// lambda, which publishes the control state and resumes processing.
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
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return fail(error, "Unsupported or unreadable audio file");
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
    // Copied now because the record is erased before the loop is recreated under the same number.
    const int loopNumber = record->loopNumber;
    const std::size_t currentFrames = std::min(record->left.size(), record->right.size());
    // Read before anything is released, since a recreated loop does not carry over whether the old
    // one was playing.
    const auto before = engine.loopState(target);
    const bool wasPlaying = before.status == yemt::EngineStatus::ok && before.playing != 0;

    const juce::int64 n = reader.lengthInSamples;
    // The decoder buffer and the read below take their lengths as int, which sets the upper limit.
    if (n < 1 || n > std::numeric_limits<std::int32_t>::max())
        return fail(error, "Audio file length is out of supported range");

    const double rate = engineSampleRate > 0.0 ? engineSampleRate : (getSampleRate() > 0.0 ? getSampleRate() : 48000.0);
    // At 48000 Hz the margin is 480000 frames, so a file of 240000 frames needs 1200000 in all.
    const long long margin = std::max<long long>(1, std::llround(10.0 * rate));
    const long long total = n + 2 * margin;
    if (total > 4294967295LL)
        return fail(error, "Imported audio is too long for padded allocation");

    // Everything the import needs is allocated before the loop is touched, so a
    // failed allocation leaves the loop as it was.
    const int channels = std::max(static_cast<int>(reader.numChannels), 1);
    std::vector<double> left, right, freshLeft, freshRight;
    // Only a different length forces a new loop; with an equal length the loop and its handle are
    // kept.
    const bool resize = currentFrames != static_cast<std::size_t>(total);
    try {
        juce::AudioBuffer<float> decoded(channels, static_cast<int>(n));
        if (!reader.read(&decoded, 0, static_cast<int>(n), 0, true, true))
            return fail(error, "Failed to decode audio file");
        left.assign(static_cast<std::size_t>(total), 0.0);
        right.assign(static_cast<std::size_t>(total), 0.0);
        const float* sourceLeft = decoded.getReadPointer(0);
        // A mono file feeds both sides; channels beyond the second are not used.
        const float* sourceRight = decoded.getReadPointer(channels > 1 ? 1 : 0);
        for (juce::int64 i = 0; i < n; ++i) {
            left[static_cast<std::size_t>(margin + i)] = sourceLeft[i];
            right[static_cast<std::size_t>(margin + i)] = sourceRight[i];
        }
        if (resize) {
            // A second, silent pair, because installNewLoop takes its buffers by move while left
            // and right are still needed for the load.
            freshLeft.assign(static_cast<std::size_t>(total), 0.0);
            freshRight.assign(static_cast<std::size_t>(total), 0.0);
        }
    } catch (const std::bad_alloc&) {
        return fail(error, "Not enough memory to import the audio file");
    }

    suspendProcessing(true);
    auto handle = target;
    // Publishes before processing resumes. The caller gets the handle on success, and also on a
    // failure after the old loop was released: the new handle, or an invalid one if no loop could
    // be created. If the release itself fails, resultHandle is not written.
    const auto finish = [this, &handle, resultHandle, target](bool result) {
        drainAndPublishControlState();
        suspendProcessing(false);
        // A recreated loop has a new handle, whatever happened after.
        if (resultHandle != nullptr && (result || !yemt::loopIdEquals(handle, target)))
            *resultHandle = handle;
        return result;
    };

    if (resize) {
        // The engine goes first: if it refuses, the record and control state are still in place
        // and the loop stays as it was.
        if (engine.releaseLoop(target) != yemt::EngineStatus::ok) {
            fail(error, "Failed to resize target loop");
            return finish(false);
        }
        forgetLoopState(target);
        removeLoopControlState(target);
        eraseLoopRecord(target);
        const auto created = installNewLoop(loopNumber, std::move(freshLeft), std::move(freshRight), nullptr,
                                            static_cast<double>(n) / rate, 10.0);
        if (!created) {
            fail(error, "Failed to recreate loop buffer for imported audio");
            handle = yemt::VoiceHandle::invalid();
            return finish(false);
        }
        handle = *created;
    }

    yemt::LoopAudio audio;
    audio.left = left.data();
    audio.right = right.data();
    audio.frames = static_cast<std::uint32_t>(total);
    audio.sourceSampleRate = reader.sampleRate;
    const auto loaded = engine.loadLoopAudio(handle, audio);
    if (loaded != yemt::EngineStatus::ok) {
        fail(error, "Engine rejected imported audio (status code " + juce::String(static_cast<int>(loaded)) + ")");
        return finish(false);
    }
    // Applied before the window below, so a window in the caller's controls does not replace that
    // of the imported audio.
    if (controlState != nullptr)
        applyLoopControlsToEngine(handle, *controlState, 0, true, nullptr);

    LoopControlValues window;
    // With a margin of 480000 frames and 240000 imported frames at 48000 Hz, the window starts at
    // 10 s and lasts 5 s.
    window.loopStartSeconds = static_cast<double>(margin) / rate;
    window.loopLengthSeconds = static_cast<double>(n) / rate;
    applyLoopControlsToEngine(handle, window, 3, false, nullptr);

    // From the stored values, not the engine's window: the new window is still
    // queued and reaches the engine at the next block.
    std::optional<LoopControlValues> stored;
    {
        // The values are copied out and the lock released before setLoopControlState takes the
        // queue's lock, so the two are never nested here.
        const juce::SpinLock::ScopedLockType hold(loopParametersLock);
        if (const auto* p = loopParameters.find(handle))
            stored = p->controlValues();
    }
    // Queued before finish runs, so its drain takes the state in and the published snapshot shows
    // the new window.
    if (stored)
        setLoopControlState(handle, yemt::makeDefaultLoopControlState(*stored));
    if (wasPlaying)
        engine.applyTransport(handle, yemt::TransportAction::Play);
    reapplyLoopRouting();
    return finish(true);
}
