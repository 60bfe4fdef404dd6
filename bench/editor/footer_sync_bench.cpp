// One 60 Hz control tick of the editor (ring-drag LFOs and the fold of what
// the processor published into the footer's cache) with 16 loops and an LFO on
// every parameter that takes one, loop and global. The audio callback runs
// between ticks (outside the timing) so that every tick finds the LFO-moved
// values changed. The steady tick is the same with no LFO: 16 loops playing
// and nothing changed since the tick before, the tick of most frames. The
// counter "frame_share" is one tick as a share of a 60 Hz frame (16.7 ms);
// the goal is a tick under 0.5 ms, a share of 0.03.
#include "bench/bench_support.h"
#include "editor/YEMTEditor.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace footer_sync_bench {

constexpr int kLoops = 16;
constexpr int kBlockFrames = 256;

struct FooterSyncScene {
    explicit FooterSyncScene(bool withLfos)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor = std::make_unique<YEMTProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, kBlockFrames);
        processor->prepareToPlay(48000.0, kBlockFrames);
        for (int n = 2; n <= kLoops; ++n)
            processor->createNewLoop();
        for (const auto id : withLfos ? processor->getVoiceHandles() : std::vector<yemt::VoiceHandle>{}) {
            auto state = processor->getPublishedLoopControlState(id).value_or(yemt::makeDefaultLoopControlState({}));
            for (int k = 0; k < yemt::ControlParamId::loopIdCount; ++k) {
                if (!yemt::parameterSupportsLfo(k) || k == 4 || k == 5)
                    continue; // windows stay put: their moves are the engine's cost, not the editor's
                auto& lfo = state.lfos[static_cast<std::size_t>(k)];
                lfo = {true, true, yemt::parameterRangeMin(k), yemt::parameterRangeMax(k), 0.5 + 0.1 * k, 0.0};
            }
            processor->setLoopControlState(id, state);
        }
        yemt::ControlBlock globals = processor->getPublishedGlobalControls();
        for (int k = yemt::ControlParamId::loopIdCount; k < yemt::ControlParamId::count; ++k)
            if (withLfos && yemt::parameterSupportsLfo(k))
                globals.lfos[static_cast<std::size_t>(k)] = {
                    true, true, yemt::parameterRangeMin(k), yemt::parameterRangeMax(k), 2.0, 0.0};
        processor->setGlobalControlState(globals);
        if (!withLfos)
            for (const auto id : processor->getVoiceHandles())
                processor->getEngine().applyTransport(id, yemt::TransportAction::Play);
        processor->drainAndPublishControlState();
        editor = std::make_unique<YEMTEditor>(*processor);
        render(8);
        editor->getFooter().syncControlsTick();
    }

    void render(int count)
    {
        for (int i = 0; i < count; ++i) {
            buffer.clear();
            processor->processBlock(buffer, midi);
        }
        // Publication is throttled to 30 a second: publish now, as a tick would find it.
        processor->drainAndPublishControlState();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<YEMTProcessor> processor;
    std::unique_ptr<YEMTEditor> editor;
    juce::AudioBuffer<float> buffer{2, kBlockFrames};
    juce::MidiBuffer midi;
};

void runTicks(benchmark::State& state, bool withLfos)
{
    FooterSyncScene scene(withLfos);
    for (auto _ : state) {
        state.PauseTiming();
        scene.render(1);
        state.ResumeTiming();
        scene.editor->getFooter().syncControlsTick();
    }
    yemt::bench::setCoreShare(state, 1.0 / 60.0);
    state.counters["frame_share"] = state.counters["core_share"];
    state.counters.erase("core_share");
}

void BM_EditorFooterSyncTick(benchmark::State& state)
{
    runTicks(state, true);
}
BENCHMARK(BM_EditorFooterSyncTick)->Unit(benchmark::kMicrosecond);

void BM_EditorFooterSyncTickSteady(benchmark::State& state)
{
    runTicks(state, false);
}
BENCHMARK(BM_EditorFooterSyncTickSteady)->Unit(benchmark::kMicrosecond);

} // namespace footer_sync_bench
