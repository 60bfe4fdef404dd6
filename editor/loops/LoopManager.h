#pragma once
// LoopManager: the editor's loop area. It keeps one Loop ring per loop of the
// processor's published loop list, places each ring so that its centre stands
// for the loop's pan (x) and volume (y), owns the selection, and turns mouse
// gestures into looper actions: a press on a ring selects it, dragging it
// changes pan and volume, a press on the selected ring's perimeter jumps the
// loop there, and a drag on empty space adjusts the footer's parameter.
//
// It has no timer of its own: the editor's frame clock calls runFrame once a
// frame (a few times a second while the window cannot be seen).
//
// Threads: message thread only. Its poll reads the processor's published
// loop list (a sequence lock that never blocks the audio thread), its
// published record-armed flags (atomics, never the record lock) and the
// engine's lock-free loop-state and head queries; gestures reach the looper
// through the callbacks the editor installs and the engine's seek.

#include "editor/loops/Loop.h"
#include "editor/loops/LoopGeometry.h"
#include "editor/loops/LoopViewSnapshot.h"
#include "editor/paint/PixelCanvas.h"
#include "editor/window/UiCpuMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace yemt {
class Looper;
}

class LoopManager : public juce::Component, public juce::SettableTooltipClient {
public:
    static constexpr int kMaxViewSide = 512;
    static constexpr int kNewViewStepPixels = 22;
    static constexpr float kOutsideDragThresholdPixels = 8.0f;
    // The longest time one frame advances the rings: after a stall they
    // move on, not race to catch up.
    static constexpr double kLongestFrameSeconds = 0.1;

    explicit LoopManager(yemt::Looper& looper);
    ~LoopManager() override;

    // Installed by the editor; an empty callback is skipped.
    std::function<void(double pan, double volumeDb)> onPanVolumeDrag;
    std::function<void(bool hasSelection)> onSelectionChanged;
    std::function<void(double value)> onOutsideDrag; // 0 at the top .. 1 at the bottom
    std::function<void()> onOutsideDragEnd;
    // True: the press belongs to the editor and the loop area ignores it.
    std::function<bool(const juce::MouseEvent&)> onMouseDownIntercept;
    std::function<void(const juce::MouseEvent&)> onMouseMove;

    // The poll: views follow the published loop list, and each view gets a
    // fresh snapshot of its loop.
    void reconcileLoopViews();
    // One frame at now (seconds, monotonic): the poll, then, while the rings
    // get frames, each advances by the time since the last frame (in ticks of
    // 1/120 s, at most kLongestFrameSeconds' worth) and what changed is
    // repainted.
    void runFrame(double nowSeconds);
    // Reconcile; with reselect, select the remembered loop again (cleared when gone).
    void refresh(bool reselect);
    // Reconcile, then select the loop when it has a view.
    void selectLoop(yemt::VoiceHandle loop);
    void setSelection(std::optional<yemt::VoiceHandle> loop);
    std::optional<yemt::VoiceHandle> getSelectedLoopId() const;
    bool hasSelection() const { return getSelectedLoopId().has_value(); }
    Loop* findLoopView(yemt::VoiceHandle loop) const;
    void setTheme(int themeId);
    int getTheme() const { return themeId; }

    // Move a ring to where its pan and volume put it (pan, volume changed by
    // other means); a ring the user is dragging is left alone.
    void moveSelectedLoopView(double pan, double volumeDb);
    void moveLoopView(yemt::VoiceHandle loop, double pan, double volumeDb);
    void placeLoopViewCentre(Loop& view, juce::Point<float> centre);

    const std::vector<std::unique_ptr<Loop>>& getViews() const { return views; }
    bool isRingDragActive() const { return ringDragActive; }
    bool isOutsideDragActive() const { return outsideDragActive; }

    // juce::Component
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void resized() override;
    // The area paints the theme's background and its rings, only within g's
    // clip: straight into the window's pixels where g hands them out, else
    // into an image of its own (PixelCanvas) that it then draws over every
    // pixel of the area; the views themselves paint nothing when JUCE
    // asks them. (Not marked opaque: JUCE would then never call the editor's
    // paint beneath, which starts the editor's start-up work.)
    void paint(juce::Graphics& g) override;
    // Only marks where the area's painting ends for the timing trace.
    void paintOverChildren(juce::Graphics& g) override;
    // Paints region (parent's coordinates) of canvas: the background, then
    // parent's visible children in their order, ring views through paintInto
    // with the canvas's pixels, anything else as JUCE paints it. A ring's
    // pixels under the smile bodies of two rings over it are left as they
    // are, by a disc inside those bodies and, with hiddenRows, row by row
    // from their outlines (without, for a comparison, only by the disc).
    static void paintViews(PixelCanvas& canvas, juce::Component& parent, const juce::RectangleList<int>& region,
                           juce::Colour background, bool hiddenRows = true);

    // The editor's meter for the timing trace; null (the default) measures nothing.
    void setCpuMeter(yemt::UiCpuMeter* meter) { cpuMeter = meter; }

    // Whether the rings get frames: false while the window cannot be seen,
    // and then the views stop animating (following the loop list at the rate
    // of the frames that still come). The editor sets it.
    void setRingPaintingWanted(bool wanted);
    bool isRingPaintingWanted() const { return ringPaintingWanted; }
    // What the next frame repaints (area coordinates): every changed ring's
    // frame area, overlapping ones merged into their bounding box, since a
    // region of many fragments makes the renderer clip every fill against each
    // of them. runFrame repaints these after each poll.
    juce::RectangleList<int> takeRingFrameAreas();
    // What runFrame asked to repaint since the area last painted.
    const juce::RectangleList<int>& getAreasAskedSincePaint() const { return framesAsked; }

private:
    struct TimingStats {
        bool enabled = false;
        double lastReportSeconds = 0.0;
        std::uint64_t reconciles = 0;
        std::uint64_t snapshots = 0;
        double totalSnapshotMs = 0.0;
    };

    int viewSide() const;
    void moveViewTo(yemt::VoiceHandle loop, double pan, double volumeDb);
    void updateView(Loop& view, LoopViewSnapshot& snapshot);
    void reportTiming();
    void clearGestures();

    yemt::Looper* looper;
    std::vector<std::unique_ptr<Loop>> views;
    std::optional<yemt::VoiceHandle> selection;
    bool ringDragActive = false;
    std::optional<yemt::VoiceHandle> draggedLoop;
    int themeId = 0;
    bool outsideDragPending = false;
    bool outsideDragActive = false;
    juce::Point<float> downPosition;
    juce::Point<float> grabOffset;
    TimingStats timing;
    bool ringPaintingWanted = true;
    double lastFrameSeconds = -1.0; // none yet
    double tickDebt = 0.0;          // ticks owed short of a whole one
    yemt::UiCpuMeter* cpuMeter = nullptr;
    PixelCanvas canvas;
    // What the frames asked to repaint since the last paint: most paints'
    // clip is exactly these, which g cannot list (see clipPartsOf).
    juce::RectangleList<int> framesAsked;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoopManager)
};
