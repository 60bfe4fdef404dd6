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
    // The limit set so that loops of `frames` in all fit in a saved state
    // (its room for texts kept as it is).
    static void setSavableSessionFrames(YEMTProcessor& processor, std::int64_t frames)
    {
        constexpr std::uint64_t large = 1ull << 40;
        processor.maxStateChunkBytes = large;
        const auto whole = processor.savableSessionFrames();
        processor.maxStateChunkBytes = large - static_cast<std::uint64_t>(whole - frames) * 8u;
    }
    // The memory a restore in the background may take beside the old session.
    static void setStateRestoreMemoryBudget(YEMTProcessor& processor, std::uint64_t bytes)
    {
        processor.stateRestoreMemoryBudget = bytes;
    }
};

} // namespace yemt::test
