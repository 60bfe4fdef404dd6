#include "processor/bridges/grid/GridLedRenderer.h"

#include <algorithm>
#include <cmath>

namespace yemt::grid {

namespace {

class Frame {
public:
    Frame(int columns, int rowCount, std::vector<float>& target) : cols(columns), rows(rowCount), levels(target) {}

    void raise(long long x, long long y, float value)
    {
        if (auto* level = at(x, y))
            *level = std::max(*level, value);
    }
    void set(long long x, long long y, float value)
    {
        if (auto* level = at(x, y))
            *level = value;
    }
    void add(long long x, long long y, float value)
    {
        if (auto* level = at(x, y))
            *level = std::min(1.0f, *level + value);
    }

private:
    float* at(long long x, long long y)
    {
        if (x < 0 || y < 0 || x >= cols || y >= rows)
            return nullptr;
        return &levels[static_cast<std::size_t>(x + y * cols)];
    }

    int cols;
    int rows;
    std::vector<float>& levels;
};

void drawAssignOverlay(Frame& frame, int cols, int rows, double now, const AssignOverlayView& view,
                       const GridState& state, const GridLoopList& loops, const LoopEngine& engine)
{
    const auto block = [&](VoiceHandle voice, auto&& paint) {
        const auto loop = engine.loopState(voice);
        if (loop.status != EngineStatus::ok)
            return;
        const int c = gridColumnForPan(cols, loop.pan);
        const int r = gridRowForVolumeDb(rows, loop.volumeDb);
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                paint(c + dx, r + dy);
    };
    for (std::uint32_t i = 0; i < loops.count; ++i)
        block(loops.entries[i].voice, [&](int x, int y) { frame.add(x, y, 0.2f); });

    const auto heldVoice = findGridTileVoice(view.tile, state.assignedLoop(view.tile), loops);
    std::optional<std::uint32_t> heldLoop;
    if (heldVoice) {
        block(*heldVoice, [&](int x, int y) { frame.set(x, y, 1.0f); });
        heldLoop = loops.numberOfVoice(*heldVoice);
    }

    const int bottom = rows - 1;
    for (int x = 0; x < cols; ++x) {
        const auto loopNumber = static_cast<std::uint32_t>(x + 1);
        float level = 0.0f;
        if (loopNumber <= kMaxLoopNumber && loops.voiceOfLoop(loopNumber)) {
            level = 7.0f / 15.0f;
            if (heldLoop && *heldLoop == loopNumber) {
                level = 1.0f;
                // Blinks at 6 Hz while its delete hold runs.
                if (view.deleteLatched && view.deleteLoopNumber == loopNumber
                    && now - view.deleteLatchTimeSeconds < kDeleteHoldSeconds) {
                    const double phase = now * 6.0 - std::floor(now * 6.0);
                    level = phase < 0.5 ? 1.0f : 0.0f;
                }
            }
        }
        frame.set(x, bottom, level);
    }
}

void drawMenuColumns(Frame& frame, int cols, int rows, const GridState& state, const GridLoopList& loops,
                     const LoopEngine& engine)
{
    const int across = (cols + 7) / 8;
    const int down = (rows + 7) / 8;
    for (int tile = 0; tile < across * down; ++tile) {
        const int ox = (tile % across) * 8;
        const int oy = (tile / across) * 8;
        const auto t = static_cast<std::uint32_t>(tile);
        frame.raise(ox, oy + static_cast<int>(state.mode(t)), 1.0f);
        const auto voice = findGridTileVoice(t, state.assignedLoop(t), loops);
        if (!voice)
            continue;
        const auto loop = engine.loopState(*voice);
        if (loop.status != EngineStatus::ok)
            continue;
        if (loop.playing != 0)
            frame.raise(ox, oy + 7, 1.0f);
        if (loop.recording != 0)
            frame.raise(ox, oy + 6, 1.0f);
    }
}

} // namespace

void renderGridLeds(int cols, int rows, std::vector<float>& levels, double nowSeconds, GridState& state,
                    const GridLoopList& loops, const LoopEngine& engine)
{
    levels.assign(static_cast<std::size_t>(std::max(0, cols)) * static_cast<std::size_t>(std::max(0, rows)), 0.0f);
    if (cols < 1 || rows < 1)
        return;
    state.updateHold(nowSeconds);
    Frame frame(cols, rows, levels);
    if (const auto overlay = state.assignOverlay())
        drawAssignOverlay(frame, cols, rows, nowSeconds, *overlay, state, loops, engine);
    else
        drawMenuColumns(frame, cols, rows, state, loops, engine);
}

} // namespace yemt::grid
