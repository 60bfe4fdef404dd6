#pragma once
// Writing the host state chunk (its format: StateChunkReader.h). A chunk is
// laid out completely before the first byte is written: the caller gives the
// three texts and every loop's header, gets the exact size, and then fills each
// loop's audio in place. Message thread.

#include "processor/state/StateChunkReader.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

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

    // The chunk's bytes in order, a piece at a time, without holding them
    // all: `next` fills the next `bytes` of them. Each loop is asked of
    // `loop` once its header is reached (its final header and its two
    // channels, which stay valid until the next loop is asked for). False
    // when the plan is not valid (as layOut) or a loop can't be had; the
    // stream is then over.
    using LoopSource =
        std::function<bool(std::size_t index, StateLoopHeader& header, const double*& left, const double*& right)>;
    class Stream {
    public:
        bool next(std::uint8_t* into, std::size_t bytes);

    private:
        friend class StateChunkWriter;
        const StateChunkWriter* plan = nullptr;
        LoopSource loop;
        std::vector<std::uint8_t> head;
        std::uint64_t position = 0; // within the current part
        std::size_t part = 0;       // 0 the head, then 1 + each loop
        std::uint8_t header[StateChunkFormat::kRecordHeaderBytes] = {};
        const double* left = nullptr;
        const double* right = nullptr;
        bool failed = false;
    };
    bool stream(Stream& out, LoopSource loop, std::uint64_t maxBytes, juce::String* error) const;

    // Where loop `index`'s header and audio start in the laid-out block.
    std::size_t headerOffset(std::size_t index) const { return offsets[index]; }
    std::size_t audioOffset(std::size_t index) const { return offsets[index] + StateChunkFormat::kRecordHeaderBytes; }

    // Rewrites loop `index`'s header (the values captured with the audio may
    // differ from those laid out; the frame count may not).
    static void writeHeader(juce::MemoryBlock& block, std::size_t offset, const StateLoopHeader& header);
    // Narrows and interleaves frames [0, frames) into the block at `offset`.
    static void writeAudio(juce::MemoryBlock& block, std::size_t offset, const double* left, const double* right,
                           std::size_t frames);
    static void writeHeader(std::uint8_t* p, const StateLoopHeader& header);
    static void writeAudio(std::uint8_t* p, const double* left, const double* right, std::size_t frames);

    std::size_t loopCount() const { return headers.size(); }

private:
    bool check(std::uint64_t maxBytes, juce::String* error) const;
    std::size_t headBytes() const;
    void writeHead(std::uint8_t* p) const;

    std::string texts[3];
    std::vector<StateLoopHeader> headers;
    std::vector<std::size_t> offsets;
};

} // namespace yemt
