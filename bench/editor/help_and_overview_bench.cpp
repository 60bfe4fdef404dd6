// Painting what the editor draws over its children (paintOverChildren) into an
// 840 x 760 software image, with a loop selected and a status message shown:
// alone, with the help panel, and with the Ctrl parameter overview (36 cells,
// 32 labels and value texts). The counter "frame_share" is the time of one
// paint as a share of a 60 Hz frame (16.7 ms).
#include "bench/bench_support.h"
#include "editor/YEMTEditor.h"
#include "processor/YEMTProcessor.h"
#include "tests/editor/support/EditorProbe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace help_and_overview_bench {

struct OverlayScene {
    OverlayScene()
    {
        // Closing the help panel stores that in "ui-settings.json": keep it
        // out of the user's own settings.
        settings.createDirectory();
        setenv("YEMT_SETTINGS_DIR", settings.getFullPathName().toRawUTF8(), 1);
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor = std::make_unique<YEMTProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, 256);
        processor->prepareToPlay(48000.0, 256);
        editor = std::make_unique<YEMTEditor>(*processor);
        editor->setSize(840, 760);
        yemt::test::EditorProbe::setPointerState(*editor, [this] { return pointer; });
        editor->setLoopSelection(processor->getVoiceHandles().front());
        editor->showStatusMessage("Imported audio: tone", YEMTEditor::StatusKind::information, 1e6);
    }

    ~OverlayScene()
    {
        editor.reset();
        processor.reset();
        settings.deleteRecursively();
    }

    // 0: nothing more, 1: the help panel, 2: the parameter overview.
    void show(int overlay)
    {
        if (editor->getHelpPanel().isHelpOverlayVisible())
            editor->getHelpPanel().hideHelpOverlay();
        pointer = {};
        editor->updateModifierOverlay();
        if (overlay == 1) {
            editor->keyPressed(juce::KeyPress('h', {}, 'h'));
            while (editor->getHelpPanel().advanceHelpFade()) {
            }
        } else if (overlay == 2) {
            pointer = {true, true, {}};
            editor->updateModifierOverlay();
            pointer.position = editor->getParameterOverview().getGeometry().cells[2].getCentre();
            editor->updateModifierOverlay();
        }
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File settings = juce::File::createTempFile("yemt-bench-overlays");
    std::unique_ptr<YEMTProcessor> processor;
    std::unique_ptr<YEMTEditor> editor;
    YEMTEditor::PointerState pointer;
};

OverlayScene& scene()
{
    static OverlayScene s;
    return s;
}

void BM_PaintHelpPanelAndOverview(benchmark::State& state)
{
    auto& s = scene();
    s.show(static_cast<int>(state.range(0)));
    juce::Image image(juce::Image::ARGB, 840, 760, true, juce::SoftwareImageType());
    for (auto _ : state) {
        juce::Graphics g(image);
        g.fillAll(s.editor->getThemeBackground());
        s.editor->paintOverChildren(g);
        benchmark::DoNotOptimize(image.getPixelAt(420, 380));
    }
    yemt::bench::setCoreShare(state, 1.0 / 60.0);
    state.counters["frame_share"] = state.counters["core_share"];
    state.counters.erase("core_share");
}
BENCHMARK(BM_PaintHelpPanelAndOverview)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace help_and_overview_bench
