// The editor's one animation clock: which of the window's vertical blanks
// become frames (about 60 a second whatever the display's rate, four while
// the window cannot be seen, at once after a wake-up), and how far a frame
// moves the rings (by the time since the last frame, in ticks of 1/120 s,
// at most a tenth of a second's worth after a stall).
#include "editor/window/FramePacer.h"
#include "tests/editor/support/LoopAreaHarness.h"

#include <gtest/gtest.h>

namespace frame_clock_test {

using yemt::FramePacer;

int framesInOneSecond(FramePacer& pacer, double start, double blankHz, bool seen)
{
    int frames = 0;
    const int blanks = static_cast<int>(blankHz);
    for (int i = 0; i < blanks; ++i)
        frames += pacer.isFrame(start + i / blankHz, seen) ? 1 : 0;
    return frames;
}

TEST(FramePacer, AboutSixtyFramesASecondWhateverTheDisplaysRateAndFourWhileUnseen)
{
    struct Case {
        double blankHz;
        bool seen;
        int frames;
    };
    const Case cases[] = {
        {60.0, true, 60},  {100.0, true, 50}, // JUCE's rate where the window system reports none
        {120.0, true, 60}, {144.0, true, 72}, {30.0, true, 30}, {60.0, false, 4}, {100.0, false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blankHz << " Hz, " << (c.seen ? "seen" : "unseen"));
        FramePacer pacer;
        EXPECT_EQ(framesInOneSecond(pacer, 50.0, c.blankHz, c.seen), c.frames);
    }
}

TEST(FramePacer, AWakeUpOrAClockGoneBackMakesTheNextBlankAFrame)
{
    FramePacer pacer;
    ASSERT_TRUE(pacer.isFrame(10.0, false));
    EXPECT_FALSE(pacer.isFrame(10.01, false));
    pacer.wake(); // the window painted while it was thought unseen
    EXPECT_TRUE(pacer.isFrame(10.02, false));
    EXPECT_FALSE(pacer.isFrame(10.03, false)); // one frame per wake-up
    EXPECT_TRUE(pacer.isFrame(5.0, true));     // the clock went back
    EXPECT_FALSE(pacer.isFrame(5.001, true));
}

// A second of frames at that rate, from 100 s on (both ends included).
std::vector<double> evenFrames(double perSecond)
{
    std::vector<double> times;
    for (int i = 0; i <= static_cast<int>(perSecond); ++i)
        times.push_back(100.0 + i / perSecond);
    return times;
}

// A frame moves every ring by the time since the last one: the wobble's clock
// is the count of its ticks.
TEST(LoopAreaFrames, AFrameAdvancesTheRingsByTheTimeSinceTheLastOne)
{
    struct Case {
        const char* what;
        std::vector<double> frames; // seconds
        float clockGain;            // seconds of animation
    };
    const Case cases[] = {
        {"60 frames a second", evenFrames(60.0), 1.0f + 1.0f / 60.0f}, // the first frame counts as 1/60 s
        {"50 frames a second", evenFrames(50.0), 1.0f + 1.0f / 60.0f},
        {"a stall of 5 s", {100.0, 105.0}, 1.0f / 60.0f + 0.1f},
        {"a clock gone back", {100.0, 99.0}, 2.0f / 60.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        yemt::test::LoopAreaHarness area;
        area.advance(2);
        ASSERT_FALSE(area.manager.getViews().empty());
        const auto& view = *area.manager.getViews().front();
        const float before = view.getClock();
        for (const double t : c.frames)
            area.manager.runFrame(t);
        EXPECT_NEAR(view.getClock() - before, c.clockGain, 1.5f / 120.0f);
    }
}

} // namespace frame_clock_test
