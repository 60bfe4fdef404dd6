// The state a host stores for the looper as a plug-in: an instance made in a
// plug-in wrapper and never touched (loop 1 as the bring-up made it, an
// 80-second buffer of silence), saved with getStateInformation and restored
// into a new instance with setStateInformation, as a host saves and reloads a
// session. "chunk_MB" is the chunk's size; "base64_MB" the size the chunk
// takes in a session that stores it as base-64 text (LV2's state, the
// stand-alone app's settings file). The 16-loop figures are state_bench's.
#include "processor/YEMTProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace plugin_state_bench {

std::unique_ptr<YEMTProcessor> makeInHost()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<YEMTProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    processor->setRateAndBufferSizeDetails(48000.0, 256);
    processor->prepareToPlay(48000.0, 256);
    return processor;
}

void reportChunk(benchmark::State& state, const juce::MemoryBlock& chunk)
{
    state.counters["chunk_MB"] = static_cast<double>(chunk.getSize()) / 1e6;
    state.counters["base64_MB"] = static_cast<double>((chunk.getSize() + 2) / 3 * 4) / 1e6;
}

void BM_EmptyLooperSave(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makeInHost();
    juce::MemoryBlock chunk;
    for (auto _ : state) {
        chunk.reset();
        processor->getStateInformation(chunk);
    }
    reportChunk(state, chunk);
}
BENCHMARK(BM_EmptyLooperSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_EmptyLooperRestore(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::MemoryBlock chunk;
    makeInHost()->getStateInformation(chunk);
    for (auto _ : state) {
        state.PauseTiming();
        auto processor = makeInHost();
        state.ResumeTiming();
        processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
    reportChunk(state, chunk);
}
BENCHMARK(BM_EmptyLooperRestore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace plugin_state_bench
