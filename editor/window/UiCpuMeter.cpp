/*
 * Adds up processor time per part between begin and end, and turns differences of snapshots into
 * report lines. One snapshot is taken at construction and stays fixed; the other moves forward
 * with each periodic line. The running totals are never reset, so periodic and total reports can
 * be taken in any mix without disturbing each other.
 */
#include "editor/window/UiCpuMeter.h"

#include "editor/platform/ThreadCpuClock.h"

#include <chrono>
#include <cstdio>

namespace yemt {

namespace {

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double percentOf(double cpu, double wall)
{
    // A span of zero or less gives 0 instead of a division by zero; 0.02 s of processor time over
    // 1 s gives 2.
    return wall > 0.0 ? 100.0 * cpu / wall : 0.0;
}

} // namespace

UiCpuMeter::UiCpuMeter(bool on, Clock cpu, Clock wallClock)
    : enabled(on), threadCpu(cpu ? std::move(cpu) : Clock(threadCpuSeconds)),
      wall(wallClock ? std::move(wallClock) : Clock(steadySeconds))
{
    if (!enabled)
        return;
    origin = markNow();
    lastReport = origin;
}

void UiCpuMeter::begin(Part part)
{
    if (!enabled)
        return;
    const auto i = static_cast<std::size_t>(part);
    // A second begin for the same part before its end restarts the measurement. Different parts
    // have their own slots, so they may overlap, and the shared time then counts to both.
    startedAt[i] = threadCpu();
    running[i] = true;
}

void UiCpuMeter::end(Part part)
{
    if (!enabled)
        return;
    const auto i = static_cast<std::size_t>(part);
    if (!running[i])
        return;
    running[i] = false;
    const double spent = threadCpu() - startedAt[i];
    // A difference that is zero or negative is dropped, so a total can only grow.
    if (spent > 0.0)
        totals[i] += spent;
}

UiCpuMeter::Mark UiCpuMeter::markNow() const
{
    return {wall(), threadCpu(), totals};
}

std::string UiCpuMeter::takePeriodicReport()
{
    if (!enabled)
        return {};
    const double now = wall();
    // Only the wall clock is read until a period has passed. A late call gives one line for the
    // whole gap: after 3.2 s the span is 3.2 s, not several one-second lines.
    if (now - lastReport.wall < kReportPeriodSeconds)
        return {};
    const auto mark = markNow();
    auto line = formatLine("period", lastReport, mark, origin);
    lastReport = mark;
    return line;
}

std::string UiCpuMeter::totalReport() const
{
    if (!enabled)
        return {};
    return formatLine("total", origin, markNow(), origin);
}

std::string UiCpuMeter::formatLine(const char* label, const Mark& from, const Mark& to, const Mark& start)
{
    // The running totals (since the meter started) let a reader take the
    // shares over any span between two lines; the shares are over this line's
    // span, in percent of one core.
    const double span = to.wall - from.wall;
    const auto part = [&](Part p) {
        const auto i = static_cast<std::size_t>(p);
        return percentOf(to.parts[i] - from.parts[i], span);
    };
    const double editorTimerShare = part(editorTimer), loopAreaTimerShare = part(loopAreaTimer);
    const double editorPaintShare = part(editorPaint), loopAreaPaintShare = part(loopAreaPaint);
    // A negative thread reading in any of the three snapshots means unknown: both thread fields
    // then print -1, while the part figures are still printed.
    const bool threadKnown = to.thread >= 0.0 && from.thread >= 0.0 && start.thread >= 0.0;
    char text[512];
    std::snprintf(text, sizeof text,
                  "[UI_CPU] %s wallS=%.3f threadS=%.4f editorTimerS=%.4f loopAreaTimerS=%.4f editorPaintS=%.4f "
                  "loopAreaPaintS=%.4f spanS=%.3f timers=%.2f%% (editor %.2f, loop area %.2f) paint=%.2f%% "
                  "(editor %.2f, loop area %.2f) thread=%.2f%%",
                  label, to.wall - start.wall, threadKnown ? to.thread - start.thread : -1.0, to.parts[0], to.parts[1],
                  to.parts[2], to.parts[3], span, editorTimerShare + loopAreaTimerShare, editorTimerShare,
                  loopAreaTimerShare, editorPaintShare + loopAreaPaintShare, editorPaintShare, loopAreaPaintShare,
                  threadKnown ? percentOf(to.thread - from.thread, span) : -1.0);
    return text;
}

} // namespace yemt
