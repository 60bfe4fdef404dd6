/*
 * Looks up a grid's protocol, size, name and baud rate by the prefix of its serial number, and
 * builds a name from a size for grids that the lookup does not identify.
 */
#include "grid/serial/GridModelTable.h"

namespace {

struct ModelEntry {
    const char* serialPrefix;
    GridSerialProtocol protocol;
    int cols;
    int rows;
    const char* friendlyName;
    int baudRate;
};

constexpr ModelEntry knownModels[] = {
    {"m40h", GridSerialProtocol::fortyH, 8, 8, "monome 40h", 57600},
    {"m64-", GridSerialProtocol::series, 8, 8, "monome 64", 115200},
    {"m128-", GridSerialProtocol::series, 16, 8, "monome 128", 115200},
    {"m256-", GridSerialProtocol::series, 16, 16, "monome 256", 115200},
};

} // namespace

GridModel gridModelForSerialNumber(const std::string& serialNumber)
{
    for (const auto& entry : knownModels) {
        // A search from the back that may start no later than position 0 is a prefix test:
        // "m128-0123" matches "m128-", while an empty serial number matches nothing.
        if (serialNumber.rfind(entry.serialPrefix, 0) == 0) {
            GridModel model;
            model.protocol = entry.protocol;
            model.cols = entry.cols;
            model.rows = entry.rows;
            model.friendlyName = entry.friendlyName;
            model.baudRate = entry.baudRate;
            model.identifiedBySerial = true;
            return model;
        }
    }
    // The defaults leave identifiedBySerial false and the size 0 x 0, which makes
    // SerialGridLink::open probe the port.
    return GridModel{};
}

std::string friendlyGridName(int cols, int rows)
{
    if (cols == 8 && rows == 8)
        return "monome 64";
    if (cols == 16 && rows == 8)
        return "monome 128";
    if (cols == 16 && rows == 16)
        return "monome 256";
    return "monome " + std::to_string(cols) + "x" + std::to_string(rows);
}
