#pragma once
// A loop area over a real processor, headless: JUCE's message manager on the
// test thread, no window. The processor renders block by block on the test
// thread; the manager's poll and the rings' timer ticks are called by hand in
// the order the message loop would call them (two ring ticks per poll).

#include "editor/loops/LoopManager.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace yemt::test {

// A mouse event on the loop area as JUCE delivers it (positions in the
// area's coordinates).
inline juce::MouseEvent areaMouseEvent(juce::Component& area, juce::Point<float> position,
                                       juce::Point<float> downPosition, int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &area, &area, now,
                            downPosition, now, clicks, dragged);
}

struct LoopAreaHarness {
    static constexpr int kBlockFrames = 400; // 1/120 s at 48 kHz: one ring tick

    LoopAreaHarness() : runner(kBlockFrames) { manager.setBounds(0, 0, 840, 760); }

    // Real time for the rings: one block and one ring tick at a time, a poll every second tick.
    void advance(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            runner.run(*processor);
            if (++tickCount % 2 == 0)
                manager.reconcileLoopViews();
            for (const auto& view : manager.getViews())
                view->tick();
        }
    }

    void press(juce::Point<float> p, int clicks = 1)
    {
        downAt = p;
        manager.mouseDown(areaMouseEvent(manager, p, p, clicks));
    }
    void drag(juce::Point<float> p) { manager.mouseDrag(areaMouseEvent(manager, p, downAt, 1, true)); }
    void release(juce::Point<float> p) { manager.mouseUp(areaMouseEvent(manager, p, downAt)); }

    // Where a ring point of a view is in the area.
    static juce::Point<float> onRing(const Loop& view, double fraction)
    {
        return view.phaseToPoint(fraction).point + view.getPosition().toFloat();
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlockFrames);
    BlockRunner runner;
    LoopManager manager{*processor};
    juce::Point<float> downAt;
    int tickCount = 0;
};

} // namespace yemt::test
