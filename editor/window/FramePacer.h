#pragma once
// FramePacer: decides which of the window's vertical blanks become the
// editor's frames. The editor has one animation clock, the vertical blank of
// the window it is shown in (JUCE calls it whenever the window system is
// ready for a new picture), and no timer of its own: everything that moves,
// the rings, the footer, the overlays, advances and repaints once per frame.
//
// Shown, every vertical blank is a frame, but one that comes sooner than
// three quarters of a 60 Hz frame after the last lets it pass, so a faster
// display (or a window system that reports no rate, where JUCE ticks at
// 100 Hz) costs no more than 60 frames a second. Unseen (minimised,
// unmapped), a frame comes four times a second only: the editor keeps its
// controls in step with the processor and asks whether the window came back.
// A wake-up (the window painted while thought unseen) makes the next
// vertical blank a frame at once.
//
// Times are seconds of a monotonic clock. Message thread only.

namespace yemt {

class FramePacer {
public:
    static constexpr double kFramesPerSecond = 60.0;
    static constexpr double kShortestFrameSeconds = 0.75 / kFramesPerSecond;
    static constexpr double kUnseenFrameSeconds = 0.25;

    // Whether the vertical blank at now is a frame; when it is, it counts as
    // the last one.
    bool isFrame(double now, bool seen);
    void wake() { woken = true; }

private:
    double lastFrame = -1.0e9;
    bool woken = false;
};

} // namespace yemt
