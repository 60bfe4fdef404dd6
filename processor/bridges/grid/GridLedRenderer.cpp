/*
 * Draws one LED frame from the grid state, the loop list and what the source reports about each
 * voice. A frame starts dark and shows either the assign overlay or all the tiles, never both.
 * Drawing goes through a clipping painter whose operations decide how layers combine: the brighter
 * wins, the later replaces, or the two add up. Each tile has a menu column on its left and a pad,
 * drawn for its mode, in the other seven columns.
 */
#include "processor/bridges/grid/GridLedRenderer.h"

#include "processor/bridges/grid/GridHeldNotes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace yemt::grid {

namespace {

constexpr float kDim = 4.0f / 15.0f;
constexpr float kSoundingNote = 2.0f / 15.0f;
constexpr float kExistingLoop = 7.0f / 15.0f;

// A level that is not a number or not finite shows dark.
float finiteLevel(double value)
{
    return std::isfinite(value) ? static_cast<float>(std::clamp(value, 0.0, 1.0)) : 0.0f;
}

double finiteFraction(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

// Clips every write to the grid, so callers may draw tiles and blocks that hang over an edge
// without checking. It refers to the caller's vector, which must keep its size while the frame is
// in use.
class Frame {
public:
    Frame(int columns, int rowCount, std::vector<float>& target) : cols(columns), rows(rowCount), levels(target) {}

    // Keeps the brighter level, so layers drawn this way may come in any order.
    void raise(long long x, long long y, float value)
    {
        if (auto* level = at(x, y))
            *level = std::max(*level, finiteLevel(value));
    }
    void set(long long x, long long y, float value)
    {
        if (auto* level = at(x, y))
            *level = finiteLevel(value);
    }
    // Saturates at full: five overlapping loops of 0.2 reach 1.0 and a sixth changes nothing.
    void add(long long x, long long y, float value)
    {
        if (auto* level = at(x, y))
            *level = std::min(1.0f, *level + finiteLevel(value));
    }

private:
    float* at(long long x, long long y)
    {
        if (x < 0 || y < 0 || x >= cols || y >= rows)
            return nullptr;
        // Row by row: on 16 columns, key (3, 2) is level 35.
        return &levels[static_cast<std::size_t>(x + y * cols)];
    }

    int cols;
    int rows;
    std::vector<float>& levels;
};

// A tile's origin on the grid; (ox + lx, oy + ly) is its local key (lx, ly).
struct Tile {
    std::uint32_t index = 0;
    long long ox = 0;
    long long oy = 0;
};

// The order matters: all loops first, then the held tile's loop over them, then the bottom row
// over both.
void drawAssignOverlay(Frame& frame, int cols, int rows, double now, const AssignOverlayView& view,
                       const GridState& state, const GridLoopList& loops, const GridLedSource& source)
{
    // Paints a loop's 2 x 2 block where its pan and volume put it; a loop whose state can't be
    // read is left out.
    const auto block = [&](VoiceHandle voice, auto&& paint) {
        const auto loop = source.loopState(voice);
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
        // Set, not added, so the held loop is at full level even where others overlap it.
        block(*heldVoice, [&](int x, int y) { frame.set(x, y, 1.0f); });
        heldLoop = loops.numberOfVoice(*heldVoice);
    }

    const int bottom = rows - 1;
    for (int x = 0; x < cols; ++x) {
        // Columns count from 0 and loops from 1, so column 0 stands for loop 1; columns past the
        // sixteenth stay dark.
        const auto loopNumber = static_cast<std::uint32_t>(x + 1);
        float level = 0.0f;
        if (loopNumber <= kMaxLoopNumber && loops.voiceOfLoop(loopNumber)) {
            level = kExistingLoop;
            if (heldLoop && *heldLoop == loopNumber) {
                level = 1.0f;
                // Blinks at 6 Hz while its delete hold runs.
                if (view.deleteLatched && view.deleteLoopNumber == loopNumber
                    && now - view.deleteLatchTimeSeconds < kDeleteHoldSeconds) {
                    // The fraction of the current sixth of a second, lit in its first half: at
                    // 10.05 s, 60.3 gives 0.3 and is lit; at 10.1 s, 60.6 gives 0.6 and is dark.
                    const double phase = now * 6.0 - std::floor(now * 6.0);
                    level = phase < 0.5 ? 1.0f : 0.0f;
                }
            }
        }
        // Replaces what is there, since the block of a quiet loop reaches down into this row.
        frame.set(x, bottom, level);
    }
}

void drawSlices(Frame& frame, const Tile& tile, VoiceHandle voice, const LoopState& loop, const GridLedSource& source)
{
    // Slices run left to right, then down, seven to a row, beside the menu column: slice 9 is at
    // local key (3, 1).
    const auto key = [&](long long k, float level) { frame.raise(tile.ox + k % 7 + 1, tile.oy + k / 7, level); };
    const auto window = source.loopWindowInContent(voice);
    if (window.status == EngineStatus::ok) {
        const long long last = kSliceKeys - 1;
        const auto s = std::llround(finiteFraction(window.start) * last);
        const auto e = std::llround(finiteFraction(window.end) * last);
        // Taking the smaller end first lights the same span when start lies after end. Both ends
        // are included, so even an empty window lights one key.
        for (auto k = std::min(s, e); k <= std::max(s, e) && k <= last; ++k)
            key(k, kDim);
    }
    // Drawn at full level over the dim window; phase 0 is the first slice and phase 1 the last.
    if (loop.status == EngineStatus::ok)
        key(std::llround(finiteFraction(loop.contentPhase) * (kSliceKeys - 1)), 1.0f);
}

void drawMixPad(Frame& frame, const Tile& tile, const LoopState& loop)
{
    if (loop.status != EngineStatus::ok)
        return;
    // The pad counts its columns from 0, so + 1 steps over the menu column.
    frame.raise(tile.ox + nearestMixPadColumn(loop.pan) + 1, tile.oy + nearestMixPadRow(loop.volumeDb), 1.0f);
}

void drawRatePad(Frame& frame, const Tile& tile, const LoopState& loop)
{
    if (loop.status != EngineStatus::ok)
        return;
    // The rate the loop plays at, without the conversion from the rate its
    // audio was recorded at (an imported 44.1 kHz file plays at 0.919 of the
    // engine's rate when its own speed is 1).
    double rate = loop.rate;
    // A multiplier of zero, below zero or not finite leaves the rate undivided.
    if (std::isfinite(loop.rateMultiplier) && loop.rateMultiplier > 0.0)
        rate /= loop.rateMultiplier;
    const auto cell = nearestRatePadKey(quantizeGridRate(rate));
    // Unlike the mix pad's column, this one is already local to the tile and takes no + 1.
    frame.raise(tile.ox + cell.lx, tile.oy + cell.ly, 1.0f);
}

// First lights each sounding note's key with its envelope, then goes over the layout to mark the
// Cs and every key that shares a sounding note.
void drawKeyboard(Frame& frame, const Tile& tile, VoiceHandle voice, const GridEnvelopeBindings& bindings,
                  const GridLedSource& source)
{
    std::array<bool, 128> sounding{};
    const auto heads = source.headSnapshots(voice);
    if (heads.status == EngineStatus::ok) {
        for (const auto& head : heads.heads) {
            if (head.kind != kNoteHead || head.note >= 128)
                continue;
            sounding[head.note] = true;
            // The bound key is in whole-grid coordinates, so it may lie outside this tile. A note
            // with no binding, as when no key started it, falls back to its default key here, or
            // to none if the layout lacks it.
            if (const auto bound = bindings.find(voice, head.note))
                frame.raise(bound->x, bound->y, static_cast<float>(head.level));
            else if (const auto cell = defaultIsoKey(head.note))
                frame.raise(tile.ox + cell->lx, tile.oy + cell->ly, static_cast<float>(head.level));
        }
    }
    for (std::uint32_t ly = 0; ly < kTileSize; ++ly)
        for (std::uint32_t lx = 1; lx < kTileSize; ++lx) {
            const auto note = gridIsoNote(lx, ly);
            if (note % 12 == 0)
                frame.raise(tile.ox + lx, tile.oy + ly, kDim);
            // Faint, and raised, so it never darkens the envelope drawn above.
            if (sounding[note])
                frame.raise(tile.ox + lx, tile.oy + ly, kSoundingNote);
        }
}

void drawTiles(Frame& frame, int cols, int rows, const GridState& state, const GridLoopList& loops,
               const GridEnvelopeBindings& bindings, const GridLedSource& source)
{
    // Rounded up as in tileForKey, and tiles are numbered row by row as there, so an index means
    // the same tile for keys and for LEDs.
    const int across = (cols + 7) / 8;
    const int down = (rows + 7) / 8;
    for (int index = 0; index < across * down; ++index) {
        Tile tile;
        tile.index = static_cast<std::uint32_t>(index);
        tile.ox = (index % across) * 8;
        tile.oy = (index / across) * 8;
        const auto mode = state.mode(tile.index);
        // The mode's enum value is its menu row. It is lit before the voice check, so a tile
        // without a loop still shows its mode.
        frame.raise(tile.ox, tile.oy + static_cast<int>(mode), 1.0f);
        const auto voice = findGridTileVoice(tile.index, state.assignedLoop(tile.index), loops);
        if (!voice)
            continue;
        const auto loop = source.loopState(*voice);
        if (loop.status == EngineStatus::ok) {
            // Status lamps sit on the menu rows that act on them: 7 playing, 6 recording, 5
            // pattern playback, 4 pattern recording.
            if (loop.playing != 0)
                frame.raise(tile.ox, tile.oy + 7, 1.0f);
            if (loop.recording != 0)
                frame.raise(tile.ox, tile.oy + 6, 1.0f);
        }
        const auto pattern = source.patternStatus(tile.index);
        if (pattern.playing)
            frame.raise(tile.ox, tile.oy + 5, 1.0f);
        if (pattern.recording)
            frame.raise(tile.ox, tile.oy + 4, 1.0f);

        // Reached even when the loop's state could not be read; each pad checks the statuses it
        // depends on.
        switch (mode) {
        case GridTileMode::isoKeyboard: drawKeyboard(frame, tile, *voice, bindings, source); break;
        case GridTileMode::slices: drawSlices(frame, tile, *voice, loop, source); break;
        case GridTileMode::mixPad: drawMixPad(frame, tile, loop); break;
        case GridTileMode::ratePad: drawRatePad(frame, tile, loop); break;
        }
    }
}

} // namespace

std::optional<PadCell> defaultIsoKey(std::uint8_t note)
{
    // Built once from the layout: rows from the top, so the smallest row
    // index that has the note wins.
    static const auto table = [] {
        std::array<std::optional<PadCell>, 128> cells{};
        for (std::uint32_t ly = 0; ly < kTileSize; ++ly)
            for (std::uint32_t lx = 1; lx < kTileSize; ++lx) {
                auto& cell = cells[gridIsoNote(lx, ly)];
                // Keeps the first key found: note 60 is on (4, 2) and (5, 5), and (4, 2) stays.
                // Notes outside the C major scale get no key.
                if (!cell)
                    cell = PadCell{lx, ly};
            }
        return cells;
    }();
    return note < table.size() ? table[note] : std::nullopt;
}

void renderGridLeds(int cols, int rows, std::vector<float>& levels, double nowSeconds, GridState& state,
                    const GridLoopList& loops, const GridEnvelopeBindings& bindings, const GridLedSource& source)
{
    // Done before the size check, so a grid without a size leaves the list empty and not holding
    // the previous frame.
    levels.assign(static_cast<std::size_t>(std::max(0, cols)) * static_cast<std::size_t>(std::max(0, rows)), 0.0f);
    if (cols < 1 || rows < 1)
        return;
    // Before the overlay is read, so the choice below reflects holds as they stand at this frame's
    // time.
    state.updateHold(nowSeconds);
    Frame frame(cols, rows, levels);
    if (const auto overlay = state.assignOverlay())
        drawAssignOverlay(frame, cols, rows, nowSeconds, *overlay, state, loops, source);
    else
        drawTiles(frame, cols, rows, state, loops, bindings, source);
}

} // namespace yemt::grid
