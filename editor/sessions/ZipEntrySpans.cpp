/*
 * Turns each central directory record of a zip into the byte range its entry occupies, and tests
 * such ranges for overlap. The end record found in the stream's tail gives the entry count and
 * directory offset; the walk then follows the directory and looks at each local header for the
 * true start of the data. The overlap test needs no stream, only the resulting list. Reading moves
 * the stream's position and does not put it back.
 */
#include "editor/sessions/ZipEntrySpans.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;

std::uint16_t u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32(const std::uint8_t* p)
{
    // Each byte is widened before its shift: p[3] << 24 as a plain int would run into the sign bit
    // from 0x80 up.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool readAt(juce::InputStream& in, std::int64_t position, void* destination, int bytes)
{
    return position >= 0 && in.setPosition(position) && in.read(destination, bytes) == bytes;
}

// The end record's entry count and directory offset, found as JUCE finds it:
// the last signature within the final megabyte (and a directory offset that is
// taken 4 bytes earlier when only that points at a directory entry).
std::optional<std::pair<int, std::int64_t>> findDirectory(juce::InputStream& in)
{
    const std::int64_t length = in.getTotalLength();
    const std::int64_t lowest = std::max<std::int64_t>(0, length - 1048576);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(length - lowest));
    if (tail.size() < 22 || !readAt(in, lowest, tail.data(), static_cast<int>(tail.size())))
        return std::nullopt;
    // The scan starts at the last place where four bytes still fit: a 22-byte tail is tried from
    // index 18 down to 0.
    for (std::size_t i = tail.size() - 4 + 1; i-- > 0;) {
        if (u32(tail.data() + i) != kEndOfDirectory)
            continue;
        // A signature closer than 22 bytes to the end gives a partial copy, and the fields beyond
        // it read as zero.
        std::uint8_t record[22] = {};
        std::copy(tail.begin() + static_cast<std::ptrdiff_t>(i),
                  tail.begin() + static_cast<std::ptrdiff_t>(std::min(tail.size(), i + 22)), record);
        const int entries = u16(record + 10);
        std::int64_t offset = u32(record + 16);
        if (offset >= 4) {
            std::uint8_t sig[4];
            if (!readAt(in, offset, sig, 4) || u32(sig) != kDirectoryEntry)
                if (readAt(in, offset - 4, sig, 4) && u32(sig) == kDirectoryEntry)
                    offset -= 4;
        }
        return std::make_pair(entries, offset);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<ZipEntrySpan>> readZipEntrySpans(juce::InputStream& archive)
{
    const auto directory = findDirectory(archive);
    if (!directory)
        return std::nullopt;
    const auto [count, start] = *directory;
    const std::int64_t length = archive.getTotalLength();
    std::vector<ZipEntrySpan> spans;
    std::int64_t position = start;
    for (int i = 0; i < count; ++i) {
        std::uint8_t entry[46];
        // A directory that ends before its announced count stops the walk; the spans gathered so
        // far are still returned.
        if (position < 0 || position + 46 > length || !readAt(archive, position, entry, 46))
            break;
        const std::uint64_t compressed = u32(entry + 20);
        const std::uint64_t offset = u32(entry + 42);
        // The data starts after the local header, whose name and extra field
        // may differ from the directory's.
        std::uint64_t header = 30;
        // Without a readable local header the length stays at the fixed 30 bytes. With an 8-byte
        // name, no extra field and 100 compressed bytes at offset 0, the span is 0 to 138.
        std::uint8_t local[30];
        if (readAt(archive, static_cast<std::int64_t>(offset), local, 30) && u32(local) == kLocalHeader)
            header += static_cast<std::uint64_t>(u16(local + 26)) + u16(local + 28);
        spans.push_back({offset, offset + header + compressed});
        position += 46 + u16(entry + 28) + u16(entry + 30) + u16(entry + 32);
    }
    return spans;
}

bool zipEntrySpansOverlap(std::vector<ZipEntrySpan> spans)
{
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
    std::uint64_t reach = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Ends are exclusive, so neighbours may touch: 0-138 followed by 138-200 is no overlap.
        if (i > 0 && spans[i].begin < reach)
            return true;
        reach = std::max(reach, spans[i].end);
    }
    return false;
}
