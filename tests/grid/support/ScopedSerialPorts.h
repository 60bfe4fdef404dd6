#pragma once
// Points the serial grid search at the given ports for one scope (see
// gridSerialPortsVariable) and restores the environment afterwards.
#include "grid/platform/SerialPortDiscovery.h"

#include <cstdlib>
#include <string>

namespace gridtest {

class ScopedSerialPorts {
public:
    explicit ScopedSerialPorts(const std::string& value)
    {
        if (const char* old = std::getenv(gridSerialPortsVariable)) {
            previous = old;
            hadPrevious = true;
        }
        ::setenv(gridSerialPortsVariable, value.c_str(), 1);
    }
    ~ScopedSerialPorts()
    {
        if (hadPrevious)
            ::setenv(gridSerialPortsVariable, previous.c_str(), 1);
        else
            ::unsetenv(gridSerialPortsVariable);
    }
    ScopedSerialPorts(const ScopedSerialPorts&) = delete;
    ScopedSerialPorts& operator=(const ScopedSerialPorts&) = delete;

private:
    std::string previous;
    bool hadPrevious = false;
};

} // namespace gridtest
