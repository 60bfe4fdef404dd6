#pragma once
#include "processor/loops/platform/ZeroPages.h"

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

// A new loop's pages are made resident by a thread of its own
// (processor/loops/platform/ZeroPages.h), which may still be at it when a
// test starts measuring: its 61 MB would count as the measured work's. Done
// here first, on the calling thread, for every loop of the processor.
template <class Processor>
void makeLoopPagesResident(Processor& processor)
{
    for (const auto id : processor.getVoiceHandles())
        for (const int channel : {0, 1})
            if (const auto* samples = processor.getLoopBuffer(id, channel); samples != nullptr && !samples->empty())
                yemt::platform::populateZeroPages(const_cast<double*>(samples->data()),
                                                  samples->size() * sizeof(double));
}

} // namespace yemt::test
