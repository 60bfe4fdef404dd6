#pragma once
// What the tests set inside a processor that no caller of the product may:
// limits lowered so that a small state shows what a too-large one does.
#include "processor/YEMTProcessor.h"

namespace yemt::test {

struct ProcessorProbe {
    static void setMaxStateChunkBytes(YEMTProcessor& processor, std::uint64_t bytes)
    {
        processor.maxStateChunkBytes = bytes;
    }
    // The memory a restore in the background may take beside the old session.
    static void setStateRestoreMemoryBudget(YEMTProcessor& processor, std::uint64_t bytes)
    {
        processor.stateRestoreMemoryBudget = bytes;
    }
};

} // namespace yemt::test
