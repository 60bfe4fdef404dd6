#pragma once
// Writing the host state chunk (its format: StateChunkReader.h). A chunk is
// laid out completely before the first byte is written: the caller gives the
// three texts and every loop's header, gets the exact size, and then fills each
// loop's audio in place. Message thread.

#include "processor/state/StateChunkReader.h"

#include <juce_core/juce_core.h>

namespace yemt {

class StateChunkWriter {
public:
    StateChunkWriter(std::string mainJson, std::string gridPatternsJson, std::string tileAssignmentsJson);

    void addLoop(const StateLoopHeader& header);
    std::uint64_t totalBytes() const;

    // Sizes `block` to the whole chunk and writes everything but the audio.
    // False (block empty) when a header field is negative, a text is too long,
    // the chunk would be larger than `maxBytes` or the block can't be allocated.
    bool layOut(juce::MemoryBlock& block, std::uint64_t maxBytes, juce::String* error);

    // Where loop `index`'s header and audio start in the laid-out block.
    std::size_t headerOffset(std::size_t index) const { return offsets[index]; }
    std::size_t audioOffset(std::size_t index) const { return offsets[index] + StateChunkFormat::kRecordHeaderBytes; }

    // Rewrites loop `index`'s header (the values captured with the audio may
    // differ from those laid out; the frame count may not).
    static void writeHeader(juce::MemoryBlock& block, std::size_t offset, const StateLoopHeader& header);
    // Narrows and interleaves frames [0, frames) into the block at `offset`.
    static void writeAudio(juce::MemoryBlock& block, std::size_t offset, const double* left, const double* right,
                           std::size_t frames);

    std::size_t loopCount() const { return headers.size(); }

private:
    std::string texts[3];
    std::vector<StateLoopHeader> headers;
    std::vector<std::size_t> offsets;
};

} // namespace yemt
