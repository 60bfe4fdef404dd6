// Saving and loading a session archive of 16 loops of 80 s (noise, so deflate
// finds little to take). The counters give the archive size and the peak
// resident memory beyond what the looper held before, as a share of the
// loops' audio as it is saved (16 x 80 s x 48 kHz x 2 x 4 bytes, 491 MB).
// The goals: each under 3 s on one core, extra memory under 1.5 x the audio.
// "load_message_thread_s" is the part of the load that holds the message
// thread when the I hold loads (the rest runs beside it).
#include "bench/bench_support.h"
#include "editor/sessions/SessionArchive.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <memory>

namespace session_archive_bench {

constexpr int kLoops = 16;
constexpr double kAudioBytes = 16.0 * 80.0 * 48000.0 * 8.0;

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long currentRssKb()
{
    const auto text = juce::File("/proc/self/statm").loadFileAsString();
    return juce::StringArray::fromTokens(text, " ", "")[1].getLargeIntValue() * 4;
}

std::unique_ptr<YEMTProcessor> makeFullLooper()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    auto processor = std::make_unique<YEMTProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, 256);
    processor->prepareToPlay(48000.0, 256);
    for (int n = 2; n <= kLoops; ++n)
        processor->createNewLoop();
    juce::Random random(7);
    const auto handles = processor->getVoiceHandles();
    std::vector<double> l, r;
    for (const auto id : handles) {
        const auto frames = processor->getLoopBuffer(id, 0)->size();
        l.resize(frames);
        r.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            l[i] = random.nextFloat() * 2.0 - 1.0;
            r[i] = random.nextFloat() * 2.0 - 1.0;
        }
        yemt::LoopSnapshotImport import;
        import.left = l.data();
        import.right = r.data();
        import.frames = static_cast<std::uint32_t>(frames);
        import.loopStartFrame = 0;
        import.loopEndFrame = import.frames;
        import.contentStartFrame = 0;
        import.contentEndFrame = import.frames;
        import.sampleRateHz = 48000;
        processor->getEngine().importLoopSnapshot(id, import);
    }
    return processor;
}

void BM_SessionArchiveSaveAndLoad(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makeFullLooper();
    const auto file = juce::File::createTempFile("yemt-bench-session.zip");
    double saveSeconds = 0.0, loadSeconds = 0.0, replaceSeconds = 0.0, saveExtra = 0.0, loadExtra = 0.0;
    for (auto _ : state) {
        const long before = currentRssKb();
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        juce::String error;
        if (!SessionArchive::save(*processor, file, {}, &error))
            state.SkipWithError(error.toRawUTF8());
        const double t1 = juce::Time::getMillisecondCounterHiRes();
        saveExtra = static_cast<double>(peakRssKb() - before) * 1024.0;
        // Loading over the same session: the old loops are freed as the new
        // ones come in. The I hold reads and decodes beside the message
        // thread; only the replacement holds it.
        SessionArchive::LoadResult result;
        const auto prepared =
            SessionArchive::prepareLoad(file, SessionArchive::describeSession(*processor), result, {});
        const double tPrepared = juce::Time::getMillisecondCounterHiRes();
        if (prepared == nullptr || !SessionArchive::completeLoad(*processor, *prepared, result)
            || result.loadedLoopCount != kLoops)
            state.SkipWithError("load failed");
        const double t2 = juce::Time::getMillisecondCounterHiRes();
        replaceSeconds = (t2 - tPrepared) / 1000.0;
        loadExtra = static_cast<double>(peakRssKb() - before) * 1024.0;
        saveSeconds = (t1 - t0) / 1000.0;
        loadSeconds = (t2 - t1) / 1000.0;
    }
    state.counters["save_s"] = saveSeconds;
    state.counters["load_s"] = loadSeconds;
    state.counters["load_message_thread_s"] = replaceSeconds;
    state.counters["archive_MB"] = static_cast<double>(file.getSize()) / 1e6;
    state.counters["save_extra_x_audio"] = saveExtra / kAudioBytes;
    state.counters["peak_extra_x_audio"] = loadExtra / kAudioBytes;
    file.deleteFile();
}

BENCHMARK(BM_SessionArchiveSaveAndLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace session_archive_bench
