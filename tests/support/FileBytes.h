#pragma once
// A file's whole content as bytes (empty when it can't be read), to compare
// files byte for byte.

#include <juce_core/juce_core.h>

#include <string>

namespace yemt::test {

inline std::string fileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block))
        return {};
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

} // namespace yemt::test
