#pragma once
// The grid models that sit behind a serial port, told apart by the USB
// serial number of the device. Grids of the extended protocol report their
// own size; the older models do not answer and are known by the table alone.

#include "grid/serial/GridSerialCodec.h"

#include <string>

struct GridModel {
    GridSerialProtocol protocol = GridSerialProtocol::mext;
    int cols = 0; // 0: asked of the grid
    int rows = 0;
    std::string friendlyName; // empty: named from the size the grid reports
    int baudRate = 115200;
    bool identifiedBySerial = false; // false: only a grid that answers counts
};

GridModel gridModelForSerialNumber(const std::string& serialNumber);

// "monome 64", "monome 128", "monome 256", else "monome <cols>x<rows>".
std::string friendlyGridName(int cols, int rows);
