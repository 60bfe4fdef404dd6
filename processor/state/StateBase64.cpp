#include "processor/state/StateBase64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace yemt {

namespace {

constexpr char kAlphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

constexpr std::array<std::int8_t, 256> makeDecodingTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kDecodingTable = makeDecodingTable();

constexpr std::uint64_t charactersFor(std::uint64_t bytes)
{
    return (bytes * 8 + 5) / 6;
}

} // namespace

std::string encodeStateBase64(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string text;
    try {
        const auto count = std::to_string(static_cast<std::uint64_t>(size));
        text.resize(count.size() + 1 + static_cast<std::size_t>(charactersFor(size)));
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
    char* out = text.data();
    const auto count = std::to_string(static_cast<std::uint64_t>(size));
    out = std::copy(count.begin(), count.end(), out);
    *out++ = '.';
    std::size_t i = 0;
    // Three bytes are four characters, the first byte in the lowest bits.
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = bytes[i] | (std::uint32_t(bytes[i + 1]) << 8) | (std::uint32_t(bytes[i + 2]) << 16);
        out[0] = kAlphabet[v & 63];
        out[1] = kAlphabet[(v >> 6) & 63];
        out[2] = kAlphabet[(v >> 12) & 63];
        out[3] = kAlphabet[(v >> 18) & 63];
        out += 4;
    }
    const std::size_t rest = size - i;
    if (rest > 0) {
        std::uint32_t v = bytes[i];
        if (rest == 2)
            v |= std::uint32_t(bytes[i + 1]) << 8;
        const std::size_t chars = static_cast<std::size_t>(charactersFor(rest));
        for (std::size_t k = 0; k < chars; ++k)
            *out++ = kAlphabet[(v >> (6 * k)) & 63];
    }
    return text;
}

bool decodeStateBase64(const char* text, std::size_t length, juce::MemoryBlock& out)
{
    out.reset();
    std::size_t dot = 0;
    std::uint64_t size = 0;
    for (; dot < length && text[dot] != '.'; ++dot) {
        const char c = text[dot];
        if (c < '0' || c > '9' || dot >= 20)
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (size > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        size = size * 10 + digit;
    }
    if (dot == 0 || dot == length)
        return false;
    // The character count is checked before the block is allocated, so a huge
    // count on a short text allocates nothing.
    const std::size_t chars = length - dot - 1;
    if (size > std::numeric_limits<std::uint64_t>::max() / 8 || charactersFor(size) != chars)
        return false;
    if (size > std::numeric_limits<std::size_t>::max())
        return false;
    try {
        out.setSize(static_cast<std::size_t>(size), false);
    } catch (const std::bad_alloc&) {
        out.reset();
        return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(out.getData());
    const auto* src = reinterpret_cast<const std::uint8_t*>(text + dot + 1);
    std::size_t i = 0;
    std::size_t c = 0;
    for (; i + 3 <= size; i += 3, c += 4) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = kDecodingTable[src[c + static_cast<std::size_t>(k)]];
            if (d < 0) {
                out.reset();
                return false;
            }
            v |= std::uint32_t(d) << (6 * k);
        }
        bytes[i] = static_cast<std::uint8_t>(v);
        bytes[i + 1] = static_cast<std::uint8_t>(v >> 8);
        bytes[i + 2] = static_cast<std::uint8_t>(v >> 16);
    }
    if (i < size) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; c + k < chars; ++k) {
            const int d = kDecodingTable[src[c + k]];
            if (d < 0) {
                out.reset();
                return false;
            }
            v |= std::uint32_t(d) << (6 * k);
        }
        for (std::size_t k = 0; i + k < size; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return true;
}

bool decodeStateBase64(const juce::String& text, juce::MemoryBlock& out)
{
    const auto utf8 = text.toRawUTF8();
    return decodeStateBase64(utf8, std::strlen(utf8), out);
}

} // namespace yemt
