#include "processor/state/StateBase64.h"

#include "processor/files/platform/NewFile.h"
#include "processor/state/platform/LargePages.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

// Two characters for each 12 bits, the lower six bits first: a text of 655
// MB is made in a fraction of the time one lookup per character takes.
struct CharacterPairs {
    char pair[4096][2];
};

constexpr CharacterPairs makeCharacterPairs()
{
    CharacterPairs table{};
    for (int v = 0; v < 4096; ++v) {
        table.pair[v][0] = kAlphabet[v & 63];
        table.pair[v][1] = kAlphabet[v >> 6];
    }
    return table;
}

constexpr CharacterPairs kPairs = makeCharacterPairs();

// Encodes n bytes as charactersFor(n) characters: three bytes are four
// characters, the first byte in the lowest bits; six bytes at a time.
char* encodeRun(const std::uint8_t* bytes, std::size_t size, char* out)
{
    std::size_t i = 0;
    for (; i + 6 <= size; i += 6) {
        const std::uint64_t v = std::uint64_t(bytes[i]) | (std::uint64_t(bytes[i + 1]) << 8)
                                | (std::uint64_t(bytes[i + 2]) << 16) | (std::uint64_t(bytes[i + 3]) << 24)
                                | (std::uint64_t(bytes[i + 4]) << 32) | (std::uint64_t(bytes[i + 5]) << 40);
        std::memcpy(out, kPairs.pair[v & 0xfff], 2);
        std::memcpy(out + 2, kPairs.pair[(v >> 12) & 0xfff], 2);
        std::memcpy(out + 4, kPairs.pair[(v >> 24) & 0xfff], 2);
        std::memcpy(out + 6, kPairs.pair[(v >> 36) & 0xfff], 2);
        out += 8;
    }
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = bytes[i] | (std::uint32_t(bytes[i + 1]) << 8) | (std::uint32_t(bytes[i + 2]) << 16);
        std::memcpy(out, kPairs.pair[v & 0xfff], 2);
        std::memcpy(out + 2, kPairs.pair[v >> 12], 2);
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
    return out;
}

// Decodes charactersFor(size) characters into size bytes; false at the first
// character outside the alphabet.
bool decodeRun(const std::uint8_t* src, std::uint8_t* bytes, std::size_t size)
{
    const std::size_t chars = static_cast<std::size_t>(charactersFor(size));
    std::size_t i = 0;
    std::size_t c = 0;
    for (; i + 3 <= size; i += 3, c += 4) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = kDecodingTable[src[c + static_cast<std::size_t>(k)]];
            if (d < 0)
                return false;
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
            if (d < 0)
                return false;
            v |= std::uint32_t(d) << (6 * k);
        }
        for (std::size_t k = 0; i + k < size; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return true;
}

// The byte count before the dot, and the characters it takes up with the
// dot; not ok when the text does not start with a plain count and a dot.
struct CountPrefix {
    bool ok = false;
    std::uint64_t size = 0;
    std::size_t length = 0;
};

CountPrefix readCount(const char* text, std::size_t length)
{
    CountPrefix prefix;
    std::size_t dot = 0;
    for (; dot < length && text[dot] != '.'; ++dot) {
        const char c = text[dot];
        if (c < '0' || c > '9' || dot >= 20)
            return {};
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (prefix.size > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return {};
        prefix.size = prefix.size * 10 + digit;
    }
    if (dot == 0 || dot == length)
        return {};
    prefix.ok = true;
    prefix.length = dot + 1;
    return prefix;
}

// Sizes `out` for a count whose text has `chars` characters after the dot;
// false when they disagree (checked before anything is allocated, so a huge
// count on a short text allocates nothing) or the memory is not there.
bool sizeForCount(std::uint64_t size, std::uint64_t chars, juce::MemoryBlock& out)
{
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
    return true;
}

// Bytes per block when the text is written or read a block at a time: a
// multiple of three, so that every block but the last is whole groups.
constexpr std::size_t kStreamBytes = kStateBase64StreamBytes;
static_assert(kStreamBytes % 3 == 0);

// Encoder threads fill a ring of blocks ahead of the writer, which writes
// them in the order of the data. A block is encoded only once the writer
// is done with the one its slot held before; the writer waits for each
// block in turn. A failed write stops the encoders. Data that is made a
// piece at a time (`source`) is made by a thread of its own into the slots,
// in order, ahead of the encoders; when it can't be made, everything stops.
class ParallelEncoding {
public:
    using Source = std::function<bool(std::uint8_t*, std::size_t)>;

    // `textPosition`: where the text starts in its file. Each block's text
    // lies in memory as far from an aligned address as it will lie in the
    // file from an aligned block (whole blocks are a multiple of the
    // alignment long), so that the file's writer can take it from there.
    ParallelEncoding(const std::uint8_t* bytes, std::size_t size, int encoders, std::uint64_t textPosition,
                     const Source* source = nullptr)
        : bytes(bytes), size(size), blocks((size + kStreamBytes - 1) / kStreamBytes),
          slots(static_cast<std::size_t>(encoders) + (source != nullptr ? 4 : 2)), source(source)
    {
        const auto blockText = static_cast<std::size_t>(charactersFor(kStreamBytes));
        const auto offset = static_cast<std::size_t>(textPosition % kAlignment);
        for (auto& slot : slots) {
            slot.storage.reset(new char[blockText + 2 * kAlignment]);
            const auto base = reinterpret_cast<std::uintptr_t>(slot.storage.get());
            slot.text = slot.storage.get() + (kAlignment - base % kAlignment) % kAlignment + offset;
            platform::preferLargePages(slot.text, blockText);
            if (source != nullptr) {
                slot.piece.reset(new std::uint8_t[kStreamBytes]);
                platform::preferLargePages(slot.piece.get(), kStreamBytes);
            }
        }
        // Fewer threads than asked for are enough: the writer encodes
        // itself when none could be started. Made data needs its maker.
        try {
            if (source != nullptr) {
                threads.emplace_back([this] { make(); });
                makerStarted = true;
            }
            for (int i = 0; i < encoders; ++i) {
                threads.emplace_back([this] { encode(); });
                ++encoderThreads;
            }
        } catch (const std::system_error&) {
        }
    }

    ~ParallelEncoding()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stopped = true;
        }
        changed.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    bool writeTo(juce::OutputStream& out)
    {
        if (source != nullptr && !makerStarted)
            return false;
        for (std::size_t block = 0; block < blocks; ++block) {
            auto& slot = slots[block % slots.size()];
            if (encoderThreads == 0) {
                if (source != nullptr) {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] { return failed || slot.filled == block; });
                    if (failed)
                        return false;
                }
                slot.length = encodeBlock(block, slot);
            } else {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return failed || slot.block == block; });
                if (failed)
                    return false;
            }
            if (!out.write(slot.text, slot.length))
                return false;
            {
                const std::lock_guard<std::mutex> hold(lock);
                written = block + 1;
            }
            changed.notify_all();
        }
        return true;
    }

private:
    static constexpr std::size_t kAlignment = platform::NewFile::kDirectAlignment;
    static_assert(charactersFor(kStreamBytes) % kAlignment == 0);

    struct Slot {
        std::unique_ptr<char[]> storage;
        char* text = nullptr;                  // within storage
        std::unique_ptr<std::uint8_t[]> piece; // the made data's block
        std::size_t length = 0;
        std::size_t block = std::numeric_limits<std::size_t>::max();  // the block it holds, once encoded
        std::size_t filled = std::numeric_limits<std::size_t>::max(); // the block made into it
    };

    std::size_t blockBytes(std::size_t block) const { return std::min(kStreamBytes, size - block * kStreamBytes); }

    std::size_t encodeBlock(std::size_t block, Slot& slot) const
    {
        const auto* from = source != nullptr ? slot.piece.get() : bytes + block * kStreamBytes;
        return static_cast<std::size_t>(encodeRun(from, blockBytes(block), slot.text) - slot.text);
    }

    void make()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (std::size_t block = 0; block < blocks; ++block) {
            auto& slot = slots[block % slots.size()];
            changed.wait(hold, [&] { return stopped || block < written + slots.size(); });
            if (stopped)
                return;
            hold.unlock();
            const bool made = (*source)(slot.piece.get(), blockBytes(block));
            hold.lock();
            if (made)
                slot.filled = block;
            else
                failed = true;
            changed.notify_all();
            if (!made)
                return;
        }
    }

    void encode()
    {
        std::unique_lock<std::mutex> hold(lock);
        while (!stopped && !failed && claimed < blocks) {
            const auto block = claimed++;
            auto& slot = slots[block % slots.size()];
            // Its slot is free once the writer has written the block before,
            // and made data is there once its maker has made it.
            changed.wait(hold, [&] {
                return stopped || failed
                       || (block < written + slots.size() && (source == nullptr || slot.filled == block));
            });
            if (stopped || failed)
                return;
            hold.unlock();
            const auto length = encodeBlock(block, slot);
            hold.lock();
            slot.length = length;
            slot.block = block;
            changed.notify_all();
        }
    }

    const std::uint8_t* const bytes;
    const std::size_t size;
    const std::size_t blocks;
    std::vector<Slot> slots;
    const Source* const source;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t claimed = 0;
    std::size_t written = 0;
    bool stopped = false;
    bool failed = false;
    bool makerStarted = false;
    int encoderThreads = 0;
    std::vector<std::thread> threads;
};

} // namespace

std::string encodeStateBase64(const void* data, std::size_t size)
{
    std::string text;
    const auto count = std::to_string(static_cast<std::uint64_t>(size));
    try {
        text.resize(count.size() + 1 + static_cast<std::size_t>(charactersFor(size)));
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
    char* out = std::copy(count.begin(), count.end(), text.data());
    *out++ = '.';
    encodeRun(static_cast<const std::uint8_t*>(data), size, out);
    return text;
}

std::uint64_t stateBase64Length(std::size_t size)
{
    return std::to_string(static_cast<std::uint64_t>(size)).size() + 1 + charactersFor(size);
}

bool writeStateBase64(const void* data, std::size_t size, juce::OutputStream& out, int encoders)
{
    const auto count = std::to_string(static_cast<std::uint64_t>(size)) + ".";
    if (!out.write(count.data(), count.size()))
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (encoders > 1 && size > kStreamBytes) {
        try {
            ParallelEncoding encoding(bytes, size, encoders, static_cast<std::uint64_t>(out.getPosition()));
            return encoding.writeTo(out);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    std::string block;
    try {
        block.resize(static_cast<std::size_t>(charactersFor(std::min(size, kStreamBytes))));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t done = 0; done < size;) {
        const auto n = std::min(kStreamBytes, size - done);
        const char* end = encodeRun(bytes + done, n, block.data());
        if (!out.write(block.data(), static_cast<std::size_t>(end - block.data())))
            return false;
        done += n;
    }
    return true;
}

bool writeStateBase64(std::uint64_t size, const std::function<bool(std::uint8_t*, std::size_t)>& next,
                      juce::OutputStream& out, int encoders)
{
    if (size > std::numeric_limits<std::size_t>::max())
        return false;
    const auto count = std::to_string(size) + ".";
    if (!out.write(count.data(), count.size()))
        return false;
    if (size == 0)
        return true;
    try {
        ParallelEncoding encoding(nullptr, static_cast<std::size_t>(size), std::max(encoders, 0),
                                  static_cast<std::uint64_t>(out.getPosition()), &next);
        return encoding.writeTo(out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool decodeStateBase64(const char* text, std::size_t length, juce::MemoryBlock& out)
{
    out.reset();
    const auto prefix = readCount(text, length);
    if (!prefix.ok || !sizeForCount(prefix.size, length - prefix.length, out))
        return false;
    if (!decodeRun(reinterpret_cast<const std::uint8_t*>(text + prefix.length),
                   static_cast<std::uint8_t*>(out.getData()), out.getSize())) {
        out.reset();
        return false;
    }
    return true;
}

bool decodeStateBase64(juce::InputStream& in, std::uint64_t length, juce::MemoryBlock& out)
{
    out.reset();
    // The count's digits and the dot come first.
    char head[24];
    const auto headWanted = static_cast<int>(std::min<std::uint64_t>(length, sizeof(head)));
    const auto start = in.getPosition();
    if (in.read(head, headWanted) != headWanted)
        return false;
    const auto prefix = readCount(head, static_cast<std::size_t>(headWanted));
    if (!prefix.ok || !sizeForCount(prefix.size, length - prefix.length, out)
        || !in.setPosition(start + static_cast<juce::int64>(prefix.length))) {
        out.reset();
        return false;
    }
    const auto fail = [&out] {
        out.reset();
        return false;
    };
    std::string block;
    try {
        block.resize(static_cast<std::size_t>(charactersFor(std::min<std::size_t>(out.getSize(), kStreamBytes))));
    } catch (const std::bad_alloc&) {
        return fail();
    }
    auto* bytes = static_cast<std::uint8_t*>(out.getData());
    for (std::size_t done = 0; done < out.getSize();) {
        const auto n = std::min(kStreamBytes, out.getSize() - done);
        const auto chars = static_cast<int>(charactersFor(n));
        if (in.read(block.data(), chars) != chars
            || !decodeRun(reinterpret_cast<const std::uint8_t*>(block.data()), bytes + done, n))
            return fail();
        done += n;
    }
    return true;
}

bool decodeStateBase64(const juce::String& text, juce::MemoryBlock& out)
{
    const auto utf8 = text.toRawUTF8();
    return decodeStateBase64(utf8, std::strlen(utf8), out);
}

} // namespace yemt
