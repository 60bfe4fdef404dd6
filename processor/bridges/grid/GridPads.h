#pragma once
// The play area of a tile as slices, as a pan/volume pad and as a rate pad:
// what each key stands for, and the pad keys held down, with the chord rules
// that turn two held keys into a sweep between their values.
//
// The functions are pure (any thread). GridPadKeys is plain data without a
// lock of its own: GridState keeps it behind its spin lock. Fixed in size, so
// the audio thread never allocates here.

#include "processor/bridges/grid/GridGeometry.h"

#include <array>
#include <cstdint>
#include <optional>

namespace yemt::grid {

// ---- slices: the 56 play-area keys from the top left, row by row ----
constexpr int kSliceKeys = 56;
inline int sliceKeyIndex(std::uint32_t lx, std::uint32_t ly)
{
    return static_cast<int>(ly) * 7 + static_cast<int>(lx) - 1;
}
// 0 at the top left to 1 at the bottom right: a fraction of the content.
inline double sliceKeyPosition(std::uint32_t lx, std::uint32_t ly)
{
    return sliceKeyIndex(lx, ly) / static_cast<double>(kSliceKeys - 1);
}

// ---- mix pad: pan by column, volume by row ----
double mixPadPan(std::uint32_t lx);      // lx 1..7: -1, -0.5, -0.25, 0, 0.25, 0.5, 1
double mixPadVolumeDb(std::uint32_t ly); // ly 0..7: +6 .. -12 dB in 3 dB steps, then silence
// The pad column (0..6) nearest to a pan (the lower one on a tie).
int nearestMixPadColumn(double pan);
// The pad row nearest to a volume: 7 for silence (minus infinity or at most
// -159.999999999 dB), else the nearest of rows 0..6 (NaN counts as 0 dB).
int nearestMixPadRow(double volumeDb);

// ---- rate pad ----
// v limited to -2..2; within 1e-12 of 0 gives 0; below 0.125 in size it is
// rounded to hundredths; above, to whole tenths of a semitone (at least 0.125
// in size). NaN gives 0.
double quantizeGridRate(double value);
// 0 at the top left, +2 at the top right, -2 at the bottom left, 0 at the
// bottom right.
double ratePadRate(std::uint32_t lx, std::uint32_t ly);
struct PadCell {
    std::uint32_t lx = 1;
    std::uint32_t ly = 0;
};
// The key whose rate is nearest to v, searched row by row from the top, the
// first one on a tie.
PadCell nearestRatePadKey(double rate);

// ---- held pad keys ----
enum class PadKind : std::uint8_t { slice = 0, mix = 1, rate = 2 };

struct PadValues {
    double pan = 0.0;
    double volumeDb = 0.0;
    double rate = 0.0;
    double position = 0.0;
};

// A released key, and the most recently pressed key of its tile and kind that
// is still held (when there is one).
struct PadRelease {
    PadValues released;
    bool chorded = false;
    std::optional<PadValues> stillHeld;
};

// Which of a tile's sweeps run (bits of PadSweep).
enum PadSweep : std::uint8_t { panSweep = 1, volumeSweep = 2, rateSweep = 4 };

class GridPadKeys {
public:
    // The keys of all tiles together: at most one entry per grid key, and no
    // grid reports more than 16 x 16 keys.
    static constexpr std::size_t kCapacity = 256;

    // A key goes down: the tile's other held keys of the kind become chorded,
    // and so does this one when there were any. False when full (the key is
    // then not held, and its release does nothing).
    bool press(std::uint32_t tile, PadKind kind, std::uint64_t padKey, const PadValues& values);
    // A key comes up: nothing when it was not held.
    std::optional<PadRelease> release(std::uint32_t tile, PadKind kind, std::uint64_t padKey);

    void clearTile(std::uint32_t tile);
    void clearAll();
    std::size_t heldCount(std::uint32_t tile, PadKind kind) const;

    std::uint8_t sweeps(std::uint32_t tile) const { return tile < sweepBits.size() ? sweepBits[tile] : 0; }
    void setSweeps(std::uint32_t tile, std::uint8_t mask, std::uint8_t value);
    const std::array<std::uint8_t, kMaxTiles>& sweepTable() const { return sweepBits; }

private:
    struct Entry {
        std::uint32_t tile = 0;
        PadKind kind = PadKind::slice;
        std::uint64_t key = 0;
        std::uint64_t order = 0;
        PadValues values;
        bool chorded = false;
    };
    std::array<Entry, kCapacity> entries{};
    std::size_t used = 0;
    // One counter for every tile and kind: only the order within one tile and
    // kind is ever compared.
    std::uint64_t nextOrder = 1;
    std::array<std::uint8_t, kMaxTiles> sweepBits{};
};

} // namespace yemt::grid
