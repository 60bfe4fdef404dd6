#pragma once
// Drives a loop area without a message loop, as its timers would: each tick
// renders one audio block, every second tick polls the engine (the 60 Hz
// reconcile) and every tick advances each ring (its 120 Hz animation).
#include "editor/loops/LoopManager.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"

#include <cmath>

namespace yemt::bench {

// Every loop playing a window of its own length (0.3 s growing by a quarter
// from loop to loop), every other one backwards at -1.5, with four held
// notes, the rings spread on a 4 x 4 grid (or, stacked, all where a new
// loop's ring stands, as a saved session of new loops shows them), the first
// loop selected and the rings' own timers stopped (advance ticks them).
inline void playEveryLoop(YEMTProcessor& processor, LoopManager& manager, bool stacked = false)
{
    auto& engine = processor.getEngine();
    const auto handles = processor.getVoiceHandles();
    for (int i = 0; i < static_cast<int>(handles.size()); ++i) {
        const auto id = handles[static_cast<std::size_t>(i)];
        engine.setLoopLengthSeconds(id, 0.3 * std::pow(1.245, i));
        engine.applyTransport(id, yemt::TransportAction::Play);
        engine.setRate(id, i % 2 == 0 ? 1.0 : -1.5);
        for (std::uint8_t k = 0; k < 4; ++k)
            engine.noteOn(id, static_cast<std::uint8_t>(55 + 4 * k), 100);
        if (stacked)
            continue;
        const double x = (i % 4 + 0.5) / 4.0;
        const double y = (i / 4 + 0.5) / 4.0;
        manager.moveLoopView(id, 2.0 * x - 1.0, loopgeometry::viewYToVolumeDb(y));
    }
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
