// The whole audio callback against the engine's own rendering of the same
// scene: 16 loops made through the processor's loop operations, playing at
// rates 1, 0.7937 and -1.26 with their default colour stages, eight of them
// overdubbing the live input and the loop two below them; 8 MIDI events per
// device block (the callback splits the block at each); 48 kHz, device blocks
// of 64, 256 and 1,024 frames. BM_ProcessorProcessBlock runs processBlock,
// BM_EngineAloneSameScene runs the same processor's engine on whole blocks and
// on the same pieces. The difference is what the processor adds.
#include "bench/bench_support.h"
#include "bench/processor/loop_scene.h"
#include "processor/YEMTProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace process_block_bench {

using yemt::bench::kSceneLoops;
constexpr double kRate = yemt::bench::kSceneSampleRate;
constexpr int kSourceFrames = 2 * 48000;

struct Scene {
    Scene()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor = std::make_unique<YEMTProcessor>();
        processor->setRateAndBufferSizeDetails(kRate, 1024);
        processor->prepareToPlay(kRate, 1024);
        while (processor->getLoopCount() < kSceneLoops)
            processor->createNewLoop();
        const auto loops = processor->getVoiceHandles();
        yemt::bench::loadSceneTones(*processor, loops, kSourceFrames);
        for (int i = 0; i < kSceneLoops; ++i) {
            const auto id = loops[static_cast<std::size_t>(i)];
            YEMTProcessor::LoopControlValues values;
            yemt::bench::setSceneWindow(values, i);
            const bool overdub = i % 2 == 0;
            values.inputLivePercent = overdub ? 100.0 : 0.0;
            values.bufferKeepGain = 0.7;
            values.bufferKeepFilterCutoffHz = 3000.0;
            if (overdub && i >= 2)
                values.loopInputPercentByLoopNumber[static_cast<std::size_t>(i - 2)] = 50.0;
            processor->applyLoopControlsToEngine(id, values, yemt::WindowChange::startAndLength, true, nullptr);
            processor->setLoopControlState(id, yemt::makeDefaultLoopControlState(values));
            if (overdub)
                processor->startRecording(id);
            else
                processor->getEngine().applyTransport(id, yemt::TransportAction::Play);
        }
        processor->setActiveLoop({loops[0], true});
        processor->drainAndPublishControlState();
        for (int f = 0; f < 1024; ++f)
            input[f] = static_cast<float>(0.1 * std::sin(0.031 * f) + 0.05 * std::sin(0.27 * f));
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<YEMTProcessor> processor;
    float input[1024] = {};
};

Scene& scene()
{
    static Scene s; // about 1 GB of loop buffers, made once for both benchmarks
    return s;
}

void BM_ProcessorProcessBlock(benchmark::State& state)
{
    auto& s = scene();
    const int frames = static_cast<int>(state.range(0));
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    for (int e = 0; e < 8; ++e) {
        const int position = (e * frames) / 8 + frames / 16;
        midi.addEvent(e % 2 == 0 ? juce::MidiMessage::noteOn(16, 60 + e, 0.5f) : juce::MidiMessage::noteOff(16, 59 + e),
                      position);
    }
    const int blocksPerIteration = std::max(1, static_cast<int>(kRate / 4) / frames); // a quarter second
    yemt::bench::AudioFingerprint fingerprint;
    for (auto _ : state) {
        for (int b = 0; b < blocksPerIteration; ++b) {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, s.input, frames);
            s.processor->processBlock(buffer, midi);
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    fingerprint.add(buffer.getReadPointer(0), static_cast<std::size_t>(frames));
    fingerprint.report(state);
    yemt::bench::setCoreShare(state, blocksPerIteration * frames / kRate);
}

// The engine on whole blocks (pieces = 0) or on the same nine pieces per block
// that the callback cuts at its 8 MIDI events (pieces = 1).
void BM_EngineAloneSameScene(benchmark::State& state)
{
    auto& s = scene();
    const int frames = static_cast<int>(state.range(0));
    const bool pieces = state.range(1) != 0;
    int cuts[10] = {0};
    int cutCount = 1;
    if (pieces)
        for (int e = 0; e < 8; ++e)
            cuts[cutCount++] = (e * frames) / 8 + frames / 16;
    cuts[cutCount++] = frames;
    std::vector<double> in(s.input, s.input + 1024), outLeft(1024), outRight(1024);
    auto& engine = s.processor->getEngine();
    const int blocksPerIteration = std::max(1, static_cast<int>(kRate / 4) / frames);
    for (auto _ : state) {
        for (int b = 0; b < blocksPerIteration; ++b)
            for (int c = 0; c + 1 < cutCount; ++c) {
                const auto at = static_cast<std::size_t>(cuts[c]);
                const yemt::EngineAudioBlock block{in.data() + at, in.data() + at, outLeft.data() + at,
                                                   outRight.data() + at,
                                                   static_cast<std::uint32_t>(cuts[c + 1] - cuts[c])};
                engine.process(block);
            }
        benchmark::DoNotOptimize(outLeft.data());
    }
    yemt::bench::setCoreShare(state, blocksPerIteration * frames / kRate);
}

BENCHMARK(BM_EngineAloneSameScene)
    ->ArgNames({"frames", "pieces"})
    ->ArgsProduct({{64, 256, 1024}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ProcessorProcessBlock)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace process_block_bench
