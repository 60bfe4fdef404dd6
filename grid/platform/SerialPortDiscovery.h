#pragma once
// Where serial grids may be attached, and the serial number that identifies
// the grid model behind a port.

#include <string>
#include <vector>

// Names extra ports to try besides the USB serial devices: a ':'-separated
// list of device paths, each optionally followed by "=" and the serial number
// of the grid behind it (for example "/dev/pts/4=m128-0042"). Ports without a
// serial number are identified by asking the device.
constexpr const char* gridSerialPortsVariable = "YEMT_GRID_SERIAL_PORTS";

// The USB serial devices present (/dev/ttyUSB*, /dev/ttyACM*) and the extra
// ports named by the environment, sorted byte-wise, without duplicates.
std::vector<std::string> listPlatformSerialPorts();

// The USB serial number of the device behind the port (or the one named for
// it in the environment); empty when unknown.
std::string readSerialNumberForPort(const std::string& portName);
