#pragma once
// Writes a zip archive into one output stream, entry by entry, so that large
// entries go from memory into the archive once, never through a temporary
// file or an in-memory copy of the entry.
//
// Stored entries are streamed: their size is given up front, their CRC is
// counted while the bytes pass and patched into the local header afterwards
// (the stream must be able to seek back). Deflated entries are small (JSON)
// and compressed in memory. No Zip64: an archive that would pass 4 GiB, or an
// entry of more bytes than announced, fails instead of being written wrong.
//
// Message thread (any single thread).

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

class ZipArchiveWriter {
public:
    explicit ZipArchiveWriter(juce::OutputStream& target);

    // A stored entry of exactly `size` bytes, which the following
    // writeStored calls deliver; endStored checks the count and patches the CRC.
    bool beginStored(const juce::String& name, std::uint64_t size);
    bool writeStored(const void* data, std::size_t bytes);
    bool endStored();

    // A whole entry compressed with deflate.
    bool addDeflated(const juce::String& name, const juce::MemoryBlock& data, int level = 9);

    // The central directory and its end record; the stream then holds a
    // complete archive.
    bool finish();

    // True once an entry was refused because the archive would pass 4 GiB.
    bool tooLarge() const { return overLimit; }

private:
    struct Entry {
        juce::String name;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t uncompressedSize = 0;
        std::uint64_t headerOffset = 0;
        bool deflated = false;
    };

    bool writeLocalHeader(const Entry& entry);
    void writeSizes(const Entry& entry);
    bool fits(std::uint64_t value);

    juce::OutputStream& out;
    std::int64_t start = 0;
    std::uint16_t dosTime = 0, dosDate = 0;
    std::vector<Entry> entries;
    // The stored entry under way.
    bool overLimit = false;
    bool storing = false;
    std::uint64_t storedWritten = 0;
};
