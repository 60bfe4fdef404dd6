// Painting the loop area: 16 playing rings of different lengths, each with its
// inactive play head, 4 note heads and their trails grown to their steady
// state, into an 840 x 760 software image (the editor's size at scale 1). The
// counter "frame_share" is the time of one paint as a share of a 60 Hz frame
// (16.7 ms); the goal is under 0.1. The loop area paints its background and
// rings straight into the pixels of the renderer the stand-alone app's
// window paints through (WindowRenderer); argument 3 and up paint theme 0 to
// 2 through JUCE's plain renderer instead (a snapshot's, a plug-in host's
// window), where the area paints an image of its own and JUCE blits it pixel
// by pixel (a copy of the whole area is then part of the figure). A second
// benchmark paints a frame as the window does, only where the rings changed;
// a third measures the rest of a frame's loop-area work: one poll of the
// engine and two ring ticks per ring.
#include "bench/bench_support.h"
#include "bench/editor/LoopAreaDrive.h"
#include "editor/loops/LoopManager.h"
#include "editor/paint/WindowRenderer.h"
#include "editor/theme/EditorTheme.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace loop_area_bench {

constexpr int kLoops = 16;
constexpr int kBlockFrames = 400; // 1/120 s at 48 kHz: one ring tick

struct LoopAreaScene {
    explicit LoopAreaScene(yemt::bench::Scene layout = yemt::bench::Scene::spread)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor = std::make_unique<YEMTProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, kBlockFrames);
        processor->prepareToPlay(48000.0, kBlockFrames);
        for (int n = 2; n <= kLoops; ++n)
            processor->createNewLoop();
        manager = std::make_unique<LoopManager>(*processor);
        manager->setBounds(0, 0, 840, 760);
        yemt::bench::playEveryLoop(*processor, *manager, layout); // ticks are driven here
        advance(240); // two seconds: lengths settled, trails at their steady state
    }

    void advance(int ticks) { drive.advance(*processor, *manager, buffer, midi, ticks); }

    std::size_t particleCount() const
    {
        std::size_t count = 0;
        for (const auto& view : manager->getViews()) {
            count += view->getMainTrail().getParticles().size() + view->getInactiveTrail().getParticles().size();
            for (int note = 0; note < 128; ++note)
                count += view->getNoteTrail(note).getParticles().size();
        }
        return count;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<YEMTProcessor> processor;
    std::unique_ptr<LoopManager> manager;
    juce::AudioBuffer<float> buffer{2, kBlockFrames};
    juce::MidiBuffer midi;
    yemt::bench::LoopAreaDrive drive;
};

LoopAreaScene& scene()
{
    static LoopAreaScene s;
    return s;
}

// The 16 rings on top of each other, as the app shows a session of new loops.
LoopAreaScene& stackedScene()
{
    static LoopAreaScene s(yemt::bench::Scene::stacked);
    return s;
}

// The time per iteration as a share of a 60 Hz frame.
void reportFrameShare(benchmark::State& state)
{
    yemt::bench::setCoreShare(state, 1.0 / 60.0);
    state.counters["frame_share"] = state.counters["core_share"];
    state.counters.erase("core_share");
}

// The theme of the benchmark's argument, and an image of the editor's size.
juce::Image prepareLoopAreaPaint(LoopAreaScene& s, const benchmark::State& state)
{
    s.manager->setTheme(static_cast<int>(state.range(0) % 3));
    return juce::Image(juce::Image::ARGB, 840, 760, true, juce::SoftwareImageType());
}

// A graphics onto image as the app's window makes it, or JUCE's plain one
// for the benchmark's arguments 3 and up.
std::unique_ptr<juce::LowLevelGraphicsContext> windowContext(const juce::Image& image, const benchmark::State& state)
{
    static WindowLookAndFeel look;
    if (state.range(0) >= 3)
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(image);
    return look.createGraphicsContext(image, {}, image.getBounds());
}

// Argument: the theme (0 dark, 1 light, 2 smile, which also fills its blob
// and tint; 3 to 5 the same through JUCE's plain renderer).
void BM_PaintLoopArea16Rings(benchmark::State& state)
{
    auto& s = scene();
    auto image = prepareLoopAreaPaint(s, state);
    for (auto _ : state) {
        const auto context = windowContext(image, state);
        juce::Graphics g(*context);
        s.manager->paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(420, 380));
    }
    reportFrameShare(state);
    state.counters["particles"] = static_cast<double>(s.particleCount());
}
BENCHMARK(BM_PaintLoopArea16Rings)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// One 60 Hz frame as the window paints it: the frame's poll and two ring
// ticks, then only what the rings repaint (each ring's area at the last frame
// and now, overlapping ones merged).
void paintFrames(benchmark::State& state, LoopAreaScene& s)
{
    auto image = prepareLoopAreaPaint(s, state);
    double pixels = 0.0;
    double now = 0.0;
    for (auto _ : state) {
        now += 1.0 / 60.0;
        s.manager->runFrame(now);
        const auto region = s.manager->getAreasAskedSincePaint();
        pixels = 0.0;
        for (const auto& r : region)
            pixels += static_cast<double>(r.getWidth()) * r.getHeight();
        const auto context = windowContext(image, state);
        juce::Graphics g(*context);
        g.reduceClipRegion(region);
        s.manager->paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(420, 380));
    }
    reportFrameShare(state);
    state.counters["area_share"] = pixels / (840.0 * 760.0);
}

void BM_PaintLoopAreaFrame16Rings(benchmark::State& state)
{
    paintFrames(state, scene());
}
BENCHMARK(BM_PaintLoopAreaFrame16Rings)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same with the rings stacked: each paints over the 15 others.
void BM_PaintLoopAreaFrame16StackedRings(benchmark::State& state)
{
    paintFrames(state, stackedScene());
}
BENCHMARK(BM_PaintLoopAreaFrame16StackedRings)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// For instruction counts (callgrind, `--toggle-collect='*paintFrames*'`):
// the two above run as many frames as their timing asks for, from wherever
// the shared scene stands, and the frames differ in their particles, so a
// figure per frame moves by several percent between runs of one build. Here
// every run paints the same 60 frames of a scene made for it. Arguments: the
// theme, and the scene (0 spread, 1 stacked, 2 the app's measured session;
// see yemt::bench::Scene).
void BM_PaintLoopAreaSixtyFrames(benchmark::State& state)
{
    LoopAreaScene s(static_cast<yemt::bench::Scene>(state.range(1)));
    paintFrames(state, s);
}
BENCHMARK(BM_PaintLoopAreaSixtyFrames)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);

// One 60 Hz frame of the loop area's own work besides painting: the engine
// poll (loop state and heads of 16 loops) and two 120 Hz ticks of every ring.
void BM_LoopAreaAnimationFrame(benchmark::State& state)
{
    auto& s = scene();
    for (auto _ : state) {
        s.manager->reconcileLoopViews();
        for (int tick = 0; tick < 2; ++tick)
            for (auto& view : s.manager->getViews())
                view->tick();
    }
    reportFrameShare(state);
}
BENCHMARK(BM_LoopAreaAnimationFrame)->Unit(benchmark::kMicrosecond);

} // namespace loop_area_bench
