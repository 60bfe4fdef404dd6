// What the processor's control phase adds to the audio callback: draining a
// queued change, applying host parameters and publishing the control snapshot
// (throttled to 30 a second in the program; every block here, the worst case),
// around the engine's own rendering. Figures are shares of one core at 48 kHz.
#include "bench/bench_support.h"
#include "processor/YEMTProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace control_phase_bench {

struct ProcessorFixture {
    ProcessorFixture()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor = std::make_unique<YEMTProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, 1024);
        processor->prepareToPlay(48000.0, 1024);
        loop = processor->getVoiceHandles().at(0);
        processor->setActiveLoop({loop, true});
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<YEMTProcessor> processor;
    yemt::VoiceHandle loop;
};

ProcessorFixture& fixture()
{
    static ProcessorFixture f;
    return f;
}

// mode 0: nothing queued (the common block); 1: one loop change queued and the
// snapshot published in every block; 2: a host parameter moves every block.
void BM_ProcessBlockControlPhase(benchmark::State& state)
{
    auto& f = fixture();
    const int frames = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    YEMTProcessor::LoopControlState loopState;
    yemt::bench::AudioFingerprint fingerprint;
    float pan = 0.0f;
    for (auto _ : state) {
        if (mode == 1) {
            loopState.pan = pan;
            f.processor->setLoopControlState(f.loop, loopState);
            f.processor->markControlStateDirty();
        } else if (mode == 2) {
            f.processor->setParameterValue(0, pan);
        }
        pan = pan > 0.9f ? -0.9f : pan + 0.01f;
        buffer.clear();
        f.processor->processBlock(buffer, midi);
        if (mode == 1)
            f.processor->publishControlState(); // unthrottled: the worst case
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    fingerprint.add(buffer.getReadPointer(0), static_cast<std::size_t>(frames));
    fingerprint.report(state);
    yemt::bench::setCoreShare(state, frames / 48000.0);
}

BENCHMARK(BM_ProcessBlockControlPhase)
    ->ArgNames({"frames", "mode"})
    ->ArgsProduct({{64, 256, 1024}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

} // namespace control_phase_bench
