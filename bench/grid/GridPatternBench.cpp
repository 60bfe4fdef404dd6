// The grid's key patterns in the audio callback: a real processor with 16
// loops, each assigned to one of 16 tiles whose pattern replays 64 events a
// second (notes on and off on a scale), while another thread renders the
// 32 x 32 grid's LED frames every 16 ms as the grid thread does (it reads
// the tiles' pattern flags under the same lock).
//
// BM_GridPatternPlaybackPerBlock times the grid's own step of one 256-frame
// block alone: finding the tiles' loops, moving the 16 patterns on and
// handing their events to the engine; core_share is its share of one core.
// The block is then rendered untimed (its processBlock advances the patterns
// once more, so they run at twice the pace: each timed step still covers one
// block). The notes' heads are the engine's work, as for notes from MIDI:
// BM_GridPatternsInTheCallback shows the whole callback with the patterns
// idle (arg 0) or playing (arg 1), sounding up to 16 x 12 notes.
#include "bench/bench_support.h"
#include "processor/YEMTProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace GridPatternBench {

constexpr double kRate = 48000.0;
constexpr int kBlockFrames = 256;
constexpr double kBlockSeconds = kBlockFrames / kRate;
constexpr int kTiles = 16;

juce::String densePatterns()
{
    juce::String json = "{";
    for (int tile = 0; tile < kTiles; ++tile) {
        json << (tile == 0 ? "" : ",") << "\"" << tile << "\": {\"durationSeconds\": 1, \"events\": [";
        for (int i = 0; i < 64; ++i)
            json << (i == 0 ? "" : ",") << "{\"timeSeconds\": " << (i / 64.0 + tile * 0.001)
                 << ", \"type\": " << (i % 2) << ", \"midiNote\": " << (48 + (i / 2) % 12) << "}";
        json << "]}";
    }
    return json + "}";
}

struct PatternScene {
    PatternScene()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor = std::make_unique<YEMTProcessor>();
        processor->setRateAndBufferSizeDetails(kRate, kBlockFrames);
        processor->prepareToPlay(kRate, kBlockFrames);
        while (processor->getLoopCount() < kTiles)
            processor->createLoop(48000, nullptr, 1.0, 0.0, std::nullopt);
        processor->drainAndPublishControlState();
        processor->setGridPatternsFromVar(juce::JSON::parse(densePatterns()));
        juce::String assignments = "{";
        for (int tile = 0; tile < kTiles; ++tile)
            assignments << (tile == 0 ? "" : ",") << "\"" << tile << "\": " << (tile + 1);
        processor->setMonomeLoopAssignmentsFromVar(juce::JSON::parse(assignments + "}"));
    }

    void setPlaying(bool playing)
    {
        auto& patterns = processor->getGridController().editPatterns();
        for (std::uint32_t tile = 0; tile < kTiles; ++tile)
            if (patterns.status(tile).playing != playing)
                patterns.togglePlayback(tile, 0.0);
        processor->updateGridPatternPlayingFlag();
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<YEMTProcessor> processor;
};

PatternScene& patternScene()
{
    static PatternScene s;
    return s;
}

// The grid thread's LED frames every 16 ms while a benchmark runs.
class LedFrames {
public:
    explicit LedFrames(YEMTProcessor& processor)
        : thread([this, &processor] {
              std::vector<float> levels;
              while (running.load()) {
                  processor.renderGridLeds(32, 32, levels);
                  std::this_thread::sleep_for(std::chrono::milliseconds(16));
              }
          })
    {}
    ~LedFrames()
    {
        running = false;
        thread.join();
    }

private:
    std::atomic<bool> running{true};
    std::thread thread;
};

void BM_GridPatternPlaybackPerBlock(benchmark::State& state)
{
    auto& scene = patternScene();
    auto& processor = *scene.processor;
    scene.setPlaying(true);
    const LedFrames frames(processor);
    juce::AudioBuffer<float> buffer(2, kBlockFrames);
    juce::MidiBuffer midi;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        processor.advanceGridPatternPlayback(kBlockSeconds);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        buffer.clear();
        processor.processBlock(buffer, midi);
    }
    scene.setPlaying(false);
    yemt::bench::setCoreShare(state, kBlockSeconds);
}
// The untimed rendering dominates the run: a fixed count keeps it to seconds.
BENCHMARK(BM_GridPatternPlaybackPerBlock)->UseManualTime()->Iterations(4000);

void BM_GridPatternsInTheCallback(benchmark::State& state)
{
    auto& scene = patternScene();
    auto& processor = *scene.processor;
    scene.setPlaying(state.range(0) == 1);
    const LedFrames frames(processor);
    juce::AudioBuffer<float> buffer(2, kBlockFrames);
    juce::MidiBuffer midi;
    for (auto _ : state) {
        buffer.clear();
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    scene.setPlaying(false);
    yemt::bench::setCoreShare(state, kBlockSeconds);
}
BENCHMARK(BM_GridPatternsInTheCallback)->Arg(0)->Arg(1);

} // namespace GridPatternBench
