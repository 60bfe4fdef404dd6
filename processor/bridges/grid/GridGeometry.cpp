/*
 * Turns key coordinates into tile numbers, and pan and volume into the top left key of a block,
 * clamping odd input into the grid.
 */
#include "processor/bridges/grid/GridGeometry.h"

#include <algorithm>
#include <cmath>

namespace yemt::grid {

std::uint32_t tileForKey(std::uint32_t x, std::uint32_t y, int cols)
{
    if (cols < 1)
        return 0;
    // Rounded up, so a partial tile counts: with 12 columns there are 2 across, and key (9, 8) is
    // in tile 1 + 2 x 1 = 3.
    const auto tilesAcross = (static_cast<std::uint32_t>(cols) + kTileSize - 1) / kTileSize;
    return x / kTileSize + tilesAcross * (y / kTileSize);
}

int gridColumnForPan(int cols, double pan)
{
    if (cols <= 1)
        return 0;
    // The last start column that leaves room for two: on 16 columns, centre pan gives 0.5 x 14 =
    // 7.
    const int width = cols - 2;
    if (std::isnan(pan))
        pan = 0.0;
    const auto column = std::llround((std::clamp(pan, -1.0, 1.0) + 1.0) * 0.5 * width);
    return static_cast<int>(std::clamp<long long>(column, 0, width));
}

int gridRowForVolumeDb(int rows, double volumeDb)
{
    if (rows <= 1)
        return 0;
    const int height = rows - 2;
    if (!std::isfinite(volumeDb) || volumeDb <= -12.0)
        return height;
    if (volumeDb >= 12.0)
        return 0;
    const auto row = std::llround((12.0 - volumeDb) / 24.0 * height);
    return static_cast<int>(std::clamp<long long>(row, 0, height));
}

} // namespace yemt::grid
