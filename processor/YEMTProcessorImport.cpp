// Audio file import: decode a file, pad it with 10 s of silence on both sides,
// hand it to the loop (recreating the loop when its buffer length differs) and
// set the window to exactly the imported audio. The header is checked on the
// message thread before anything is decoded; the decoding writes straight into
// the buffers the loop takes over, while audio plays (on a thread of its own
// for a dropped file); the buffer exchange runs on the message thread, between
// two blocks of the callback.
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

juce::String minutes(double frames, double rate)
{
    return juce::String(frames / std::max(rate, 1.0) / 60.0, 1) + " min";
}

} // namespace

struct YEMTProcessor::BackgroundImport {
    AudioImport plan;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::File file;
    LoopControlState controls;
    std::function<void(const AudioImportOutcome&)> done;
    bool decoded = false;
};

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
    AudioImport plan;
    if (const auto why = planAudioImport(reader, target, plan); why.isNotEmpty())
        return fail(error, why);
    if (!decodeAudioImport(reader, plan))
        return fail(error, plan.error);
    return installAudioImport(plan, resultHandle, controlState, error);
}

juce::int64 YEMTProcessor::savableImportFrames(yemt::VoiceHandle target, long long marginFrames) const
{
    return std::max<juce::int64>(0, savableLoopFrames(target) - 2 * marginFrames);
}

juce::String YEMTProcessor::planAudioImport(const juce::AudioFormatReader& reader, yemt::VoiceHandle target,
                                            AudioImport& plan) const
{
    if (!engineReady)
        return "Engine loop is not ready";
    const auto* record = findLoopRecord(target);
    if (record == nullptr)
        return "Selected loop is no longer active";
    juce::String why;
    if (!yemt::checkAudioHeader(reader, why))
        return why;

    const juce::int64 claimed = reader.lengthInSamples;
    if (claimed < 1 || claimed > std::numeric_limits<std::int32_t>::max())
        return "Audio file length is out of supported range";
    const double rate = loopSampleRateHz();
    const long long margin = std::max<long long>(1, std::llround(10.0 * rate));
    if (claimed + 2 * margin > 4294967295LL)
        return "Imported audio is too long for padded allocation";
    // Refused from the header: a loop the saved state could not carry would
    // make every later save fail, and with it every take of the session.
    const auto savable = savableImportFrames(target, margin);
    if (claimed > savable)
        return "Audio file length is out of supported range ("
               + minutes(static_cast<double>(claimed), reader.sampleRate) + "; at most "
               + minutes(static_cast<double>(savable), reader.sampleRate)
               + " fits beside the other loops in a saved session)";
    // The two padded buffers, which become the loop's (the file is decoded
    // into them in small pieces).
    const auto neededBytes = static_cast<std::uint64_t>(claimed + 2 * margin) * 2 * sizeof(double);
    if (!yemt::fitsInPhysicalMemory(neededBytes))
        return "Not enough memory to import the audio file";

    plan.target = target;
    plan.loopNumber = record->loopNumber;
    plan.frames = claimed;
    plan.marginFrames = margin;
    plan.sourceSampleRate = reader.sampleRate;
    return {};
}

bool YEMTProcessor::decodeAudioImport(juce::AudioFormatReader& reader, AudioImport& plan)
{
    // Everything the import needs is allocated before the loop is touched, so a
    // failed allocation leaves the loop as it was. The file is decoded straight
    // into the buffers the loop takes over, whose pages become real only as
    // the decoding writes them: a header that claims more audio than the file
    // holds costs only what was there when the reader meets the end of it.
    const auto total = static_cast<std::size_t>(plan.frames + 2 * plan.marginFrames);
    try {
        const yemt::ZeroPageAllocator<double> asWritten(false);
        plan.left = yemt::LoopSamples(total, asWritten);
        plan.right = yemt::LoopSamples(total, asWritten);
    } catch (const std::bad_alloc&) {
        yemt::LoopSamples().swap(plan.left);
        plan.error = "Not enough memory to import the audio file";
        return false;
    }
    const auto margin = static_cast<std::size_t>(plan.marginFrames);
    if (!yemt::decodeAudioInto(reader, plan.left.data() + margin, plan.right.data() + margin, plan.frames, plan.error,
                               &plan.cancel)) {
        yemt::LoopSamples().swap(plan.left);
        yemt::LoopSamples().swap(plan.right);
        return false;
    }
    // The margins' pages too, here rather than at the audio thread's first
    // touch of each.
    for (auto* channel : {&plan.left, &plan.right})
        yemt::platform::populateZeroPages(channel->data(), channel->size() * sizeof(double));
    return true;
}

bool YEMTProcessor::installAudioImport(AudioImport& plan, yemt::VoiceHandle* resultHandle,
                                       const LoopControlState* controlState, juce::String* error)
{
    yemt::assertMessageThread();
    const auto target = plan.target;
    if (!engineReady)
        return fail(error, "Engine loop is not ready");
    const auto* record = findLoopRecord(target);
    if (record == nullptr)
        return fail(error, "Selected loop is no longer active");
    // The other loops may have grown in number while the file was decoded.
    const long long margin = plan.marginFrames;
    const juce::int64 n = plan.frames;
    if (n > savableImportFrames(target, margin))
        return fail(error, "Audio file length is out of supported range (the other loops now fill a saved session)");
    const int loopNumber = record->loopNumber;
    const std::size_t currentFrames = std::min(record->left.size(), record->right.size());
    const auto before = engine.loopState(target);
    const bool wasPlaying = before.status == yemt::EngineStatus::ok && before.playing != 0;
    // The rate of now: the window is given in seconds of it, and comes out at
    // the margin's frames whatever the rate was while the file was decoded.
    const double rate = loopSampleRateHz();
    const long long total = n + 2 * margin;
    auto& left = plan.left;
    auto& right = plan.right;
    const bool resize = currentFrames != static_cast<std::size_t>(total);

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

    // Asked before the loop is touched: with the engine's queues full the
    // loop would take the file's audio and keep the whole buffer as its
    // window, or lose its own audio to a failed exchange.
    if (!engine.hasRoomToAdoptLoopAudio()) {
        fail(error, "The audio was not imported: the looper's command queue is full. Loop " + juce::String(loopNumber)
                        + " keeps its audio; drop the file again.");
        return finish(false);
    }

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
    // The window is laid out with the audio: the loop plays exactly the file
    // from its first block on, and reports that window from now, not the
    // whole buffer until a queued window reaches it.
    adoption.loopStartFrame = static_cast<std::uint32_t>(margin);
    adoption.loopEndFrame = static_cast<std::uint32_t>(margin + n);
    adoption.contentStartFrame = 0;
    adoption.contentEndFrame = static_cast<std::uint32_t>(total);
    adoption.sourceSampleRate = plan.sourceSampleRate;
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

    registry.editParameters(handle, false, [&](LoopParameters* p) {
        p->loopStartSeconds = static_cast<double>(margin) / rate;
        p->loopLengthSeconds = static_cast<double>(n) / rate;
    });

    if (const auto stored = registry.storedParameters(handle))
        setLoopControlState(handle, yemt::makeDefaultLoopControlState(stored->controlValues()));
    if (wasPlaying)
        engine.applyTransport(handle, yemt::TransportAction::Play);
    reapplyLoopRouting();
    return finish(true);
}

bool YEMTProcessor::importAudioFileInBackground(const juce::File& file, yemt::VoiceHandle target,
                                                const LoopControlState& controls,
                                                std::function<void(const AudioImportOutcome&)> done,
                                                juce::String* error)
{
    yemt::assertMessageThread();
    if (backgroundImport != nullptr)
        return fail(error, "Still importing " + backgroundImport->file.getFileName() + ". Drop again when it is in.");
    auto job = std::make_shared<BackgroundImport>();
    juce::String why;
    job->reader = yemt::openAudioFileReader(file, why);
    if (job->reader == nullptr)
        return fail(error, why);
    if (const auto refused = planAudioImport(*job->reader, target, job->plan); refused.isNotEmpty())
        return fail(error, refused);
    job->file = file;
    job->controls = controls;
    job->done = std::move(done);
    if (importWorker.joinable())
        importWorker.join(); // its result was handed over: it has ended or is ending
    backgroundImport = job;
    importWorker = std::thread([this, job, alive = processorAlive] {
        juce::Thread::setCurrentThreadName("YEMT audio import");
        job->decoded = decodeAudioImport(*job->reader, job->plan);
        job->reader.reset();
        // The exchange runs on the message thread, which also ends the
        // processor: `alive` is read and cleared there only.
        juce::MessageManager::callAsync([this, job, alive] {
            if (!*alive)
                return;
            if (backgroundImport == job)
                backgroundImport.reset();
            AudioImportOutcome outcome;
            outcome.handle = job->plan.target;
            if (!job->decoded)
                outcome.error = job->plan.error;
            else if (findLoopRecord(job->plan.target) == nullptr)
                outcome.error = "Loop " + juce::String(job->plan.loopNumber) + " was removed while "
                                + job->file.getFileName() + " was importing; its audio was not kept.";
            else
                outcome.ok = installAudioImport(job->plan, &outcome.handle, &job->controls, &outcome.error);
            if (job->done)
                job->done(outcome);
        });
    });
    return true;
}

std::optional<juce::File> YEMTProcessor::getBackgroundImportFile() const
{
    yemt::assertMessageThread();
    if (backgroundImport == nullptr)
        return std::nullopt;
    return backgroundImport->file;
}

void YEMTProcessor::cancelBackgroundImport()
{
    if (backgroundImport != nullptr)
        backgroundImport->plan.cancel.store(true, std::memory_order_relaxed);
    if (importWorker.joinable())
        importWorker.join();
    backgroundImport.reset();
}
