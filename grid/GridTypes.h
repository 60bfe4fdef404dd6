#pragma once
// Records that describe the grid connection to its owner: which backend
// drives it, the connected device, and the status word that any thread (the
// audio thread included) reads without a lock.

#include <cstdint>
#include <string>

enum class GridBackend : int {
    none = 0,
    libmonome = 1, // a grid on a serial port, driven by SerialGridDevice
    serialosc = 2, // a grid behind the serialosc service
};

// The name used in log lines.
const char* gridBackendName(GridBackend backend);

// The connected grid as a backend describes it.
struct GridDeviceInfo {
    std::string key;     // "serialosc:<id>" or the serial port name
    std::string id;      // the device's serial number
    std::string type;    // announced type or friendly model name
    std::string backend; // "serialosc", or the serial protocol ("40h", "series", "mext")
    int32_t rows = 0;
    int32_t cols = 0;
};

// Grids larger than this are refused: serial protocols carry sizes and
// coordinates in single bytes, and the frame buffers are sized from them.
constexpr int32_t maxGridDimension = 256;

inline bool isPlausibleGridSize(int64_t cols, int64_t rows)
{
    return cols >= 1 && cols <= maxGridDimension && rows >= 1 && rows <= maxGridDimension;
}

struct GridRuntimeStatus {
    bool available = false; // this runtime holds the process-wide grid ownership
    bool connected = false;
    GridBackend backend = GridBackend::none;
    int32_t rows = 0;
    int32_t cols = 0;
};

struct GridDeviceSnapshot {
    bool available = false;
    bool connected = false;
    GridBackend backend = GridBackend::none;
    std::string key;
    std::string id;
    std::string type;
    std::string backendName;
    int32_t rows = 0;
    int32_t cols = 0;
};

// Bit 0 available, bit 1 connected, bits 2-3 backend, bits 16-31 cols,
// bits 32-47 rows; everything else 0.
uint64_t packGridStatus(const GridRuntimeStatus& status);
GridRuntimeStatus unpackGridStatus(uint64_t word);
