/*
 * Polls the looper for its loops and keeps one child ring view for each, then paints them all on a
 * shared canvas and turns mouse presses into selection, ring moves and callbacks. A frame runs in
 * a fixed order: reconcile the views with the published list, advance their animation by whole
 * ticks, collect the areas they changed and ask for those to be repainted. The later paint narrows
 * its clip to the areas asked for and skips ring pixels hidden under two rings above. Selection,
 * gesture flags and view positions are shared by the poll and the mouse handlers, so a handler
 * that needs current views reconciles before it looks one up.
 */
#include "editor/loops/LoopManager.h"

#include "editor/loops/BodyCover.h"

#include "processor/Looper.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// "YEMT_DEBUG_UI_TIMING": on when set, not empty and not starting with '0'; read once.
bool uiTimingTraceEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("YEMT_DEBUG_UI_TIMING");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return enabled;
}

// A clock for the timing trace only; the animation uses the time passed to runFrame.
double secondsNow()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

bool sameLoop(const std::optional<yemt::VoiceHandle>& a, const std::optional<yemt::VoiceHandle>& b)
{
    // Two empty optionals count as the same loop. Testing a alone before the dereference is
    // enough, because by then both are known to hold a value or both to be empty.
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

// The looper is held by pointer and not owned, and each view's record callback captures it too, so
// it must outlive this component. No views exist until the first reconcile.
LoopManager::LoopManager(yemt::Looper& l) : looper(&l)
{
    timing.enabled = uiTimingTraceEnabled();
    // Starting the report clock here puts the first report at least one second after construction.
    timing.lastReportSeconds = secondsNow();
}

LoopManager::~LoopManager() = default;

void LoopManager::runFrame(double nowSeconds)
{
    // The scope stays open until the function returns, so the measurement includes the poll, the
    // advance and the repaint requests.
    std::optional<yemt::UiCpuMeter::Scope> measured;
    if (cpuMeter != nullptr && cpuMeter->isEnabled())
        measured.emplace(*cpuMeter, yemt::UiCpuMeter::loopAreaTimer);
    // The poll comes before the early return, so views still follow the loop list while the rings
    // get no frames.
    reconcileLoopViews();
    if (!ringPaintingWanted)
        return;
    // The first frame, and one whose clock went backwards, counts as 1/60 s.
    double elapsed = 1.0 / 60.0;
    // The cap of 0.1 s allows at most 12 ticks at 120 ticks a second, however long the stall was.
    if (lastFrameSeconds >= 0.0 && nowSeconds >= lastFrameSeconds)
        elapsed = std::min(nowSeconds - lastFrameSeconds, kLongestFrameSeconds);
    lastFrameSeconds = nowSeconds;
    // A frame of exactly 1/60 s is two ticks, not one and a rounding error.
    tickDebt += elapsed * Loop::kTicksPerSecond + 1.0e-6;
    const int ticks = static_cast<int>(tickDebt);
    // Takes off the whole ticks and the margin added above, and carries the fraction on. A frame
    // of 1/50 s is 2.4 ticks: 2 are advanced now and 0.4 is owed, so after two more such frames
    // the debt has yielded 7 ticks in all. The floor at zero stops the margin from leaving a
    // negative debt.
    tickDebt = std::max(tickDebt - ticks - 1.0e-6, 0.0);
    for (auto& view : views)
        view->advance(ticks);
    // Kept few: past a handful of areas (frames whose paint never came)
    // their bounds do as well.
    constexpr int kMostAreasKept = 32;
    for (const auto& area : takeRingFrameAreas()) {
        framesAsked.add(area);
        repaint(area);
    }
    // The bounding box contains every area it replaces, so nothing asked for is lost; the paint
    // may only do more work than needed.
    if (framesAsked.getNumRectangles() > kMostAreasKept)
        framesAsked = juce::RectangleList<int>(framesAsked.getBounds());
}

void LoopManager::paint(juce::Graphics& g)
{
    // Opens a measurement that paintOverChildren closes. JUCE calls that after this method
    // returns, so the early return below still leaves the pair balanced.
    if (cpuMeter != nullptr)
        cpuMeter->begin(yemt::UiCpuMeter::loopAreaPaint);
    // The canvas's own image is prepared only when g does not hand out its pixels, using g's
    // physical scale so that one canvas pixel matches one screen pixel.
    if (!canvas.paintStraightInto(g))
        canvas.prepare(getWidth(), getHeight(), g.getInternalContext().getPhysicalPixelScaleFactor(),
                       PixelCanvas::formatFor(g));
    // framesAsked has to be read here before it is cleared. It is cleared even when the region
    // turns out empty, so the list restarts with each paint.
    const auto region = clipPartsOf(g, getLocalBounds(), framesAsked);
    framesAsked.clear();
    if (region.isEmpty())
        return;
    paintViews(canvas, *this, region, yemt::getThemePalette(themeId).background);
    canvas.drawTo(g, region);
}

namespace {

// The largest disc inside two others, or nothing.
Disc within(const Disc& a, const Disc& b)
{
    if (a.isEmpty() || b.isEmpty())
        return {};
    // Only discs sharing a centre with a or b are considered. With radii 100 and 80 and centres 30
    // apart, the one around a gets min(100, 50) = 50 and the one around b gets min(80, 70) = 70,
    // so the second is returned. Centres farther apart than the larger radius give a negative
    // radius, so callers must compare radii before using the result.
    const float apart = a.centre.getDistanceFrom(b.centre);
    const Disc aroundA{a.centre, std::min(a.radius, b.radius - apart)};
    const Disc aroundB{b.centre, std::min(b.radius, a.radius - apart)};
    return aroundA.radius >= aroundB.radius ? aroundA : aroundB;
}

// For each child of parent, in paint order, a disc (parent's coordinates)
// lying under the whole bodies of two rings painted after it: what the child
// paints there hardly shows through them (see Loop::getBodyCore).
std::vector<Disc> discsCoveredTwiceAbove(juce::Component& parent)
{
    const auto count = static_cast<std::size_t>(parent.getNumChildComponents());
    std::vector<Disc> hidden(count), coresAbove;
    Disc best;
    // Walks from the topmost child down, so that at each step best and coresAbove describe only
    // what is painted later. The decrement sits in the condition because the index is unsigned.
    for (std::size_t i = count; i-- > 0;) {
        // Stored before this child's own core is considered, since a ring cannot hide itself.
        hidden[i] = best;
        auto* view = dynamic_cast<Loop*>(parent.getChildComponent(static_cast<int>(i)));
        if (view == nullptr || !view->isVisible())
            continue;
        auto core = view->getBodyCore();
        if (core.isEmpty())
            continue;
        // Cores come in the view's own coordinates and can be compared only after moving them into
        // the parent's.
        core.centre += view->getPosition().toFloat();
        for (const auto& above : coresAbove) {
            const auto both = within(core, above);
            if (both.radius > best.radius)
                best = both;
        }
        // Added after the pairing loop, so a core is never paired with itself. Every pair of cores
        // is tried once, and best keeps the largest overlap found.
        coresAbove.push_back(core);
    }
    return hidden;
}

// For each child of parent, in paint order, the columns of each pixel row
// (pixels of canvas, within area) that the smile bodies of two rings painted
// after it cover (see BodyCover), over the rows it paints: none where no two
// bodies above cover any of it, or where the canvas has no pixels to write
// straight into. Each entry is its first row and its rows' columns.
const std::vector<std::pair<int, std::vector<ColumnSpan>>>&
rowsCoveredTwiceAbove(juce::Component& parent, const PixelCanvas& canvas, juce::Rectangle<int> area)
{
    // The bodies nearest the top hide the most. Each counted costs a walk
    // round its outline; below the fourth, one hides little that those above
    // it do not.
    constexpr int kMostCounted = 4;
    // A ring with a body: the pixels it paints (within area) and those of
    // its view, where its body is clipped.
    struct Body {
        Loop* view = nullptr;
        std::size_t child = 0;
        float scale = 1.0f;        // the view's coordinates to pixels:
        juce::Point<float> offset; // times scale, plus offset
        juce::Rectangle<int> box, viewPixels;
        Disc reach;          // all of the body, in parent's coordinates
        bool counts = false; // whether it may hide anything of another with one more
    };
    struct Scratch {
        std::vector<std::pair<int, std::vector<ColumnSpan>>> hidden;
        std::vector<Body> bodies;
        bodycover::CoverCount count;
        std::vector<ColumnSpan> covered;
        loopgeometry::RingPoints blob;
    };
    // Kept between calls so that its buffers are reused. The returned reference points into it, so
    // the result holds only until the next call on the same thread.
    thread_local Scratch s;
    const auto children = static_cast<std::size_t>(parent.getNumChildComponents());
    s.hidden.resize(children);
    // Rows left from the previous call must go before any early return, because an empty list is
    // what tells the painting that nothing is hidden. The first-row value may stay stale, as it
    // means nothing without rows.
    for (auto& rows : s.hidden)
        rows.second.clear();
    s.bodies.clear();
    // An empty area collects no bodies and ends in a result without rows; paintViews relies on
    // this to switch the row test off.
    for (std::size_t i = 0; i < children && !area.isEmpty(); ++i) {
        auto* view = dynamic_cast<Loop*>(parent.getChildComponent(static_cast<int>(i)));
        if (view == nullptr || !view->isVisible() || view->getTheme() != yemt::kSmileTheme)
            continue;
        const auto target = canvas.pixelsFor({}, view->getPosition());
        if (!target)
            return s.hidden; // nothing is written straight into the pixels
        const auto viewPixels = target->toDevice(view->getLocalBounds());
        // The box is limited to the area, the view and what the ring paints. A ring with no pixels
        // there can neither hide anything nor need its rows worked out, so it is left out.
        const auto box = target->toDevice(view->getPaintBounds()).getIntersection(area).getIntersection(viewPixels);
        auto reach = view->getBodyReach();
        reach.centre += view->getPosition().toFloat();
        if (!box.isEmpty())
            s.bodies.push_back(
                {view, i, static_cast<float>(target->scale), target->offset.toFloat(), box, viewPixels, reach});
    }
    // A body hides something only together with another over a third
    // beneath them both: the three must meet. (Rings spread apart meet none,
    // and nothing here is worked out for them.) A bit per body: there are 16
    // rings at most.
    const std::size_t count = s.bodies.size();
    // Each body needs its own bit in a 64-bit mask; above that number the shortcut is dropped and
    // the rings are painted in full.
    if (count > 64)
        return s.hidden;
    std::array<std::uint64_t, 64> meeting{}; // per body, a bit for each it meets
    for (std::size_t a = 0; a < count; ++a)
        for (std::size_t b = a + 1; b < count; ++b) {
            const auto& p = s.bodies[a].reach;
            const auto& q = s.bodies[b].reach;
            const float reach = p.radius + q.radius;
            // Comparing squares avoids a root, and reaches that merely touch do not count as
            // meeting.
            if (p.centre.getDistanceSquaredFrom(q.centre) < reach * reach) {
                meeting[a] |= std::uint64_t{1} << b;
                meeting[b] |= std::uint64_t{1} << a;
            }
        }
    bool anyCounts = false;
    for (std::size_t k = 0; k < count; ++k) {
        auto& body = s.bodies[k];
        body.counts = false;
        for (std::size_t m = 0; m < count && !body.counts; ++m) {
            // Bodies are stored in paint order, so lower bits are rings painted earlier. For k = 3
            // and m = 2 the mask is binary 011, leaving bodies 0 and 1. The next line then asks
            // whether k and m meet and whether one of those lower bodies meets them both.
            const auto below = (std::uint64_t{1} << std::min(k, m)) - 1; // the bodies beneath both
            body.counts = (meeting[k] >> m & 1) != 0 && (meeting[k] & meeting[m] & below) != 0;
        }
        anyCounts = anyCounts || body.counts;
    }
    if (!anyCounts)
        return s.hidden;
    s.count.begin(area.getY(), area.getHeight());
    int counted = 0;
    // Goes from the top body down. Each takes its hidden rows from the bodies counted so far and
    // only then adds its own, so the count holds only rings painted over it.
    for (std::size_t k = s.bodies.size(); k-- > 0;) {
        const auto& body = s.bodies[k];
        if (s.count.anyTwice()) {
            // Kept only where some of it lies within the body's pixels:
            // elsewhere the painting need not look.
            auto& [top, rows] = s.hidden[body.child];
            top = body.box.getY();
            rows.resize(static_cast<std::size_t>(body.box.getHeight()));
            bool within = false;
            for (int y = 0; y < body.box.getHeight(); ++y) {
                const auto span = s.count.twice(top + y);
                // Spans are half-open, so one that ends exactly at the box's left edge covers none
                // of it.
                within = within || (span.first < body.box.getRight() && span.second > body.box.getX());
                rows[static_cast<std::size_t>(y)] = span;
            }
            if (!within)
                rows.clear();
        }
        // A body past the limit, or without an outline, adds nothing to the count, but it has
        // already received its own hidden rows above.
        if (counted >= kMostCounted || !body.counts || !body.view->getBlobOutline(s.blob))
            continue;
        ++counted;
        // Moves the outline from the view's coordinates to canvas pixels, the units in which rows
        // and columns are counted.
        for (auto& p : s.blob)
            p = p * body.scale + body.offset;
        s.covered.resize(static_cast<std::size_t>(body.box.getHeight()));
        bodycover::coveredColumns(s.blob.data(), s.blob.size(), body.box.getY(), s.covered);
        // Its body is painted within its view only.
        for (auto& span : s.covered)
            span = {std::max(span.first, body.viewPixels.getX()), std::min(span.second, body.viewPixels.getRight())};
        s.count.add(s.covered, body.box.getY());
    }
    return s.hidden;
}

} // namespace

void LoopManager::paintViews(PixelCanvas& canvas, juce::Component& parent, const juce::RectangleList<int>& region,
                             juce::Colour background, bool hiddenRows)
{
    const auto pixels = canvas.toDevice(region);
    // The background goes down over the whole region first, so nothing from an earlier frame shows
    // between the rings.
    canvas.fillOpaque(pixels, background);
    const auto drawing = canvas.draw(pixels);
    // Both results are indexed by child position, so the order of parent's children must not
    // change before the loop below ends.
    const auto hidden = discsCoveredTwiceAbove(parent);
    const auto& rowsHidden =
        rowsCoveredTwiceAbove(parent, canvas, hiddenRows ? pixels.getBounds() : juce::Rectangle<int>());
    for (int i = 0; i < parent.getNumChildComponents(); ++i) {
        auto* child = parent.getChildComponent(i);
        if (!child->isVisible() || !region.intersectsRectangle(child->getBounds()))
            continue;
        // Restores origin and clip after each child; otherwise the offsets of successive children
        // would add up.
        const juce::Graphics::ScopedSaveState state(drawing.g);
        drawing.g.setOrigin(child->getPosition());
        // Must follow setOrigin, because the local bounds are in the child's coordinates.
        drawing.g.reduceClipRegion(child->getLocalBounds());
        auto* view = dynamic_cast<Loop*>(child);
        if (view == nullptr) {
            child->paintEntireComponent(drawing.g, false);
            continue;
        }
        juce::RectangleList<int> viewPixels(pixels);
        viewPixels.clipTo(canvas.toDevice(child->getBounds()));
        // When the canvas gives no direct pixels, target stays empty and paintInto receives null,
        // with only the graphics context to draw through.
        auto target = canvas.pixelsFor(viewPixels, child->getPosition());
        if (target) {
            target->hidden = hidden[static_cast<std::size_t>(i)];
            // The disc was worked out in the parent's coordinates and is moved into the child's.
            // The rows below stay in canvas pixels and need no shift.
            target->hidden.centre -= child->getPosition().toFloat();
            const auto& [top, rows] = rowsHidden[static_cast<std::size_t>(i)];
            // This only points at rows owned by the per-thread scratch of rowsCoveredTwiceAbove,
            // so that function must not run again until the view has painted.
            target->hiddenRows = {top, rows.data(), static_cast<int>(rows.size())};
        }
        view->paintInto(drawing.g, target ? &*target : nullptr);
    }
}

void LoopManager::paintOverChildren(juce::Graphics&)
{
    if (cpuMeter != nullptr)
        cpuMeter->end(yemt::UiCpuMeter::loopAreaPaint);
}

juce::RectangleList<int> LoopManager::takeRingFrameAreas()
{
    std::vector<juce::Rectangle<int>> boxes;
    for (auto& view : views) {
        const auto area = view->takeFrameArea();
        if (!area.isEmpty())
            boxes.push_back(area + view->getPosition());
    }
    // Merge until no two boxes overlap (at most 16 of them).
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                if (boxes[i].intersects(boxes[j])) {
                    boxes[i] = boxes[i].getUnion(boxes[j]);
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                    break;
                }
    }
    juce::RectangleList<int> areas;
    // The boxes no longer overlap, so they can be added without the list splitting them against
    // each other.
    for (const auto& box : boxes)
        areas.addWithoutMerging(box.getIntersection(getLocalBounds()));
    return areas;
}

void LoopManager::setRingPaintingWanted(bool wanted)
{
    if (wanted == ringPaintingWanted)
        return;
    ringPaintingWanted = wanted;
    lastFrameSeconds = -1.0; // the pause is not time to catch up on
    tickDebt = 0.0;
    for (auto& view : views)
        view->setAnimating(wanted);
    if (wanted) {
        // What the views drew before they stopped is not a frame to repaint.
        for (auto& view : views)
            view->takeFrameArea();
        // A repaint of the whole area stands in for the frame areas just discarded.
        repaint();
    }
}

int LoopManager::viewSide() const
{
    // A view side is at least 1, even before the component has a size. An area of 800 by 600 gives
    // 512, one of 300 by 600 gives 300.
    if (getWidth() <= 0 || getHeight() <= 0)
        return 1;
    return std::min({getWidth(), getHeight(), kMaxViewSide});
}

void LoopManager::reconcileLoopViews()
{
    if (timing.enabled)
        ++timing.reconciles;

    // The list is loaded once, so removal and creation in this pass work from the same set of
    // loops.
    const auto handles = looper->loadVoiceHandles();
    const auto begin = handles.handles.begin();
    const auto end = begin + handles.count;
    const auto listed = [&](yemt::VoiceHandle id) { return std::find(begin, end, id) != end; };

    for (auto it = views.begin(); it != views.end();) {
        if (listed((*it)->getLoopId())) {
            ++it;
        } else {
            // Detached from the parent before the erase destroys it. Any Loop pointer taken from
            // findLoopView earlier may dangle after this, so look views up again after a
            // reconcile.
            removeChildComponent(it->get());
            it = views.erase(it);
        }
    }

    const int side = viewSide();
    const auto area = getLocalBounds();
    for (auto it = begin; it != end; ++it) {
        const auto id = *it;
        // An existing view keeps its position; only a newly listed loop is placed here.
        if (findLoopView(id) != nullptr)
            continue;
        auto view = std::make_unique<Loop>(looper, id);
        view->setTheme(themeId);
        // Captures the looper and the handle by value, so the callback depends on neither this
        // manager nor the view's address.
        view->setOnToggleRecord([l = looper, id] { l->toggleRecord(id); });
        // Presses pass through the views to this component, which chooses the ring itself in
        // mouseDown.
        view->setInterceptsMouseClicks(false, false);
        view->setDrawnByParent(true);
        view->setAnimating(ringPaintingWanted);
        view->setSize(side, side);
        // Staggers new rings along the diagonal so that they do not stack exactly. With two views
        // present, the next is aimed 44 pixels right of and below the centre.
        const float step = static_cast<float>(kNewViewStepPixels * static_cast<int>(views.size()));
        placeLoopViewCentre(*view, area.toFloat().getCentre() + juce::Point<float>(step, step));
        // Without an area there is nothing to clamp into; resized does it once the component has a
        // size.
        if (area.getWidth() > 0 && area.getHeight() > 0) {
            const auto bounds = view->getBounds();
            view->setBounds(
                loopgeometry::clampViewIntoBounds(bounds, area, loopgeometry::clampedViewSide(bounds, area)));
        }
        addAndMakeVisible(*view);
        views.push_back(std::move(view));
    }

    if (selection && findLoopView(*selection) == nullptr)
        setSelection(std::nullopt);
    // Applied again even when unchanged, so that views created above get their selected and dimmed
    // state and the selected ring returns to the front. The callback stays silent because the loop
    // is the same.
    setSelection(selection);

    // One record serves all views in turn. updateView has to overwrite every scalar field, and
    // head entries at or beyond headCount may still hold another loop's data.
    LoopViewSnapshot snapshot;
    for (auto& view : views)
        updateView(*view, snapshot);

    if (timing.enabled)
        reportTiming();
}

void LoopManager::updateView(Loop& view, LoopViewSnapshot& snapshot)
{
    const auto id = view.getLoopId();
    const double started = timing.enabled ? secondsNow() : 0.0;
    const auto state = looper->getLoopState(id);
    if (timing.enabled) {
        ++timing.snapshots;
        // Only the loop-state query is timed, not the head query, and a failed query counts as
        // well.
        timing.totalSnapshotMs += std::max((secondsNow() - started) * 1000.0, 0.0);
    }
    // A failed query leaves the view showing its last good snapshot.
    if (state.status != yemt::EngineStatus::ok)
        return;

    snapshot.playing = state.playing != 0;
    snapshot.recording = state.recording != 0;
    snapshot.recordArmed = looper->isLoopRecordArmedPublished(id);
    snapshot.positionSeconds = state.positionSeconds;
    snapshot.windowLengthSeconds = state.windowLengthSeconds;
    snapshot.windowPhase = state.windowPhase;
    snapshot.rate = state.rate;
    // Reset before the head query, so a failure there gives a ring with no heads instead of the
    // previous view's.
    snapshot.headCount = 0;
    const auto heads = looper->getHeadSnapshots(id);
    if (heads.status == yemt::EngineStatus::ok) {
        for (const auto& head : heads.heads) {
            // Heads beyond the record's 130 places are dropped.
            if (snapshot.headCount == LoopViewSnapshot::kMaxHeads)
                break;
            auto& out = snapshot.heads[snapshot.headCount++];
            out.kind = head.kind;
            out.state = head.state;
            out.windowPhase = head.windowPhase;
            out.rate = head.rate;
            out.level = head.level;
            out.note = head.note;
            out.releasing = head.releasing;
        }
    }
    view.updateFromEngine(snapshot);
}

void LoopManager::reportTiming()
{
    const double now = secondsNow();
    // Counts gather over at least one second and are reset after printing, so each line covers
    // only its own interval.
    if (now - timing.lastReportSeconds < 1.0)
        return;
    const double average = timing.snapshots > 0 ? timing.totalSnapshotMs / static_cast<double>(timing.snapshots) : 0.0;
    std::fprintf(stderr, "[UIDBG_SNAPSHOT reconcile=%llu snapshots=%llu avgSnapshotMs=%.3f loops=%zu]\n",
                 static_cast<unsigned long long>(timing.reconciles), static_cast<unsigned long long>(timing.snapshots),
                 average, views.size());
    timing.lastReportSeconds = now;
    timing.reconciles = 0;
    timing.snapshots = 0;
    timing.totalSnapshotMs = 0.0;
}

void LoopManager::refresh(bool reselect)
{
    if (!reselect) {
        reconcileLoopViews();
        return;
    }
    // Copied first, because the reconcile clears the selection when its loop has gone.
    const auto remembered = selection;
    reconcileLoopViews();
    if (remembered)
        setSelection(findLoopView(*remembered) != nullptr ? remembered : std::nullopt);
}

void LoopManager::selectLoop(yemt::VoiceHandle loop)
{
    // A loop published since the last poll gets its view here, before the lookup. If it still has
    // none, the current selection stands.
    reconcileLoopViews();
    if (findLoopView(loop) != nullptr)
        setSelection(loop);
}

void LoopManager::setSelection(std::optional<yemt::VoiceHandle> loop)
{
    const auto previous = selection;
    // Stored before the views and the callback run, so a callback that asks for the selection sees
    // the new one. The handle is not checked against the views; getSelectedLoopId does that.
    selection = loop;
    for (auto& view : views) {
        const bool isSelected = loop && view->getLoopId() == *loop;
        view->setSelected(isSelected);
        // Changes the child order used for painting, not the order of views. The false argument
        // keeps keyboard focus where it is.
        if (isSelected)
            view->toFront(false);
        // Every ring is dimmed while nothing is selected, and none is once a loop is.
        view->setDimmed(!loop.has_value());
    }
    // Moving from one loop to another also fires, with true both times; only selecting the same
    // loop again is silent.
    if (!sameLoop(previous, selection) && onSelectionChanged)
        onSelectionChanged(selection.has_value());
}

std::optional<yemt::VoiceHandle> LoopManager::getSelectedLoopId() const
{
    if (selection && findLoopView(*selection) != nullptr)
        return selection;
    return std::nullopt;
}

Loop* LoopManager::findLoopView(yemt::VoiceHandle loop) const
{
    for (const auto& view : views)
        if (view->getLoopId() == loop)
            return view.get();
    return nullptr;
}

void LoopManager::setTheme(int theme)
{
    if (theme == themeId)
        return;
    themeId = theme;
    for (auto& view : views)
        view->setTheme(themeId);
    repaint();
}

void LoopManager::placeLoopViewCentre(Loop& view, juce::Point<float> centre)
{
    view.setBounds(loopgeometry::viewCentredOn(view.getBounds(), getLocalBounds(), centre));
}

void LoopManager::moveSelectedLoopView(double pan, double volumeDb)
{
    if (selection)
        moveViewTo(*selection, pan, volumeDb);
}

void LoopManager::moveLoopView(yemt::VoiceHandle loop, double pan, double volumeDb)
{
    moveViewTo(loop, pan, volumeDb);
}

void LoopManager::moveViewTo(yemt::VoiceHandle loop, double pan, double volumeDb)
{
    if (ringDragActive && draggedLoop && *draggedLoop == loop)
        return; // the user's hand wins
    auto* view = findLoopView(loop);
    if (view == nullptr || getWidth() <= 1 || getHeight() <= 1)
        return;
    // Pan -1 lands on the left edge, 0 in the middle and 1 on the right edge; pan 0.5 in a width
    // of 800 gives 1.5 / 2 * 800 = 600. Values outside the range are limited first.
    const double x = (juce::jlimit(-1.0, 1.0, pan) + 1.0) / 2.0 * getWidth();
    const double y = volumeDbToViewY(volumeDb) * getHeight();
    placeLoopViewCentre(*view, {static_cast<float>(x), static_cast<float>(y)});
}

void LoopManager::clearGestures()
{
    // Drops a gesture without calling onOutsideDragEnd; mouseUp handles that call itself.
    outsideDragPending = false;
    outsideDragActive = false;
    ringDragActive = false;
    draggedLoop.reset();
}

void LoopManager::mouseDown(const juce::MouseEvent& e)
{
    // The editor gets first refusal. Clearing the flags makes the drag and release that follow an
    // intercepted press do nothing here.
    if (onMouseDownIntercept && onMouseDownIntercept(e)) {
        clearGestures();
        return;
    }
    // Done before the hit search, since it can destroy views.
    reconcileLoopViews();
    outsideDragPending = false;
    outsideDragActive = false;

    const auto position = e.position;
    Loop* hit = nullptr;
    float nearest = 0.0f;
    for (const auto& view : views) {
        const auto local = position - view->getPosition().toFloat();
        if (!view->hitTestRing(local))
            continue;
        // Where rings overlap, the one whose centre is nearest the press wins, not the topmost.
        // Squared distances are enough for comparing.
        const float distance = view->getBounds().toFloat().getCentre().getDistanceSquaredFrom(position);
        if (hit == nullptr || distance < nearest) {
            hit = view.get();
            nearest = distance;
        }
    }

    ringDragActive = false;
    draggedLoop.reset();
    if (hit == nullptr) {
        // A double press on empty space clears the selection and does not arm an outside drag.
        if (e.getNumberOfClicks() >= 2) {
            setSelection(std::nullopt);
            return;
        }
        outsideDragPending = true;
        downPosition = position;
        return;
    }

    const auto id = hit->getLoopId();
    // Read before setSelection changes it: the press that selects a ring must not also jump its
    // loop.
    const bool wasSelected = selection && *selection == id;
    setSelection(id);
    // A press taken as a jump ends here with ringDragActive still false, so moving the mouse
    // afterwards does not drag the ring.
    if (wasSelected && hit->jumpCutAtPoint(position - hit->getPosition().toFloat()))
        return;
    ringDragActive = true;
    draggedLoop = id;
    // Keeps the grabbed point under the pointer. With the centre at (200, 150) and a press at
    // (230, 140) the offset is (-30, 10), so dragging to (240, 140) puts the centre at (210, 150).
    grabOffset = hit->getBounds().toFloat().getCentre() - position;
    hit->toFront(false);
    // JUCE expects a component to be showing when it takes keyboard focus.
    if (isShowing())
        hit->grabKeyboardFocus();
}

void LoopManager::mouseDrag(const juce::MouseEvent& e)
{
    const auto p = e.position;
    // Small movements of under 8 pixels are ignored. Once the drag is active it stays so until
    // release, even if the pointer returns to where it started.
    if (outsideDragPending && !outsideDragActive && downPosition.getDistanceFrom(p) >= kOutsideDragThresholdPixels)
        outsideDragActive = true;

    if (outsideDragActive) {
        // The pointer may leave the component during a drag, so the value is limited to 0..1.
        if (onOutsideDrag && getHeight() > 1)
            onOutsideDrag(juce::jlimit(0.0, 1.0, static_cast<double>(p.y) / getHeight()));
        return;
    }
    if (!ringDragActive || !draggedLoop)
        return;
    // Looked up by handle on every event, because a poll between two events may have removed the
    // view.
    auto* view = findLoopView(*draggedLoop);
    if (view == nullptr)
        return;
    placeLoopViewCentre(*view, p + grabOffset);
    if (getWidth() <= 1 || getHeight() <= 1)
        return;
    // Pan and volume come from where the ring ended up, not from the pointer, so the reported
    // values match what is shown.
    const auto centre = view->getBounds().toFloat().getCentre();
    const double xn = static_cast<double>(centre.x) / getWidth();
    const double yn = juce::jlimit(0.0, 1.0, static_cast<double>(centre.y) / getHeight());
    if (selection && *selection == *draggedLoop && onPanVolumeDrag)
        onPanVolumeDrag(loopgeometry::viewXToPan(xn), loopgeometry::viewYToVolumeDb(yn));
}

void LoopManager::mouseUp(const juce::MouseEvent&)
{
    // Saved before clearGestures resets it. The flags are thus already clear when the callback
    // runs, and a press that never passed the threshold ends without one.
    const bool endOutsideDrag = outsideDragActive;
    clearGestures();
    if (endOutsideDrag && onOutsideDragEnd)
        onOutsideDragEnd();
}

void LoopManager::mouseMove(const juce::MouseEvent& e)
{
    if (onMouseMove)
        onMouseMove(e);
}

void LoopManager::mouseExit(const juce::MouseEvent& e)
{
    if (onMouseMove)
        onMouseMove(e);
}

void LoopManager::resized()
{
    // Brings the views up to date first, so that the clamping below covers every listed loop and
    // gives all rings the same new side.
    reconcileLoopViews();
    const int side = viewSide();
    const auto area = getLocalBounds();
    for (auto& view : views)
        view->setBounds(loopgeometry::clampViewIntoBounds(view->getBounds(), area, side));
}
