#pragma once
// UiCpuMeter: where the message thread's processor time goes, for the
// interface's timing trace ("YEMT_DEBUG_UI_TIMING"). The editor's and the loop
// area's timer callbacks and paints each add the thread's processor time they
// took to their part; once a second the editor logs the totals and each part's
// share of one core over the last second, beside the whole thread's, and the
// totals of the editor's life when it closes.
//
// Off (the switch unset), every call returns at once without reading a clock.
// Message thread only.

#include <array>
#include <functional>
#include <string>

namespace yemt {

class UiCpuMeter {
public:
    enum Part : int { editorTimer = 0, loopAreaTimer, editorPaint, loopAreaPaint };
    static constexpr int kPartCount = 4;
    static constexpr double kReportPeriodSeconds = 1.0;
    using Clock = std::function<double()>; // seconds

    // The clocks default to the thread's processor time and a steady wall clock.
    explicit UiCpuMeter(bool enabled, Clock threadCpu = {}, Clock wall = {});

    bool isEnabled() const { return enabled; }
    // The processor time from begin to the matching end counts to the part; an
    // end without a begin (a paint that was clipped away) counts nothing.
    void begin(Part part);
    void end(Part part);
    double totalSeconds(Part part) const { return totals[static_cast<std::size_t>(part)]; }

    // Counts the scope's processor time to a part.
    class Scope {
    public:
        Scope(UiCpuMeter& meter, Part part) : meter(meter), part(part) { meter.begin(part); }
        ~Scope() { meter.end(part); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        UiCpuMeter& meter;
        Part part;
    };

    // The report line once a period has passed since the last one, else empty.
    std::string takePeriodicReport();
    // The totals and shares since the meter started; empty while off.
    std::string totalReport() const;

private:
    struct Mark {
        double wall = 0.0;
        double thread = 0.0;
        std::array<double, kPartCount> parts{};
    };
    Mark markNow() const;
    static std::string formatLine(const char* label, const Mark& from, const Mark& to, const Mark& origin);

    bool enabled;
    Clock threadCpu;
    Clock wall;
    std::array<double, kPartCount> totals{};
    std::array<double, kPartCount> startedAt{};
    std::array<bool, kPartCount> running{};
    Mark origin;
    Mark lastReport;
};

} // namespace yemt
