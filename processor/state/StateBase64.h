#pragma once
// The base-64 form in which JUCE's stand-alone wrapper keeps the host state
// chunk in its settings file ("filterState"): the byte count in decimal, a dot,
// then six bits per character from the alphabet ".A-Za-z0-9+", least
// significant bits first.
//
// JUCE's own MemoryBlock::toBase64Encoding writes the count as a 32-bit value
// and fromBase64Encoding counts bit positions in an int, so chunks over 256 MiB
// come back corrupted and counts over 4 GiB are truncated. These two work in
// 64-bit throughout and write and read exactly JUCE's form. Any thread.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace yemt {

// Empty string when the text could not be allocated.
std::string encodeStateBase64(const void* data, std::size_t size);
// The length of that text.
std::uint64_t stateBase64Length(std::size_t size);
// The same text written to `out` a few megabytes at a time, never all of it in
// memory; false when a write fails. With `encoders` above 1, that many
// threads of its own encode the blocks ahead while this one writes them, in
// order: the text is the same. `data` must stay as it is until it returns.
bool writeStateBase64(const void* data, std::size_t size, juce::OutputStream& out, int encoders = 1);
// The same text for data of `size` bytes that is made a piece at a time, in
// order, on a thread of its own ahead of the encoders: `next` fills the next
// `bytes` of it (a block, kStateBase64StreamBytes but for the last) and
// returns false when it can't, which fails the write. Never all of the data
// in memory either.
bool writeStateBase64(std::uint64_t size, const std::function<bool(std::uint8_t* into, std::size_t bytes)>& next,
                      juce::OutputStream& out, int encoders);
// The bytes per block of the streamed text (a multiple of three): blocks end
// at these offsets of the data.
constexpr std::size_t kStateBase64StreamBytes = 3u << 20;

// Strict: the count must be a plain decimal number, every character after the
// dot must belong to the alphabet and there must be exactly as many as the
// count needs. False (and an empty block) otherwise, also when the block cannot
// be allocated.
bool decodeStateBase64(const char* text, std::size_t length, juce::MemoryBlock& out);
bool decodeStateBase64(const juce::String& text, juce::MemoryBlock& out);
// The same for the `length` bytes of text that `in` holds from its position
// on, read a few megabytes at a time; also false when fewer can be read.
bool decodeStateBase64(juce::InputStream& in, std::uint64_t length, juce::MemoryBlock& out);

} // namespace yemt
