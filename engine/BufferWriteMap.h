#pragma once
// Which chunks of one loop buffer the audio thread has written since the map was
// cleared: one bit per chunk of 4,096 frames (longer chunks for buffers beyond
// about six hours at 48 kHz, so the map keeps its fixed size).
//
// A copy of a loop made beside the running audio thread uses it: frames in
// chunks never marked held the same values all the while, so only the marked
// chunks need copying again at a block boundary.
//
// Thread: marked and read by the audio thread while a copy watches its loop;
// reset and read by the copying thread only while the audio thread is known not
// to touch it (before the request that hands it over, after the one that hands
// it back). Fixed size, never allocates after construction.

#include <cstdint>

namespace yemt {

class BufferWriteMap {
public:
    static constexpr uint32_t kWords = 4096;
    static constexpr uint32_t kChunks = kWords * 64;
    static constexpr uint32_t kMinShift = 12;

    // Sizes the chunks for a buffer of that many frames and clears every mark.
    void reset(uint32_t frames)
    {
        shift = kMinShift;
        while ((uint64_t(frames) >> shift) >= kChunks)
            ++shift;
        const uint64_t chunks = (uint64_t(frames) + chunkFrames() - 1) >> shift;
        usedWords = uint32_t((chunks + 63) / 64);
        clear();
    }
    void clear()
    {
        for (uint32_t i = 0; i < usedWords; ++i)
            words[i] = 0;
        lastChunk = ~0u;
    }

    // Before frame k is written. A take writes frame after frame: the chunk is
    // marked once, then each further frame costs one comparison.
    void mark(uint32_t frame)
    {
        const uint32_t chunk = frame >> shift;
        if (chunk == lastChunk)
            return;
        lastChunk = chunk;
        words[chunk >> 6] |= uint64_t(1) << (chunk & 63);
    }
    // Before the frames [from, to) are written.
    void markRange(uint32_t from, uint32_t to)
    {
        if (to <= from)
            return;
        const uint32_t last = (to - 1) >> shift;
        for (uint32_t chunk = from >> shift; chunk <= last; ++chunk)
            words[chunk >> 6] |= uint64_t(1) << (chunk & 63);
    }

    uint32_t chunkFrames() const { return 1u << shift; }
    uint32_t markedChunks() const
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < usedWords; ++i)
            n += uint32_t(__builtin_popcountll(words[i]));
        return n;
    }
    // f(firstFrame, endFrame) for every run of marked chunks, in order; the last
    // run ends at `frames` at most.
    template <typename F>
    void forEachMarkedRun(uint32_t frames, F&& f) const
    {
        const uint32_t total = usedWords * 64;
        uint32_t chunk = 0;
        while (chunk < total) {
            if ((words[chunk >> 6] >> (chunk & 63) & 1) == 0) {
                ++chunk;
                continue;
            }
            const uint32_t first = chunk;
            while (chunk < total && (words[chunk >> 6] >> (chunk & 63) & 1) != 0)
                ++chunk;
            const uint64_t from = uint64_t(first) << shift;
            const uint64_t to = uint64_t(chunk) << shift;
            if (from < frames)
                f(uint32_t(from), uint32_t(to < frames ? to : frames));
        }
    }
    // Takes over the other map's marks (same buffer) and clears the other.
    void takeFrom(BufferWriteMap& other)
    {
        shift = other.shift;
        usedWords = other.usedWords;
        for (uint32_t i = 0; i < usedWords; ++i) {
            words[i] = other.words[i];
            other.words[i] = 0;
        }
        other.lastChunk = ~0u;
        lastChunk = ~0u;
    }

private:
    uint64_t words[kWords] = {};
    uint32_t usedWords = 0;
    uint32_t shift = kMinShift;
    uint32_t lastChunk = ~0u;
};

} // namespace yemt
