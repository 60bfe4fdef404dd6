#include "processor/state/StateChunk.h"

#include "processor/state/platform/LargePages.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace yemt {

namespace {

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

std::uint64_t StateChunkWriter::totalBytes() const
{
    std::uint64_t total = 8 + 4;
    for (const auto& text : texts)
        total += 4 + text.size();
    total += 4;
    for (const auto& header : headers)
        total +=
            StateChunkFormat::kRecordHeaderBytes + std::uint64_t(header.frameCount) * StateChunkFormat::kBytesPerFrame;
    return total;
}

bool StateChunkWriter::layOut(juce::MemoryBlock& block, std::uint64_t maxBytes, juce::String* error)
{
    const auto fail = [&block, error](const juce::String& reason) {
        block.reset();
        if (error != nullptr)
            *error = reason;
        return false;
    };
    block.reset();
    for (const auto& text : texts)
        if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return fail("text too long");
    for (const auto& h : headers)
        if (h.frameCount == 0 || h.sampleRateHz < 0 || h.sourceSampleRateHz < 0 || h.loopStartFrame < 0
            || h.loopEndFrame < 0 || h.contentStartFrame < 0 || h.contentEndFrame < 0 || h.loopNumber < 0)
            return fail("invalid loop record");
    if (headers.size() > std::numeric_limits<std::uint32_t>::max())
        return fail("too many loops");
    const std::uint64_t total = totalBytes();
    if (total > maxBytes || total > std::numeric_limits<std::size_t>::max())
        return fail("state of " + juce::String(static_cast<juce::int64>(total)) + " bytes is over the limit of "
                    + juce::String(static_cast<juce::int64>(maxBytes)) + " bytes");
    try {
        offsets.assign(headers.size(), 0);
        block.setSize(static_cast<std::size_t>(total), false);
        platform::preferLargePages(block.getData(), block.getSize());
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    auto* p = static_cast<std::uint8_t*>(block.getData());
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
    p += 4;
    std::size_t offset = static_cast<std::size_t>(p - static_cast<std::uint8_t*>(block.getData()));
    for (std::size_t i = 0; i < headers.size(); ++i) {
        offsets[i] = offset;
        writeHeader(block, offset, headers[i]);
        offset += StateChunkFormat::kRecordHeaderBytes
                  + std::size_t(headers[i].frameCount) * StateChunkFormat::kBytesPerFrame;
    }
    return true;
}

void StateChunkWriter::writeHeader(juce::MemoryBlock& block, std::size_t offset, const StateLoopHeader& h)
{
    auto* p = static_cast<std::uint8_t*>(block.getData()) + offset;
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
    auto* p = static_cast<std::uint8_t*>(block.getData()) + offset;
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
