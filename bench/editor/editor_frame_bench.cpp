// Painting one whole editor frame into an 840 x 760 software image (the
// editor's size at scale 1): 16 playing loops with note heads and their
// trails, the footer with the selected loop's waveform strip expanded (or
// collapsed) and its heads, the load meter and the status message. The goal
// is under 3 ms a frame (the time column); "frame_share" is the same as a
// share of a 60 Hz frame (16.7 ms). The overlays alone: editor_overlays_bench.
#include "bench/bench_support.h"
#include "bench/editor/LoopAreaDrive.h"
#include "editor/YEMTEditor.h"
#include "editor/loops/LoopManager.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace editor_frame_bench {

constexpr int kLoops = 16;
constexpr int kBlockFrames = 400; // 1/120 s at 48 kHz: one ring tick

struct EditorFrameScene {
    EditorFrameScene()
    {
        settings.createDirectory();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor = std::make_unique<YEMTProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, kBlockFrames);
        processor->prepareToPlay(48000.0, kBlockFrames);
        for (int n = 2; n <= kLoops; ++n)
            processor->createNewLoop();

        // Two seconds of a pulsing tone recorded into loop 1, for the strip.
        const auto first = processor->getVoiceHandles().front();
        processor->toggleRecord(first);
        for (int block = 0; block < 240; ++block) {
            for (int s = 0; s < kBlockFrames; ++s) {
                const double t = (block * kBlockFrames + s) / 48000.0;
                const auto v = static_cast<float>(std::exp(-std::fmod(t, 0.25) * 12.0) * std::sin(1130.0 * t));
                buffer.setSample(0, s, v);
                buffer.setSample(1, s, v);
            }
            processor->processBlock(buffer, midi);
        }
        processor->toggleRecord(first);

        editor = std::make_unique<YEMTEditor>(*processor);
        editor->setSize(840, 760);
        for (auto* child : editor->getChildren())
            if (auto* area = dynamic_cast<LoopManager*>(child))
                manager = area;
        yemt::bench::playEveryLoop(*processor, *manager); // ticks are driven here
        advance(240);                                     // two seconds: lengths settled, trails at their steady state
        for (int i = 0; i < 200 && !processor->getOverview(first); ++i) {
            processor->updateOverview();
            juce::Thread::sleep(1);
        }
        editor->showStatusMessage("Imported audio: pulse", YEMTEditor::StatusKind::information, 1e6);
    }

    ~EditorFrameScene() { settings.deleteRecursively(); }

    void advance(int ticks) { drive.advance(*processor, *manager, buffer, midi, ticks); }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File settings = juce::File::createTempFile("yemt-editor-frame-bench");
    const juce::String settingsEnv = [this] {
        setenv("YEMT_SETTINGS_DIR", settings.getFullPathName().toRawUTF8(), 1);
        return settings.getFullPathName();
    }();
    juce::AudioBuffer<float> buffer{2, kBlockFrames};
    juce::MidiBuffer midi;
    std::unique_ptr<YEMTProcessor> processor;
    std::unique_ptr<YEMTEditor> editor;
    LoopManager* manager = nullptr;
    yemt::bench::LoopAreaDrive drive;
};

EditorFrameScene& scene()
{
    static EditorFrameScene s;
    return s;
}

// Arguments: the theme (0 dark, 2 smile) and whether the strip is expanded.
void BM_PaintEditorFrame16Loops(benchmark::State& state)
{
    auto& s = scene();
    s.editor->setTheme(static_cast<int>(state.range(0)), false);
    s.editor->getFooter().setFooterWaveformExpanded(state.range(1) != 0);
    juce::Image image(juce::Image::ARGB, 840, 760, true, juce::SoftwareImageType());
    for (auto _ : state) {
        juce::Graphics g(image);
        s.editor->paintEntireComponent(g, false);
        benchmark::DoNotOptimize(image.getPixelAt(420, 620));
    }
    yemt::bench::setCoreShare(state, 1.0 / 60.0);
    state.counters["frame_share"] = state.counters["core_share"];
    state.counters.erase("core_share");
    state.counters["strip_drawn"] = s.editor->getFooter().getActiveFooterWaveformBounds().has_value() ? 1.0 : 0.0;
}
BENCHMARK(BM_PaintEditorFrame16Loops)->Args({0, 1})->Args({0, 0})->Args({2, 1})->Unit(benchmark::kMicrosecond);

} // namespace editor_frame_bench
