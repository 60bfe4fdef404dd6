/*
 * Turns pad keys into pan, volume and rate values and finds the key nearest to a given value, and
 * keeps the table of pad keys held down. The value functions share their tables with the reverse
 * lookups, so a key's own value leads back to its column or row. The table is packed: live entries
 * fill the front in no particular order, and a rising press number tells which key came last.
 */
#include "processor/bridges/grid/GridPads.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace yemt::grid {

namespace {

constexpr double kPadPans[7] = {-1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0};
constexpr double kPadVolumesDb[7] = {6.0, 3.0, 0.0, -3.0, -6.0, -9.0, -12.0};
constexpr double kSilenceDb = -159.999999999;

template <std::size_t N>
int nearestIndex(const double (&values)[N], double v)
{
    int best = 0;
    // Only a strictly smaller distance wins, so a tie keeps the lower index: pan 0.75 gives column
    // 5 (0.5), not 6 (1.0).
    for (int i = 1; i < static_cast<int>(N); ++i)
        if (std::abs(values[i] - v) < std::abs(values[best] - v))
            best = i;
    return best;
}

} // namespace

double mixPadPan(std::uint32_t lx)
{
    return kPadPans[std::clamp<std::uint32_t>(lx, 1, 7) - 1];
}

double mixPadVolumeDb(std::uint32_t ly)
{
    return ly >= 7 ? -std::numeric_limits<double>::infinity() : kPadVolumesDb[ly];
}

int nearestMixPadColumn(double pan)
{
    return nearestIndex(kPadPans, std::isnan(pan) ? 0.0 : pan);
}

int nearestMixPadRow(double volumeDb)
{
    if (std::isnan(volumeDb))
        volumeDb = 0.0;
    // Silence is settled before the clamp below, which would otherwise turn minus infinity into
    // -160 and pick the -12 dB row.
    if (volumeDb <= kSilenceDb)
        return 7;
    return nearestIndex(kPadVolumesDb, std::clamp(volumeDb, -160.0, 12.0));
}

double quantizeGridRate(double value)
{
    if (std::isnan(value))
        return 0.0;
    const double v = std::clamp(value, -2.0, 2.0);
    const double size = std::abs(v);
    if (size <= 1e-12)
        return 0.0;
    if (size < 0.125)
        return std::clamp(std::round(v * 100.0) / 100.0, -2.0, 2.0);
    // Works in tenths of a semitone from rate 1: 1.5 is 7.02 semitones, 70 tenths after rounding,
    // and comes back as about 1.4983. The sign is left out for the logarithm and restored at the
    // end.
    const double tenths = std::round(std::log2(size) * 12.0 / 0.1);
    const double snapped = std::clamp(std::exp2(tenths * 0.1 / 12.0), 0.125, 2.0);
    return std::clamp(std::copysign(snapped, v), -2.0, 2.0);
}

double ratePadRate(std::uint32_t lx, std::uint32_t ly)
{
    // The column adds 0 to 1 and the row takes away 0 to 1, then the result is doubled: key 4, 0
    // gives (0.5 - 0) x 2 = 1.
    return quantizeGridRate(((static_cast<double>(lx) - 1.0) / 6.0 - static_cast<double>(ly) / 7.0) * 2.0);
}

PadCell nearestRatePadKey(double rate)
{
    // Built once: the rate of every key.
    static const auto table = [] {
        std::array<double, kSliceKeys> rates{};
        for (std::uint32_t ly = 0; ly < 8; ++ly)
            for (std::uint32_t lx = 1; lx <= 7; ++lx)
                rates[static_cast<std::size_t>(sliceKeyIndex(lx, ly))] = ratePadRate(lx, ly);
        return rates;
    }();
    std::size_t best = 0;
    for (std::size_t k = 1; k < table.size(); ++k)
        if (std::abs(table[k] - rate) < std::abs(table[best] - rate))
            best = k;
    // Undoes sliceKeyIndex: index 10 is column 10 % 7 + 1 = 4, row 10 / 7 = 1.
    return {static_cast<std::uint32_t>(best % 7 + 1), static_cast<std::uint32_t>(best / 7)};
}

bool GridPadKeys::press(std::uint32_t tile, PadKind kind, std::uint64_t padKey, const PadValues& values)
{
    Entry* own = nullptr;
    bool others = false;
    for (std::size_t i = 0; i < used; ++i) {
        auto& entry = entries[i];
        if (entry.tile != tile || entry.kind != kind)
            continue;
        if (entry.key == padKey) {
            own = &entry;
            continue;
        }
        // The mark stays on the other keys after this one comes up, so their own release still
        // reports the chord.
        entry.chorded = true;
        others = true;
    }
    // A key pressed again without a release reuses its entry, with new values, a new place in the
    // order and a fresh chord mark.
    if (own == nullptr) {
        if (used == entries.size())
            return false;
        own = &entries[used++];
    }
    *own = Entry{tile, kind, padKey, nextOrder++, values, others};
    return true;
}

std::optional<PadRelease> GridPadKeys::release(std::uint32_t tile, PadKind kind, std::uint64_t padKey)
{
    std::size_t index = used;
    for (std::size_t i = 0; i < used; ++i)
        if (entries[i].tile == tile && entries[i].kind == kind && entries[i].key == padKey)
            index = i;
    if (index == used)
        return std::nullopt;
    PadRelease result;
    result.released = entries[index].values;
    result.chorded = entries[index].chorded;
    // The last entry fills the gap, so the result had to be copied out first. Moving it does no
    // harm, because recency comes from the order field.
    entries[index] = entries[--used];
    const Entry* latest = nullptr;
    for (std::size_t i = 0; i < used; ++i) {
        const auto& entry = entries[i];
        if (entry.tile == tile && entry.kind == kind && (latest == nullptr || entry.order > latest->order))
            latest = &entry;
    }
    if (latest != nullptr)
        result.stillHeld = latest->values;
    return result;
}

void GridPadKeys::clearTile(std::uint32_t tile)
{
    for (std::size_t i = 0; i < used;) {
        // The index stays put after a removal, since the entry moved in from the end has not been
        // looked at yet. The tile's sweep bits are left as they are.
        if (entries[i].tile == tile)
            entries[i] = entries[--used];
        else
            ++i;
    }
}

void GridPadKeys::clearAll()
{
    used = 0;
    sweepBits.fill(0);
}

std::size_t GridPadKeys::heldCount(std::uint32_t tile, PadKind kind) const
{
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(used),
                                                  [&](const Entry& e) { return e.tile == tile && e.kind == kind; }));
}

void GridPadKeys::setSweeps(std::uint32_t tile, std::uint8_t mask, std::uint8_t value)
{
    // Only bits in the mask change: with 5 stored, mask 4 and value 0 leave 1.
    if (tile < sweepBits.size())
        sweepBits[tile] = static_cast<std::uint8_t>((sweepBits[tile] & ~mask) | (value & mask));
}

} // namespace yemt::grid
