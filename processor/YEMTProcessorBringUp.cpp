// Engine bring-up (once per processor: engine, loop 1, the first-run sample)
// and the replacement of every loop by a preset's. Message thread.
#include "processor/YEMTProcessor.h"

#include "processor/files/EmbeddedResources.h"
#include "processor/files/FirstRunMarker.h"

#include <algorithm>
#include <cmath>

// Prepares the engine with one loop and default settings, and can later replace every loop with a
// preset's. engineReady separates the two: bring-up raises it once the engine accepts its
// configuration, later calls then return at once, and a preset is refused while it is down.
// Bring-up only notes the sample's loop in firstRunImportTarget; runPendingFirstRunImport takes
// that note later and imports if the loop is still untouched. The sample's window and the preset
// values both reach the engine through applyLoopControlsToEngine.
bool YEMTProcessor::prepareEngineAndDefaults(double sampleRate, int blockSize)
{
    // prepareToPlay calls this on every start, so a repeated call must leave the existing loops
    // and settings alone.
    if (engineReady)
        return true;
    if (sampleRate <= 0.0 || blockSize <= 0)
        return false;
    loadMeasurer.reset(sampleRate, blockSize);
    yemt::EngineConfig config;
    config.sampleRate = sampleRate;
    config.voiceCapacity = yemt::kLoopSlotCount;
    // The block limit never goes below 32 frames: a host block of 16 gives 32, one of 512 stays
    // 512.
    config.maxBlockFrames = static_cast<std::uint32_t>(std::max(blockSize, 32));
    if (engine.prepare(config) != yemt::EngineStatus::ok)
        return false;
    engineSampleRate = sampleRate;
    // Raised only after prepare succeeded. After a refusal it stays false, so processBlock returns
    // before rendering and the next prepareToPlay tries again.
    engineReady = true;

    recorder.reset();
    registry.clearParameters();
    updateGridHeldNotesFlag();
    hostTransport.reset();
    globalSettings.edit([](GlobalSettings& g) { g = GlobalSettings{}; });
    publishVoiceHandles();
    clearMonomeEnvelopeBindings();
    updateGridPatternPlayingFlag();
    grid.flags().inputPending.store(false);

    // The product is cut to whole frames, and the floor of 1.0 keeps the loop from being created
    // with none.
    const auto frames = static_cast<std::uint32_t>(
        std::max(sampleRate * yemt::loopAllocationSeconds(yemt::kNewLoopWindowSeconds), 1.0));
    if (!createLoop(frames, nullptr, yemt::kNewLoopWindowSeconds, yemt::kNewLoopWindowStartSeconds, std::nullopt))
        return false;

    // Has to follow createLoop, because the target is read from the front of the registry.
    scheduleFirstRunSample();

    // The engine's levels and shimmer and these settings are the settings' start.
    static constexpr GlobalSettings start;
    // The same start values go to the engine here and to globalSettings below, so both sides agree
    // on the levels and the shimmer.
    engine.setInputGainDb(start.inputDb);
    engine.setDryGainDb(start.dryDb);
    engine.setWetGainDb(start.wetDb);
    engine.setReverbShimmerPercent(start.reverbShimmerPercent);
    globalSettings.edit([](GlobalSettings& g) {
        g.inputDb = start.inputDb;
        g.dryDb = start.dryDb;
        g.wetDb = start.wetDb;
        g.reverbShimmerPercent = start.reverbShimmerPercent;
        g.rateScaleMode = start.rateScaleMode;
        g.recordChainEnabled = start.recordChainEnabled;
        g.autoTruncationEnabled = start.autoTruncationEnabled;
        g.recordThresholdDb = start.recordThresholdDb;
    });
    engine.setRecordChainEnabled(0);
    return true;
}

// Chooses the loop for the sample without importing anything. A target is set only in the
// standalone wrapper, with no marker from an earlier run and at least one loop in the registry.
void YEMTProcessor::scheduleFirstRunSample()
{
    const auto log = [](const juce::String& line) { juce::Logger::writeToLog(line); };
    if (effectiveWrapperType() != wrapperType_Standalone) {
        log("[YEMT] First-run embedded flute import skipped by startup policy. wrapper="
            + wrapperTypeNameOf(wrapperType) + " resolved_wrapper=" + wrapperTypeNameOf(effectiveWrapperType()));
        return;
    }
    if (readFirstRunMarker()) {
        log("[YEMT] First-run embedded flute import skipped (already completed).");
        return;
    }
    if (!registry.empty())
        firstRunImportTarget = registry.records().front().id;
}

std::optional<yemt::VoiceHandle> YEMTProcessor::runPendingFirstRunImport()
{
    const auto target = firstRunImportTarget;
    // Cleared before any check, so one scheduling leads to at most one attempt, whatever its
    // outcome.
    firstRunImportTarget.reset();
    if (!target)
        return std::nullopt;
    // A restored state or a preset replaced the loops (the import would have
    // gone under them anyway), or something already records into loop 1: the
    // marker stays unwritten, so a later start tries again.
    const auto state = engine.loopState(*target);
    // The empty test has to come first, since front() on an empty list is undefined. After that
    // the front loop must still be the noted one, known to the engine, not recording and not
    // armed.
    const bool untouched = !registry.empty() && yemt::loopIdEquals(registry.records().front().id, *target)
                           && state.status == yemt::EngineStatus::ok && state.recording == 0
                           && !isLoopRecordArmed(*target);
    if (!untouched) {
        juce::Logger::writeToLog("[YEMT] First-run embedded flute import skipped: loop 1 changed before it could run.");
        return std::nullopt;
    }
    return importFirstRunSample(*target);
}

// Returns the handle under which the loop is to be found afterwards, which may differ from the one
// passed in, or nullopt when there is no new handle to report.
std::optional<yemt::VoiceHandle> YEMTProcessor::importFirstRunSample(yemt::VoiceHandle first)
{
    const auto log = [](const juce::String& line) { juce::Logger::writeToLog(line); };
    int size = 0;
    const char* data = findEmbeddedResourceByFileName("flute.wav", size);
    if (data == nullptr || size <= 0) {
        log("[YEMT] First-run embedded flute import missing binary resource: flute.wav");
        return std::nullopt;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The false makes the stream read the embedded bytes in place instead of copying them, so they
    // must outlive the reader.
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(data, static_cast<size_t>(size), false)));
    if (reader == nullptr) {
        log("[YEMT] First-run embedded flute import failed: unreadable embedded audio.");
        return std::nullopt;
    }
    juce::String error;
    // Starts as the old handle, so the comparison after a failure shows whether the import had
    // already changed it.
    yemt::VoiceHandle imported = first;
    if (!importAudioIntoLoop(*reader, first, &imported, nullptr, &error)) {
        log("[YEMT] First-run embedded flute import failed: " + error);
        // Even a failed import can leave the loop under a new handle, and the caller has to learn
        // of it.
        return yemt::loopIdEquals(imported, first) ? std::nullopt : std::optional<yemt::VoiceHandle>(imported);
    }
    LoopControlValues window;
    // The loop plays from 15 s to 25 s of the sample.
    window.loopStartSeconds = 15.0;
    window.loopLengthSeconds = 10.0;
    juce::String status;
    if (!applyLoopControlsToEngine(imported, window, yemt::WindowChange::startAndLength, false, &status)) {
        log("[YEMT] First-run embedded flute import loaded, but loop window set failed: " + status);
        // The audio stays loaded, but the marker is not written, so a later start imports again.
        return imported;
    }
    log("[YEMT] First-run embedded flute import loaded.");
    // Written last, so that it stands only for an import whose window was set too.
    if (!writeFirstRunMarker())
        log("[YEMT] First-run embedded flute import loaded but marker write failed; will retry next launch.");
    return imported;
}

// Returns true only if every preset loop was created and took its values. A loop that fails is
// left out and gets a line in the report, while the others still load; report may be null.
bool YEMTProcessor::replaceLoopsFromPreset(const std::vector<PresetLoop>& presetLoops, juce::String* report)
{
    if (!engineReady) {
        if (report != nullptr)
            *report = "engine-not-ready";
        return false;
    }
    const double rate = loopSampleRateHz();
    // The length of one frame, so an entry of zero or negative length still gets a frame. The
    // inner max keeps a zero rate from dividing by zero.
    const double minimumAllocation = 1.0 / std::max(rate, 1.0);
    const auto framesOf = [rate, minimumAllocation](const PresetLoop& entry) {
        // Rounded to the nearest frame: 2.5 s at 48000 Hz gives 120000.
        const double requested =
            static_cast<double>(std::llround(std::max(entry.allocationSeconds, minimumAllocation) * rate));
        // Limited before the cast, because converting a double beyond the 32-bit range is
        // undefined.
        return static_cast<std::uint32_t>(juce::jlimit(1.0, 4294967295.0, requested));
    };
    // Refused whole, before the loops there are go: a preset a save could not
    // carry would make every later save fail.
    juce::int64 presetFrames = 0;
    // Summed in 64 bits, since several loops together can exceed the 32-bit count of a single one.
    for (const auto& entry : presetLoops)
        presetFrames += framesOf(entry);
    if (const auto room = savableSessionFrames(); presetFrames > room) {
        if (report != nullptr)
            *report = juce::String(yemt::kPresetRefusedPrefix) + " " + unsavableLoopText(presetFrames, room);
        return false;
    }
    // Comes after the refusals, so a refused preset leaves the audio running. Every path from here
    // must reach suspendProcessing(false); an early return in between would leave the processor
    // suspended.
    suspendProcessing(true);
    juce::StringArray failures;
    removeAllLoops();

    juce::Logger::writeToLog("[presets][debug] replaceLoopsFromPreset begin requestedLoops="
                             + juce::String(static_cast<int>(presetLoops.size())) + " sampleRate="
                             + juce::String(rate, 3) + " minAllocationSeconds=" + juce::String(minimumAllocation, 9)
                             + " engineConfiguredSampleRate=" + juce::String(engine.engineSampleRate(), 3));
    for (std::size_t i = 0; i < presetLoops.size(); ++i) {
        const auto& entry = presetLoops[i];
        const double allocation = std::max(entry.allocationSeconds, minimumAllocation);
        // Kept without the 32-bit limit for the failure text, where it can differ from the frames
        // really asked for.
        const double requested = static_cast<double>(std::llround(allocation * rate));
        const auto frames = framesOf(entry);
        juce::String status;
        const auto created = createLoop(frames, &status, std::nullopt, std::nullopt, std::nullopt);
        if (!created) {
            char requestedText[64];
            std::snprintf(requestedText, sizeof requestedText, "%g", requested);
            failures.add("loop[" + juce::String(static_cast<int>(i)) + "]: failed to allocate loop (reason="
                         + (status.isEmpty() ? juce::String("unknown") : status) + ", requested_allocation_seconds="
                         + juce::String(entry.allocationSeconds, 9) + ", clamped_allocation_seconds="
                         + juce::String(allocation, 9) + ", requested_frames=" + juce::String(requestedText)
                         + ", required_frames=" + juce::String(static_cast<juce::int64>(frames))
                         + ", sample_rate=" + juce::String(rate, 3) + ")");
            continue;
        }
        juce::String line;
        if (!applyLoopControlsToEngine(*created, entry.values, yemt::WindowChange::startAndLength, true, &line)) {
            failures.add("loop[" + juce::String(static_cast<int>(i)) + "]: apply failed (" + line + ")");
            // Removes the loop just created, so none stays behind with only part of its preset
            // values.
            discardLoop(*created, true);
            continue;
        }
        // Stored only once the engine has taken the values, so the control state describes a loop
        // that really has them.
        setLoopControlState(*created, yemt::makeDefaultLoopControlState(entry.values));
    }
    // Routing and publishing wait until all loops exist and happen before the audio resumes.
    reapplyLoopRouting();
    drainAndPublishControlState();
    suspendProcessing(false);
    if (report != nullptr)
        *report = failures.isEmpty() ? juce::String("ok") : failures.joinIntoString("\n");
    return failures.isEmpty();
}
