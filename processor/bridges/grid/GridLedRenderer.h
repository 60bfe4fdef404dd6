#pragma once
// The looper's part of each LED frame: in assign mode the overlay (every loop
// as a 2 x 2 block by pan and volume, the held tile's loop lit, the bottom
// row naming loops 1 to 16), otherwise each tile's menu column (its mode key
// and its loop's play and record keys). The tile modes' own displays come
// with the tile behaviour.
//
// Grid thread, once a frame. Reads the published loop list, the grid state
// under its lock, and the engine's loop states (published by the engine for
// any reader); changes nothing except turning a due hold long.

#include "engine/LoopEngine.h"
#include "processor/bridges/grid/GridLoopList.h"
#include "processor/bridges/grid/GridState.h"

#include <vector>

namespace yemt::grid {

void renderGridLeds(int cols, int rows, std::vector<float>& levels, double nowSeconds, GridState& state,
                    const GridLoopList& loops, const LoopEngine& engine);

} // namespace yemt::grid
