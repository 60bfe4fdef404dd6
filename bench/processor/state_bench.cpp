// Saving and restoring the whole state of 16 loops of 80 s (the chunk is about
// 490 MB): the time of each and the peak memory it takes beyond what it leaves
// behind, as a multiple of the chunk's size ("peak_extra_x"). The peak is the
// kernel's own high-water mark of resident memory, reset before each call.
// Restoring is measured into a fresh processor (as at start-up: one default
// loop) and over a session of the same shape (as when a saved state is loaded
// again); "peak_over_before_x" also counts the restored loops themselves.
#include "bench/bench_support.h"
#include "processor/YEMTProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <malloc.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

long residentKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::unique_ptr<YEMTProcessor> makeProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    auto processor = std::make_unique<YEMTProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    return processor;
}

struct SessionFixture {
    SessionFixture()
    {
        // glibc serves blocks below its dynamic mmap threshold (up to 32 MiB,
        // and a loop channel is 30.7 MB) from its heap and keeps them resident
        // after they are freed, so a later call would reuse memory that an
        // earlier one left behind and look free. Large blocks always mapped
        // make resident memory follow the memory in use.
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        processor = makeProcessor();
        const std::uint32_t frames = 80u * 48000u;
        std::vector<double> left(frames), right(frames);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> noise(-0.5, 0.5);
        processor->suspendProcessing(true);
        processor->removeAllLoops();
        for (int n = 1; n <= 16; ++n) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                left[i] = noise(random);
                right[i] = noise(random);
            }
            const auto loop = processor->createLoop(frames, nullptr, 60.0, 10.0, n);
            yemt::LoopSnapshotImport import;
            import.left = left.data();
            import.right = right.data();
            import.frames = frames;
            import.loopStartFrame = 10u * 48000u;
            import.loopEndFrame = 70u * 48000u;
            import.contentEndFrame = frames;
            import.sampleRateHz = 48000;
            import.sourceSampleRateHz = 48000;
            processor->getEngine().importLoopSnapshot(*loop, import);
            processor->getEngine().applyTransport(*loop, yemt::TransportAction::Play);
        }
        processor->drainAndPublishControlState();
        processor->suspendProcessing(false);
        processor->getStateInformation(chunk);
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<YEMTProcessor> processor;
    juce::MemoryBlock chunk;
};

SessionFixture& session()
{
    static SessionFixture f;
    return f;
}

void reportMemory(benchmark::State& state, long beforeKiB, long peakKiB, long afterKiB, double chunkBytes)
{
    const double kib = 1024.0;
    state.counters["chunk_MB"] = chunkBytes / 1e6;
    state.counters["peak_extra_x"] = (peakKiB - std::max(beforeKiB, afterKiB)) * kib / chunkBytes;
    state.counters["peak_over_before_x"] = (peakKiB - beforeKiB) * kib / chunkBytes;
}

void BM_StateSave16Loops80s(benchmark::State& state)
{
    auto& f = session();
    for (auto _ : state) {
        juce::MemoryBlock block;
        const long before = residentKiB("VmRSS:");
        resetPeakResident();
        f.processor->getStateInformation(block);
        const long peak = residentKiB("VmHWM:");
        const long after = residentKiB("VmRSS:");
        // The chunk is what a save leaves behind: its own size counts as extra.
        reportMemory(state, before, peak, before, static_cast<double>(block.getSize()));
        benchmark::DoNotOptimize(block.getData());
        (void)after;
    }
}
BENCHMARK(BM_StateSave16Loops80s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// range(0): 0 into a fresh processor, 1 over a session of the same shape.
void BM_StateRestore16Loops80s(benchmark::State& state)
{
    auto& f = session();
    const bool sameShape = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto target = sameShape ? std::unique_ptr<YEMTProcessor>() : makeProcessor();
        auto& into = sameShape ? *f.processor : *target;
        const long before = residentKiB("VmRSS:");
        resetPeakResident();
        state.ResumeTiming();
        const auto result = into.restoreStateChunk(f.chunk.getData(), f.chunk.getSize());
        state.PauseTiming();
        const long peak = residentKiB("VmHWM:");
        const long after = residentKiB("VmRSS:");
        if (result.restored != 16)
            state.SkipWithError("not every loop was restored");
        reportMemory(state, before, peak, after, static_cast<double>(f.chunk.getSize()));
        target.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StateRestore16Loops80s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
