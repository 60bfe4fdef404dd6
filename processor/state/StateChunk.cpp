/*
 * Turns three texts and a list of loop headers into the bytes of a state chunk, in two ways.
 * layOut sizes one block, writes all but the audio and notes where each record starts; the caller
 * then fills the audio in place with writeAudio. stream prepares a Stream whose next hands out the
 * same bytes in order, asking the loop source for one loop at a time. Both run check first and
 * share writeHead and writeHeader. A Stream keeps a pointer to its writer, so the writer must stay
 * alive, unmoved and without new loops while it is used.
 */
#include "processor/state/StateChunk.h"

#include "processor/state/platform/LargePages.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace yemt {

namespace {

// Shifts instead of copying the integer, so the bytes are little-endian on any host: 0x12345678 is
// stored as 78 56 34 12.
void writeU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

} // namespace

StateChunkWriter::StateChunkWriter(std::string mainJson, std::string gridPatternsJson, std::string tileAssignmentsJson)
    : texts{std::move(mainJson), std::move(gridPatternsJson), std::move(tileAssignmentsJson)}
{}

void StateChunkWriter::addLoop(const StateLoopHeader& header)
{
    headers.push_back(header);
}

// Has to agree with what writeHead and writeHeader write, because layOut sizes the block from it.
// Three empty texts and one loop of 1 frame give 12 + 3 x 4 + 4 + 33 + 8 = 69 bytes.
std::uint64_t StateChunkWriter::totalBytes() const
{
    std::uint64_t total = 8 + 4;
    for (const auto& text : texts)
        total += 4 + text.size();
    total += 4;
    // The frame count is widened before it is multiplied: 4294967295 frames take over 34 GB, more
    // than 32 bits can count.
    for (const auto& header : headers)
        total +=
            StateChunkFormat::kRecordHeaderBytes + std::uint64_t(header.frameCount) * StateChunkFormat::kBytesPerFrame;
    return total;
}

bool StateChunkWriter::check(std::uint64_t maxBytes, juce::String* error) const
{
    const auto fail = [error](const juce::String& reason) {
        if (error != nullptr)
            *error = reason;
        return false;
    };
    // The decoder reads a text's byte count as a signed 32-bit number and refuses a negative one,
    // so a longer text could not be read back.
    for (const auto& text : texts)
        if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return fail("text too long");
    // A record of 0 frames is refused here because the decoder rejects the whole chunk for it.
    for (const auto& h : headers)
        if (h.frameCount == 0 || h.sampleRateHz < 0 || h.sourceSampleRateHz < 0 || h.loopStartFrame < 0
            || h.loopEndFrame < 0 || h.contentStartFrame < 0 || h.contentEndFrame < 0 || h.loopNumber < 0)
            return fail("invalid loop record");
    if (headers.size() > std::numeric_limits<std::uint32_t>::max())
        return fail("too many loops");
    const std::uint64_t total = totalBytes();
    // The second test matters where size_t has 32 bits: layOut narrows this total to size_t for
    // the allocation.
    if (total > maxBytes || total > std::numeric_limits<std::size_t>::max())
        return fail("state of " + juce::String(static_cast<juce::int64>(total)) + " bytes is over the limit of "
                    + juce::String(static_cast<juce::int64>(maxBytes)) + " bytes");
    return true;
}

// Also the offset of the first loop record: layOut starts counting there, and Stream treats these
// bytes as its part 0.
std::size_t StateChunkWriter::headBytes() const
{
    std::size_t bytes = 8 + 4 + 4;
    for (const auto& text : texts)
        bytes += 4 + text.size();
    return bytes;
}

// `p` needs room for headBytes() bytes. The texts get no terminator; their counts alone separate
// them.
void StateChunkWriter::writeHead(std::uint8_t* p) const
{
    std::memcpy(p, StateChunkFormat::kMagic, 8);
    p += 8;
    writeU32(p, static_cast<std::uint32_t>(StateChunkFormat::kVersion));
    p += 4;
    for (const auto& text : texts) {
        writeU32(p, static_cast<std::uint32_t>(text.size()));
        p += 4;
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    }
    writeU32(p, static_cast<std::uint32_t>(headers.size()));
}

bool StateChunkWriter::layOut(juce::MemoryBlock& block, std::uint64_t maxBytes, juce::String* error)
{
    // Emptied before anything can fail, so a false return never leaves an earlier chunk in the
    // block.
    block.reset();
    if (!check(maxBytes, error))
        return false;
    try {
        offsets.assign(headers.size(), 0);
        // Not zeroed: the audio bytes mean nothing until writeAudio has filled every loop.
        block.setSize(static_cast<std::size_t>(totalBytes()), false);
        platform::preferLargePages(block.getData(), block.getSize());
    } catch (const std::bad_alloc&) {
        block.reset();
        if (error != nullptr)
            *error = "out of memory";
        return false;
    }
    writeHead(static_cast<std::uint8_t*>(block.getData()));
    // With three empty texts the head is 28 bytes, so loop 0 has its header at 28 and its audio at
    // 61; if it has 1 frame, loop 1 starts at 69.
    std::size_t offset = headBytes();
    for (std::size_t i = 0; i < headers.size(); ++i) {
        offsets[i] = offset;
        writeHeader(block, offset, headers[i]);
        offset += StateChunkFormat::kRecordHeaderBytes
                  + std::size_t(headers[i].frameCount) * StateChunkFormat::kBytesPerFrame;
    }
    return true;
}

bool StateChunkWriter::stream(Stream& out, LoopSource loop, std::uint64_t maxBytes, juce::String* error) const
{
    out = Stream();
    if (!check(maxBytes, error))
        return false;
    try {
        out.head.resize(headBytes());
    } catch (const std::bad_alloc&) {
        if (error != nullptr)
            *error = "out of memory";
        return false;
    }
    writeHead(out.head.data());
    // Set only once the head is complete. After a failed call the plan stays null, and next then
    // refuses to deliver any bytes.
    out.plan = this;
    out.loop = std::move(loop);
    return true;
}

// Each pass copies what it can of the current part and moves on when that part is used up, so a
// piece may begin or end anywhere, even inside a header or a sample.
bool StateChunkWriter::Stream::next(std::uint8_t* into, std::size_t bytes)
{
    constexpr auto kHeader = StateChunkFormat::kRecordHeaderBytes;
    constexpr auto kFrame = StateChunkFormat::kBytesPerFrame;
    while (bytes > 0 && !failed) {
        if (plan == nullptr || part > plan->headers.size())
            return false; // past the end
        if (part == 0) {
            const auto n = std::min<std::uint64_t>(bytes, head.size() - position);
            std::memcpy(into, head.data() + position, static_cast<std::size_t>(n));
            into += n;
            bytes -= static_cast<std::size_t>(n);
            position += n;
        } else {
            const auto index = part - 1;
            const auto frames = std::uint64_t(plan->headers[index].frameCount);
            // Position 0 means this loop has not been asked for yet. At least one header byte is
            // copied right after, so the source is called once per loop.
            if (position == 0) {
                StateLoopHeader made = plan->headers[index];
                // The sizes were settled from the planned frame count, and the head is already
                // out, so a source that reports another count fails the stream for good.
                if (!loop || !loop(index, made, left, right) || made.frameCount != frames) {
                    failed = true;
                    return false;
                }
                writeHeader(header, made);
            }
            if (position < kHeader) {
                const auto n = std::min<std::uint64_t>(bytes, kHeader - position);
                std::memcpy(into, header + position, static_cast<std::size_t>(n));
                into += n;
                bytes -= static_cast<std::size_t>(n);
                position += n;
            }
            // Wraps while the header is still incomplete, which is why the test below also checks
            // position against kHeader.
            const auto audio = position - kHeader;
            const auto end = frames * kFrame;
            if (bytes > 0 && position >= kHeader && audio < end) {
                auto frame = audio / kFrame;
                // If the last piece ended 3 bytes into a frame, the frame is converted again and
                // its other 5 bytes are copied.
                if (const auto within = audio % kFrame; within != 0 || bytes < kFrame) {
                    // A frame split between two pieces.
                    std::uint8_t one[kFrame];
                    writeAudio(one, left + frame, right + frame, 1);
                    const auto n = std::min<std::uint64_t>(bytes, kFrame - within);
                    std::memcpy(into, one + within, static_cast<std::size_t>(n));
                    into += n;
                    bytes -= static_cast<std::size_t>(n);
                    position += n;
                } else {
                    // With 100 bytes wanted and 20 frames left this converts 12 frames (96 bytes);
                    // the last 4 bytes take the split branch on the next pass.
                    const auto whole = std::min<std::uint64_t>(bytes / kFrame, frames - frame);
                    writeAudio(into, left + frame, right + frame, static_cast<std::size_t>(whole));
                    into += whole * kFrame;
                    bytes -= static_cast<std::size_t>(whole * kFrame);
                    position += whole * kFrame;
                }
            }
        }
        const auto partBytes = part == 0 ? std::uint64_t(head.size())
                                         : kHeader + std::uint64_t(plan->headers[part - 1].frameCount) * kFrame;
        // The next loop is not requested until more bytes are wanted, so the current channels are
        // finished with by then.
        if (position == partBytes) {
            ++part;
            position = 0;
        }
    }
    return !failed;
}

void StateChunkWriter::writeHeader(juce::MemoryBlock& block, std::size_t offset, const StateLoopHeader& h)
{
    writeHeader(static_cast<std::uint8_t*>(block.getData()) + offset, h);
}

// The order has to match the reads in decodeStateChunk. The frame count takes bytes 0 to 3, the
// seven fields bytes 4 to 31 and the play flag byte 32, 33 in all.
void StateChunkWriter::writeHeader(std::uint8_t* p, const StateLoopHeader& h)
{
    const std::int32_t fields[7] = {h.sampleRateHz,      h.sourceSampleRateHz, h.loopStartFrame, h.loopEndFrame,
                                    h.contentStartFrame, h.contentEndFrame,    h.loopNumber};
    writeU32(p, h.frameCount);
    for (int i = 0; i < 7; ++i)
        writeU32(p + 4 + 4 * i, static_cast<std::uint32_t>(fields[i]));
    p[32] = h.playing ? 1 : 0;
}

void StateChunkWriter::writeAudio(juce::MemoryBlock& block, std::size_t offset, const double* left, const double* right,
                                  std::size_t frames)
{
    writeAudio(static_cast<std::uint8_t*>(block.getData()) + offset, left, right, frames);
}

// Works in passes so the scratch stays at 16 KiB of stack whatever the loop's length: 5000 frames
// go as 2048, 2048 and 904.
void StateChunkWriter::writeAudio(std::uint8_t* p, const double* left, const double* right, std::size_t frames)
{
    // Interleaved in an aligned scratch first, then copied out: the chunk's
    // audio starts at any byte offset.
    constexpr std::size_t kFramesPerPass = 2048;
    float scratch[2 * kFramesPerPass];
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kFramesPerPass, frames - done);
        for (std::size_t i = 0; i < n; ++i) {
            scratch[2 * i] = static_cast<float>(left[done + i]);
            scratch[2 * i + 1] = static_cast<float>(right[done + i]);
        }
        // The chunk's floats are little-endian, so a big-endian host has to write each one byte by
        // byte.
        if constexpr (juce::ByteOrder::isBigEndian()) {
            for (std::size_t i = 0; i < 2 * n; ++i) {
                std::uint32_t bits;
                std::memcpy(&bits, &scratch[i], 4);
                writeU32(p + 4 * i, bits);
            }
        } else {
            std::memcpy(p, scratch, n * StateChunkFormat::kBytesPerFrame);
        }
        p += n * StateChunkFormat::kBytesPerFrame;
        done += n;
    }
}

} // namespace yemt
