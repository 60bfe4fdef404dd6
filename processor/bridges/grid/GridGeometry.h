#pragma once
// Where a grid key sits: its 8 x 8 tile, its place inside the tile, and the
// packed keys the grid state is indexed by; and where a loop sits in the
// assign overlay (pan across, volume down). Pure functions, any thread.

#include <cstdint>

namespace yemt::grid {

constexpr std::uint32_t kTileSize = 8;
// serialosc and serial grids report at most 256 x 256 keys: 32 x 32 tiles.
constexpr std::uint32_t kMaxTiles = 1024;
// Loops the bottom row of the assign overlay can name (columns 0 to 15).
constexpr std::uint32_t kMaxLoopNumber = 16;

// floor(x / 8) + ceil(cols / 8) x floor(y / 8); 0 while no column count is known.
std::uint32_t tileForKey(std::uint32_t x, std::uint32_t y, int cols);

inline std::uint32_t localColumn(std::uint32_t x)
{
    return x % kTileSize;
}
inline std::uint32_t localRow(std::uint32_t y)
{
    return y % kTileSize;
}
inline bool isCornerKey(std::uint32_t lx, std::uint32_t ly)
{
    return lx == 0 && ly == 0;
}

// A held key of a pad or of the assign overlay, in whole-grid coordinates.
inline std::uint64_t packPadKey(std::uint32_t x, std::uint32_t y)
{
    return (std::uint64_t(x) << 32) | y;
}

// The key of a note a tile holds: tile x 256 + note.
inline std::uint64_t packTileNoteKey(std::uint32_t tile, std::uint8_t note)
{
    return (std::uint64_t(tile) << 8) | note;
}

// The left column of a loop's 2 x 2 block in the assign overlay.
int gridColumnForPan(int cols, double pan);
// The top row of a loop's 2 x 2 block: loud at the top, quiet and silent
// loops just above the bottom row.
int gridRowForVolumeDb(int rows, double volumeDb);

} // namespace yemt::grid
