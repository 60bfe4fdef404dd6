/*
 * Names the backends for logs and packs the grid status into one 64-bit word and back, so that a
 * single atomic value can carry it whole.
 */
#include "grid/GridTypes.h"

#include <algorithm>

const char* gridBackendName(GridBackend backend)
{
    switch (backend) {
    case GridBackend::libmonome: return "libmonome";
    case GridBackend::serialosc: return "serialosc";
    case GridBackend::none: break;
    }
    return "none";
}

uint64_t packGridStatus(const GridRuntimeStatus& status)
{
    // Clamping keeps each field inside its own bits; a backend of 3 fits but unpacks as none.
    const auto backend = static_cast<uint64_t>(std::clamp(static_cast<int>(status.backend), 0, 3));
    const auto cols = static_cast<uint64_t>(std::clamp<int64_t>(status.cols, 0, 65535));
    const auto rows = static_cast<uint64_t>(std::clamp<int64_t>(status.rows, 0, 65535));
    // Available, connected, serialosc, 16 columns and 8 rows give 1 + 2 + 8 in the low bits, hence
    // 0x80010000B.
    return (status.available ? 1u : 0u) | (status.connected ? 2u : 0u) | (backend << 2) | (cols << 16) | (rows << 32);
}

GridRuntimeStatus unpackGridStatus(uint64_t word)
{
    GridRuntimeStatus status;
    status.available = (word & 1u) != 0;
    status.connected = (word & 2u) != 0;
    switch ((word >> 2) & 3u) {
    case 1: status.backend = GridBackend::libmonome; break;
    case 2: status.backend = GridBackend::serialosc; break;
    default: status.backend = GridBackend::none; break;
    }
    status.cols = static_cast<int32_t>((word >> 16) & 0xffffu);
    status.rows = static_cast<int32_t>((word >> 32) & 0xffffu);
    return status;
}
