#pragma once
// Drives a loop area without a message loop, as its timers would: each tick
// renders one audio block, every second tick polls the engine (the 60 Hz
// reconcile) and every tick advances each ring (its 120 Hz animation).
#include "editor/loops/LoopManager.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"

#include <cmath>

namespace yemt::bench {

// How playEveryLoop sets the loops up.
enum class Scene {
    // Every loop playing a window of its own length (0.3 s growing by a
    // quarter from loop to loop), every other one backwards at -1.5, with
    // four held notes, the rings spread on a 4 x 4 grid.
    spread,
    // The same with the rings all where a new loop's ring stands.
    stacked,
    // As the stand-alone app shows the session its measurements restore
    // (yemt_make_playing_state): windows of 2 s growing by 0.37 s, at rates
    // 1, 0.7937 and -1.26 in turn, no notes, every ring on the area's middle,
    // one over the other, none selected.
    session,
};

// Sets the loops playing as scene has them, the first loop selected (but in
// the session) and the rings' own timers stopped (advance ticks them).
inline void playEveryLoop(YEMTProcessor& processor, LoopManager& manager, Scene scene = Scene::spread)
{
    auto& engine = processor.getEngine();
    const auto handles = processor.getVoiceHandles();
    for (int i = 0; i < static_cast<int>(handles.size()); ++i) {
        const auto id = handles[static_cast<std::size_t>(i)];
        if (scene == Scene::session) {
            engine.setLoopLengthSeconds(id, 2.0 + 0.37 * i);
            engine.setRate(id, i % 3 == 0 ? 1.0 : (i % 3 == 1 ? 0.7937 : -1.26));
            engine.applyTransport(id, yemt::TransportAction::Play);
            manager.moveLoopView(id, 0.0, loopgeometry::viewYToVolumeDb(0.5));
            continue;
        }
        engine.setLoopLengthSeconds(id, 0.3 * std::pow(1.245, i));
        engine.applyTransport(id, yemt::TransportAction::Play);
        engine.setRate(id, i % 2 == 0 ? 1.0 : -1.5);
        for (std::uint8_t k = 0; k < 4; ++k)
            engine.noteOn(id, static_cast<std::uint8_t>(55 + 4 * k), 100);
        if (scene == Scene::stacked)
            continue;
        const double x = (i % 4 + 0.5) / 4.0;
        const double y = (i / 4 + 0.5) / 4.0;
        manager.moveLoopView(id, 2.0 * x - 1.0, loopgeometry::viewYToVolumeDb(y));
    }
    if (scene != Scene::session)
        manager.selectLoop(handles.front());
}

struct LoopAreaDrive {
    int tickCount = 0;

    void advance(YEMTProcessor& processor, LoopManager& manager, juce::AudioBuffer<float>& buffer,
                 juce::MidiBuffer& midi, int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            buffer.clear();
            processor.processBlock(buffer, midi);
            if (++tickCount % 2 == 0)
                manager.reconcileLoopViews();
            for (auto& view : manager.getViews())
                view->tick();
        }
    }
};

} // namespace yemt::bench
