#pragma once
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace yemt::test {

// Peak resident memory since construction, from the kernel's high-water mark
// (reset on construction), minus what was resident then.
class PeakResidentGrowth {
public:
    PeakResidentGrowth()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        start = field("VmRSS:");
    }
    long megabytes() const { return (field("VmHWM:") - start) / 1024; }
    // Sanitizer allocators keep freed memory and shadow every byte.
    static bool meaningful()
    {
#if defined(YEMT_SANITIZER_BUILD)
        return false;
#else
        return true;
#endif
    }

private:
    static long field(const char* name)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(name, 0) == 0)
                return std::atol(line.c_str() + std::strlen(name));
        return 0;
    }
    long start = 0;
};

} // namespace yemt::test
