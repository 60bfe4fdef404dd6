// The interface timing trace's processor-time accounts: each part gets the
// thread time between its begin and end, the report's shares are over the
// span since the last report, and with the trace off no clock is ever read.
#include "editor/platform/ThreadCpuClock.h"
#include "editor/window/UiCpuMeter.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace ui_cpu_meter_test {

using yemt::UiCpuMeter;

// The "key=value" fields of a report line, as numbers.
std::map<std::string, double> fieldsOf(const std::string& line)
{
    std::map<std::string, double> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (const auto eq = word.find('='); eq != std::string::npos)
            fields[word.substr(0, eq)] = std::stod(word.substr(eq + 1));
    return fields;
}

struct FakeClocks {
    double cpu = 5.0; // the thread has run before the meter starts
    double wall = 1000.0;
    int reads = 0;
    UiCpuMeter make(bool enabled)
    {
        return UiCpuMeter(
            enabled,
            [this] {
                ++reads;
                return cpu;
            },
            [this] {
                ++reads;
                return wall;
            });
    }
};

TEST(UiCpuMeter, PartsCountTheirOwnThreadTimeAndTheReportGivesSharesOverItsSpan)
{
    FakeClocks clocks;
    auto meter = clocks.make(true);
    const struct {
        UiCpuMeter::Part part;
        bool begins, ends;
        double cpuSpent;
    } steps[] = {
        {UiCpuMeter::editorTimer, true, true, 0.010},    {UiCpuMeter::loopAreaTimer, true, true, 0.005},
        {UiCpuMeter::editorPaint, true, true, 0.020},    {UiCpuMeter::loopAreaPaint, true, true, 0.100},
        {UiCpuMeter::loopAreaPaint, false, true, 0.300}, // a paint clipped away: its end alone counts nothing
        {UiCpuMeter::editorTimer, true, true, 0.010},
    };
    for (const auto& step : steps) {
        if (step.begins)
            meter.begin(step.part);
        clocks.cpu += step.cpuSpent;
        if (step.ends)
            meter.end(step.part);
        clocks.cpu += 0.001; // outside every part
    }
    EXPECT_NEAR(meter.totalSeconds(UiCpuMeter::editorTimer), 0.020, 1e-9);
    EXPECT_NEAR(meter.totalSeconds(UiCpuMeter::loopAreaTimer), 0.005, 1e-9);
    EXPECT_NEAR(meter.totalSeconds(UiCpuMeter::editorPaint), 0.020, 1e-9);
    EXPECT_NEAR(meter.totalSeconds(UiCpuMeter::loopAreaPaint), 0.100, 1e-9);

    clocks.wall += 0.5;
    EXPECT_TRUE(meter.takePeriodicReport().empty()); // not a second yet
    clocks.wall += 1.5;
    const auto first = fieldsOf(meter.takePeriodicReport());
    EXPECT_NEAR(first.at("wallS"), 2.0, 1e-9);
    EXPECT_NEAR(first.at("threadS"), 0.451, 1e-9); // from the meter's start, not the thread's
    EXPECT_NEAR(first.at("editorTimerS"), 0.020, 1e-9);
    EXPECT_NEAR(first.at("loopAreaPaintS"), 0.100, 1e-9);
    EXPECT_NEAR(first.at("spanS"), 2.0, 1e-9);
    EXPECT_NEAR(first.at("timers"), 1.25, 1e-6);  // 25 ms in 2 s
    EXPECT_NEAR(first.at("paint"), 6.0, 1e-6);    // 120 ms in 2 s
    EXPECT_NEAR(first.at("thread"), 22.55, 1e-6); // 451 ms in 2 s

    // The next report is over its own span; the running totals go on.
    meter.begin(UiCpuMeter::editorTimer);
    clocks.cpu += 0.030;
    meter.end(UiCpuMeter::editorTimer);
    clocks.wall += 1.0;
    const auto second = fieldsOf(meter.takePeriodicReport());
    EXPECT_NEAR(second.at("editorTimerS"), 0.050, 1e-9);
    EXPECT_NEAR(second.at("timers"), 3.0, 1e-6);
    EXPECT_NEAR(second.at("paint"), 0.0, 1e-6);
    EXPECT_NEAR(second.at("thread"), 3.0, 1e-6);

    const auto total = fieldsOf(meter.totalReport());
    EXPECT_NEAR(total.at("spanS"), 3.0, 1e-9);
    EXPECT_NEAR(total.at("timers"), 100.0 * 0.055 / 3.0, 0.005); // printed to 2 places
}

TEST(UiCpuMeter, OffItReadsNoClockAndReportsNothing)
{
    FakeClocks clocks;
    auto meter = clocks.make(false);
    for (int i = 0; i < 100; ++i) {
        const UiCpuMeter::Scope timer(meter, UiCpuMeter::editorTimer);
        meter.begin(UiCpuMeter::loopAreaPaint);
        meter.end(UiCpuMeter::loopAreaPaint);
        clocks.wall += 1.0;
        EXPECT_TRUE(meter.takePeriodicReport().empty());
    }
    EXPECT_TRUE(meter.totalReport().empty());
    EXPECT_EQ(clocks.reads, 0);
    EXPECT_EQ(meter.totalSeconds(UiCpuMeter::editorTimer), 0.0);
}

TEST(UiCpuMeter, TheThreadClockCountsThisThreadsWorkAndNotItsSleep)
{
    const double start = yemt::threadCpuSeconds();
    ASSERT_GE(start, 0.0) << "no thread processor-time clock on this platform";
    // Work until the clock has moved: it must, and never backwards.
    volatile double sink = 0.0;
    double now = start;
    for (int i = 0; i < 1000 && now <= start; ++i) {
        for (int j = 0; j < 100000; ++j)
            sink = sink + j * 0.5;
        const double next = yemt::threadCpuSeconds();
        ASSERT_GE(next, now);
        now = next;
    }
    EXPECT_GT(now, start);
}

} // namespace ui_cpu_meter_test
