// The grid's share of the audio callback and of the grid thread, on a real
// processor with 16 loops: BM_GridKeysInOneBlock runs 256-frame blocks of
// processBlock with 0 or 64 grid key events queued before each (menu presses
// and releases on every tile, play-area keys, corner taps); the difference
// between the two is what dispatching the keys costs. BM_GridLedFrameFrom
// Snapshots renders one 16 x 16 LED frame from the published loop list, as
// the tile display (arg 0: the four tiles in the four modes, the keyboard's
// loop sounding 16 notes, half of them bound to keys) or the assign overlay
// (arg 1); its core_share is the share of the 16 ms frame period.
#include "bench/bench_support.h"
#include "processor/YEMTProcessor.h"
#include "processor/bridges/grid/GridLedRenderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace GridDispatchBench {

constexpr double kRate = 48000.0;
constexpr int kBlockFrames = 256;

struct GridScene {
    GridScene()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor = std::make_unique<YEMTProcessor>();
        processor->setRateAndBufferSizeDetails(kRate, kBlockFrames);
        processor->prepareToPlay(kRate, kBlockFrames);
        // Short buffers: the loops only need to exist for the grid to find them.
        while (processor->getLoopCount() < 16)
            processor->createLoop(48000, nullptr, 1.0, 0.0, std::nullopt);
        const auto loops = processor->getVoiceHandles();
        for (std::size_t i = 0; i < loops.size(); ++i) {
            YEMTProcessor::LoopControlValues values;
            values.pan = -1.0 + 0.125 * static_cast<double>(i);
            values.volumeDb = -10.0 + static_cast<double>(i);
            processor->applyLoopControlsToEngine(loops[i], values, yemt::WindowChange::none, true, nullptr);
        }
        processor->drainAndPublishControlState();
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<YEMTProcessor> processor;
};

GridScene& gridScene()
{
    static GridScene s;
    return s;
}

void queueKeys(YEMTProcessor& processor, int count)
{
    for (int i = 0; i < count / 4; ++i) {
        const auto ox = static_cast<unsigned>((i % 2) * 8);
        const auto oy = static_cast<unsigned>(((i / 2) % 2) * 8);
        const auto menuRow = oy + 1 + static_cast<unsigned>(i % 3);
        processor.queueGridInput(ox, menuRow, true);
        processor.queueGridInput(ox, menuRow, false);
        processor.queueGridInput(ox + 3, oy + 4, true);
        processor.queueGridInput(ox + 3, oy + 4, false);
    }
}

void BM_GridKeysInOneBlock(benchmark::State& state)
{
    auto& processor = *gridScene().processor;
    const int keys = static_cast<int>(state.range(0));
    juce::AudioBuffer<float> buffer(2, kBlockFrames);
    juce::MidiBuffer midi;
    for (auto _ : state) {
        queueKeys(processor, keys);
        buffer.clear();
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    yemt::bench::setCoreShare(state, kBlockFrames / kRate);
}
BENCHMARK(BM_GridKeysInOneBlock)->Arg(0)->Arg(64);

void BM_GridLedFrameFromSnapshots(benchmark::State& state)
{
    auto& processor = *gridScene().processor;
    yemt::grid::GridState gridState;
    for (std::uint32_t tile = 0; tile < 4; ++tile)
        gridState.setMode(tile, static_cast<yemt::grid::GridTileMode>(tile));
    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    if (state.range(0) == 1) {
        yemt::grid::GridInputEvent corner;
        corner.pressed = true;
        corner.timeSeconds = now - 1.0;
        gridState.cornerKey(corner);
    }
    // Notes on the keyboard tile's loop (the lowest-numbered), held for the
    // whole run: their attack lasts two seconds.
    const auto loops = processor.getGridController().loadLoops();
    yemt::grid::GridEnvelopeBindings bindings;
    for (std::uint8_t i = 0; i < 16; ++i) {
        const auto note = static_cast<std::uint8_t>(48 + i);
        processor.getEngine().noteOn(loops.entries[0].voice, note, 100);
        if (i % 2 == 0)
            bindings.bind(loops.entries[0].voice, note, 1u + i % 7, i / 7u);
    }
    juce::AudioBuffer<float> buffer(2, kBlockFrames);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    const yemt::grid::EngineLedSource source(processor.getEngine());
    std::vector<float> levels;
    for (auto _ : state) {
        yemt::grid::renderGridLeds(16, 16, levels, now, gridState, processor.getGridController().loadLoops(), bindings,
                                   source);
        benchmark::DoNotOptimize(levels.data());
    }
    for (std::uint8_t i = 0; i < 16; ++i)
        processor.getEngine().noteOff(loops.entries[0].voice, static_cast<std::uint8_t>(48 + i));
    yemt::bench::setCoreShare(state, 0.016);
}
BENCHMARK(BM_GridLedFrameFromSnapshots)->Arg(0)->Arg(1);

} // namespace GridDispatchBench
