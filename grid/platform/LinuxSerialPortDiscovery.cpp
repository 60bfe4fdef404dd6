/*
 * Gathers candidate ports from /dev and an environment variable, and finds a port's serial number
 * in that variable first, then in sysfs. The variable is parsed anew on each call, so the two
 * functions share no state.
 */
#include "grid/platform/SerialPortDiscovery.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

struct ExtraPort {
    std::string path;
    std::string serialNumber;
};

// Splits the list at ':' and each entry at its first '='. "/dev/pts/4=m128-0042::/dev/pts/5" gives
// two ports, the second without a serial number; the empty entry between them is skipped.
std::vector<ExtraPort> extraPortsFromEnvironment()
{
    std::vector<ExtraPort> ports;
    const char* value = std::getenv(gridSerialPortsVariable);
    if (value == nullptr)
        return ports;
    const std::string text(value);
    size_t start = 0;
    while (start <= text.size()) {
        // Without another ':' find returns npos, which min turns into the text's size. The next
        // start is then size + 1, which ends the loop.
        const size_t end = std::min(text.find(':', start), text.size());
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        const size_t equals = entry.find('=');
        ExtraPort port;
        // Without '=' the count is npos and the whole entry becomes the path.
        port.path = entry.substr(0, equals);
        if (equals != std::string::npos)
            port.serialNumber = entry.substr(equals + 1);
        if (!port.path.empty())
            ports.push_back(port);
    }
    return ports;
}

bool startsWith(const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

std::string readFirstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        return {};
    // getline removes the newline but leaves a carriage return or trailing spaces, which would
    // spoil a comparison of serial numbers.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

} // namespace

std::vector<std::string> listPlatformSerialPorts()
{
    std::vector<std::string> ports;
    if (DIR* dir = ::opendir("/dev")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name(entry->d_name);
            if (startsWith(name, "ttyUSB") || startsWith(name, "ttyACM"))
                ports.push_back("/dev/" + name);
        }
        ::closedir(dir);
    }
    for (const auto& extra : extraPortsFromEnvironment())
        ports.push_back(extra.path);
    // unique removes only neighbouring duplicates, so the sort must come first. A port found in
    // /dev and also named in the variable is then listed once.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::string readSerialNumberForPort(const std::string& portName)
{
    for (const auto& extra : extraPortsFromEnvironment())
        if (extra.path == portName && !extra.serialNumber.empty())
            return extra.serialNumber;

    // /sys/class/tty/<name>/device leads into the USB interface; the USB
    // device that carries the serial number is one of its parents.
    const auto slash = portName.find_last_of('/');
    const std::string name = slash == std::string::npos ? portName : portName.substr(slash + 1);
    char resolved[PATH_MAX];
    // Links are resolved first so that cutting off the last path part leads to the real parent
    // device. A port without such an entry, such as a pseudo-terminal, gives an empty result.
    if (::realpath(("/sys/class/tty/" + name + "/device").c_str(), resolved) == nullptr)
        return {};
    std::string dir(resolved);
    // Checks the resolved directory and up to five parents; the nearest non-empty serial file
    // wins. From ".../1-2/1-2:1.0/ttyUSB0" the third look is in ".../1-2". Reaching the root
    // leaves an empty path, which ends the loop.
    for (int level = 0; level < 6 && dir.size() > 1; ++level) {
        const std::string serial = readFirstLine(dir + "/serial");
        if (!serial.empty())
            return serial;
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    return {};
}
