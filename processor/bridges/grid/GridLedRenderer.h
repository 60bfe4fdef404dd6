#pragma once
// The looper's part of each LED frame. In assign mode the overlay: every loop
// as a 2 x 2 block by pan and volume, the held tile's loop lit, the bottom row
// naming loops 1 to 16. Otherwise, for every tile, its menu column (mode key,
// pattern and loop status) and its mode's display: the keyboard's C keys and
// sounding notes (the key that started a note follows its envelope), the
// slice field's window and play position, the mix pad's pan and volume, the
// rate pad's rate.
//
// Grid thread, once a frame. Reads the published loop list, the grid state
// under its lock (never held across a query), the envelope bindings and what
// the source answers about the loops; changes nothing except turning a due
// hold long. The head lists are the only heap use.

#include "engine/LoopEngine.h"
#include "processor/bridges/grid/GridEnvelopeBindings.h"
#include "processor/bridges/grid/GridLoopList.h"
#include "processor/bridges/grid/GridPatterns.h"
#include "processor/bridges/grid/GridState.h"

#include <cstdint>
#include <vector>

namespace yemt::grid {

// What a frame asks about the loops and the tiles' key patterns.
class GridLedSource {
public:
    virtual ~GridLedSource() = default;
    virtual LoopState loopState(VoiceHandle voice) const = 0;
    virtual LoopWindowResult loopWindowInContent(VoiceHandle voice) const = 0;
    virtual HeadSnapshotList headSnapshots(VoiceHandle voice) const = 0;
    virtual GridPatternStatus patternStatus(std::uint32_t tile) const = 0;
};

// The engine's answers; no pattern records or plays.
class EngineLedSource : public GridLedSource {
public:
    explicit EngineLedSource(const LoopEngine& loopEngine) : engine(loopEngine) {}
    LoopState loopState(VoiceHandle voice) const override { return engine.loopState(voice); }
    LoopWindowResult loopWindowInContent(VoiceHandle voice) const override { return engine.loopWindowInContent(voice); }
    HeadSnapshotList headSnapshots(VoiceHandle voice) const override { return engine.headSnapshots(voice); }
    GridPatternStatus patternStatus(std::uint32_t) const override { return {}; }

private:
    const LoopEngine& engine;
};

// levels becomes rows x cols brightnesses 0..1, row by row (x + y x cols).
void renderGridLeds(int cols, int rows, std::vector<float>& levels, double nowSeconds, GridState& state,
                    const GridLoopList& loops, const GridEnvelopeBindings& bindings, const GridLedSource& source);

// The play-area key of a note in the keyboard's layout with the smallest row
// index, or none for a note the layout cannot play.
std::optional<PadCell> defaultIsoKey(std::uint8_t note);

} // namespace yemt::grid
