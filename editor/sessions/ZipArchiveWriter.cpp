/*
 * Writes a zip archive without the 64-bit extensions to an output stream. Stored entries are
 * streamed with a size declared up front, while deflated ones are compressed in memory first, so
 * their header is complete when written. Both kinds collect in one list, from which the closing
 * step writes the central directory. One stored entry at a time may be open, going through begin,
 * write and end, and until it ends neither a new entry nor the closing step is accepted. The
 * target must be seekable, because a stored entry's checksum is patched into its header
 * afterwards.
 */
#include "editor/sessions/ZipArchiveWriter.h"

#include <zlib.h>

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kUtf8Names = 1u << 11;
// The CRC's place in a local header: after signature, version, flags,
// method, time and date.
constexpr std::int64_t kCrcOffset = 14;

// Continues a running CRC, starting from 0. zlib takes its length as a uInt, so larger blocks go
// through in pieces of at most 1 GiB; zero bytes leave the value unchanged.
std::uint32_t crcUpdate(std::uint32_t crc, const void* data, std::size_t bytes)
{
    auto* p = static_cast<const Bytef*>(data);
    while (bytes > 0) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(bytes, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, p, n));
        p += n;
        bytes -= n;
    }
    return crc;
}

std::size_t nameBytes(const juce::String& name)
{
    return name.getNumBytesAsUTF8();
}

} // namespace

// Offsets in the archive count from the stream's position here, so the target may already hold
// data before it. All entries share this one timestamp.
ZipArchiveWriter::ZipArchiveWriter(juce::OutputStream& target) : out(target), start(target.getPosition())
{
    const auto t = juce::Time::getCurrentTime();
    // DOS time keeps seconds in steps of two: 13:45:30 gives 15 | 45 << 5 | 13 << 11 = 28079.
    dosTime = static_cast<std::uint16_t>((t.getSeconds() / 2) | (t.getMinutes() << 5) | (t.getHours() << 11));
    // JUCE months start at 0 and DOS months at 1. Years count from 1980, and earlier ones are
    // clamped to it.
    dosDate = static_cast<std::uint16_t>(t.getDayOfMonth() | ((t.getMonth() + 1) << 5)
                                         | (std::max(0, t.getYear() - 1980) << 9));
}

// The failure is sticky: after one value beyond 32 bits, every later call returns false too, so
// finish() cannot succeed.
bool ZipArchiveWriter::fits(std::uint64_t value)
{
    overLimit = overLimit || value > 0xFFFFFFFFu;
    return !overLimit;
}

// The run of fields that local and central headers have in common, 26 bytes in a fixed order. With
// the signature it makes the 30 bytes the size checks add before the name.
void ZipArchiveWriter::writeSizes(const Entry& entry)
{
    out.writeShort(static_cast<short>(entry.deflated ? 20 : 10)); // version needed
    out.writeShort(static_cast<short>(kUtf8Names));
    out.writeShort(static_cast<short>(entry.deflated ? 8 : 0));
    out.writeShort(static_cast<short>(dosTime));
    out.writeShort(static_cast<short>(dosDate));
    out.writeInt(static_cast<int>(entry.crc));
    out.writeInt(static_cast<int>(static_cast<std::uint32_t>(entry.compressedSize)));
    out.writeInt(static_cast<int>(static_cast<std::uint32_t>(entry.uncompressedSize)));
    out.writeShort(static_cast<short>(nameBytes(entry.name)));
    out.writeShort(0); // extra field length
}

bool ZipArchiveWriter::writeLocalHeader(const Entry& entry)
{
    if (!fits(entry.headerOffset) || !fits(entry.compressedSize) || !fits(entry.uncompressedSize)
        || nameBytes(entry.name) > 0xFFFF)
        return false;
    out.writeInt(static_cast<int>(kLocalHeaderSignature));
    writeSizes(entry);
    return out.write(entry.name.toRawUTF8(), nameBytes(entry.name));
}

bool ZipArchiveWriter::beginStored(const juce::String& name, std::uint64_t size)
{
    if (storing)
        return false;
    Entry entry;
    entry.name = name;
    // Stored data is not compressed, so both sizes are equal and known before any audio arrives.
    // The CRC is not, and endStored() fills it in.
    entry.compressedSize = entry.uncompressedSize = size;
    entry.headerOffset = static_cast<std::uint64_t>(out.getPosition() - start);
    // The whole entry must end below 4 GiB, or the next header's offset
    // could not be written.
    if (!fits(entry.headerOffset + 30u + nameBytes(name) + size) || !writeLocalHeader(entry))
        return false;
    // Listed before its data, since writeStored() and endStored() work on the last entry.
    entries.push_back(entry);
    storing = true;
    storedWritten = 0;
    return true;
}

bool ZipArchiveWriter::writeStored(const void* data, std::size_t bytes)
{
    if (!storing)
        return false;
    auto& entry = entries.back();
    // A block that would pass the declared size is refused whole, before the CRC or the stream
    // changes.
    if (storedWritten + bytes > entry.uncompressedSize)
        return false;
    entry.crc = crcUpdate(entry.crc, data, bytes);
    storedWritten += bytes;
    return out.write(data, bytes);
}

bool ZipArchiveWriter::endStored()
{
    if (!storing)
        return false;
    storing = false;
    const auto& entry = entries.back();
    if (storedWritten != entry.uncompressedSize)
        return false;
    // Remember the end of the data, so that the next entry is appended there after the jump back
    // to the header.
    const auto end = out.getPosition();
    if (!out.setPosition(start + static_cast<std::int64_t>(entry.headerOffset) + kCrcOffset))
        return false;
    out.writeInt(static_cast<int>(entry.crc));
    return out.setPosition(end);
}

bool ZipArchiveWriter::addDeflated(const juce::String& name, const juce::MemoryBlock& data, int level)
{
    if (storing)
        return false;
    juce::MemoryOutputStream compressed;
    {
        // Zip entries hold raw deflate data, without a zlib or gzip wrapper.
        juce::GZIPCompressorOutputStream deflater(compressed, level, juce::GZIPCompressorOutputStream::windowBitsRaw);
        if (!deflater.write(data.getData(), data.getSize()))
            return false;
        // Finishes the deflate stream, so the compressed size read below covers all of it.
        deflater.flush();
    }
    Entry entry;
    entry.name = name;
    entry.deflated = true;
    entry.crc = crcUpdate(0, data.getData(), data.getSize());
    entry.uncompressedSize = data.getSize();
    entry.compressedSize = compressed.getDataSize();
    entry.headerOffset = static_cast<std::uint64_t>(out.getPosition() - start);
    if (!fits(entry.headerOffset + 30u + nameBytes(name) + entry.compressedSize) || !writeLocalHeader(entry)
        || !out.write(compressed.getData(), compressed.getDataSize()))
        return false;
    entries.push_back(entry);
    return true;
}

// Writes the central directory and the end record. The entry count has 16 bits there, hence the
// limit of 65535.
bool ZipArchiveWriter::finish()
{
    if (storing || entries.size() > 0xFFFF)
        return false;
    const auto directoryOffset = static_cast<std::uint64_t>(out.getPosition() - start);
    for (const auto& entry : entries) {
        out.writeInt(static_cast<int>(kCentralHeaderSignature));
        out.writeShort(20); // version made by
        // By now a stored entry's CRC is final, so the directory matches the patched local header.
        writeSizes(entry);
        out.writeShort(0); // comment length
        out.writeShort(0); // disk number
        out.writeShort(0); // internal attributes
        out.writeInt(0);   // external attributes
        out.writeInt(static_cast<int>(static_cast<std::uint32_t>(entry.headerOffset)));
        if (!out.write(entry.name.toRawUTF8(), nameBytes(entry.name)))
            return false;
    }
    const auto directorySize = static_cast<std::uint64_t>(out.getPosition() - start) - directoryOffset;
    if (!fits(directoryOffset) || !fits(directoryOffset + directorySize))
        return false;
    out.writeInt(static_cast<int>(kEndSignature));
    out.writeShort(0);
    out.writeShort(0);
    // The count appears twice, for this disk and for the whole archive, which are the same in a
    // single-disk archive.
    out.writeShort(static_cast<short>(entries.size()));
    out.writeShort(static_cast<short>(entries.size()));
    out.writeInt(static_cast<int>(static_cast<std::uint32_t>(directorySize)));
    out.writeInt(static_cast<int>(static_cast<std::uint32_t>(directoryOffset)));
    return out.writeShort(0); // comment length
}
