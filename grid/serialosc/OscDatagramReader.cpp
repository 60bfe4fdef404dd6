/*
 * Decodes one OSC datagram into JUCE messages. readOscDatagram hands the whole buffer to
 * readElement, which looks at the first byte and passes the range to readMessage or readBundle; a
 * bundle calls readElement again for each element it holds. Each level works through a Cursor
 * limited to its own range, so an element cannot read into its neighbour. Failure at any level
 * travels up as false, and the entry point then removes whatever was already appended.
 */
#include "grid/serialosc/OscDatagramReader.h"

#include <cstdint>
#include <cstring>

namespace {

// Bounds the recursion between readBundle and readElement. The outermost bundle has depth 0, so
// eight nested bundles are accepted and a ninth fails the datagram.
constexpr int maxBundleDepth = 8;

std::size_t padded(std::size_t length)
{
    // Rounds up to a multiple of four: 5 becomes 8, while 0 and 8 stay as they are.
    return (length + 3) & ~static_cast<std::size_t>(3);
}

// A cursor over [pos, end) of one element; every read checks the bytes left
// first, in size_t, so no declared size can wrap.
class Cursor {
public:
    Cursor(const char* dataToRead, std::size_t begin, std::size_t endOfElement)
        : data(dataToRead), pos(begin), end(endOfElement)
    {}

    // Cannot wrap as long as pos never passes end, which is why each method that advances pos
    // compares with this value first.
    std::size_t left() const { return end - pos; }
    std::size_t position() const { return pos; }
    char peek() const { return left() > 0 ? data[pos] : '\0'; }

    bool skip(std::size_t bytes)
    {
        if (bytes > left())
            return false;
        pos += bytes;
        return true;
    }

    bool readUint32(std::uint32_t& value)
    {
        if (left() < 4)
            return false;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data + pos);
        // OSC numbers are big-endian. Building the value byte by byte works on any host and at any
        // alignment: 00 00 01 02 gives 258.
        value = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
                | std::uint32_t(bytes[3]);
        pos += 4;
        return true;
    }

    // A NUL-terminated string padded to four bytes, all inside the element.
    bool readString(const char*& text, std::size_t& length)
    {
        // The search stops at the end of the element, so a string without a terminator fails
        // instead of running on into other bytes.
        const void* terminator = std::memchr(data + pos, 0, left());
        if (terminator == nullptr)
            return false;
        length = static_cast<std::size_t>(static_cast<const char*>(terminator) - (data + pos));
        text = data + pos;
        // The terminator counts towards the padding: "abc" takes 4 bytes and "abcd" takes 8. The
        // text is not copied, so the pointer is good only while the datagram buffer is.
        return skip(padded(length + 1));
    }

    bool readBlob(juce::MemoryBlock& blob)
    {
        std::uint32_t declared = 0;
        if (!readUint32(declared))
            return false;
        // The size is signed on the wire: a negative one, or one beyond the
        // bytes left, is the datagram's fault and drops it.
        if (declared > 0x7fffffffu || padded(declared) > left())
            return false;
        // Reached only after the length check, so the copy is never larger than the datagram. A
        // 5-byte blob copies 5 bytes but moves the cursor by 8.
        blob.replaceAll(data + pos, declared);
        pos += padded(declared);
        return true;
    }

private:
    const char* data;
    std::size_t pos;
    std::size_t end;
};

// Expects an address, a type tag string and then the arguments in tag order. The message joins out
// only after every argument has been read, so a fault halfway adds nothing.
bool readMessage(Cursor cursor, std::vector<juce::OSCMessage>& out)
{
    const char* address = nullptr;
    std::size_t addressLength = 0;
    if (!cursor.readString(address, addressLength) || addressLength == 0 || address[0] != '/')
        return false;
    const char* tags = nullptr;
    std::size_t tagCount = 0;
    if (!cursor.readString(tags, tagCount) || tagCount == 0 || tags[0] != ',')
        return false;

    try {
        juce::OSCMessage message{
            juce::OSCAddressPattern(juce::String::fromUTF8(address, static_cast<int>(addressLength)))};
        // Starts at 1 because tag 0 is the comma; ",if" therefore reads one integer and one float.
        for (std::size_t i = 1; i < tagCount; ++i) {
            std::uint32_t word = 0;
            switch (tags[i]) {
            case 'i':
                if (!cursor.readUint32(word))
                    return false;
                message.addInt32(static_cast<juce::int32>(word));
                break;
            case 'f': {
                if (!cursor.readUint32(word))
                    return false;
                float value = 0.0f;
                // The word holds the bit pattern of the float, so the bits are copied; a cast
                // would convert the number instead.
                std::memcpy(&value, &word, sizeof value);
                message.addFloat32(value);
                break;
            }
            case 's': {
                const char* text = nullptr;
                std::size_t length = 0;
                if (!cursor.readString(text, length))
                    return false;
                message.addString(juce::String::fromUTF8(text, static_cast<int>(length)));
                break;
            }
            case 'b': {
                juce::MemoryBlock blob;
                if (!cursor.readBlob(blob))
                    return false;
                message.addBlob(std::move(blob));
                break;
            }
            case 'r':
                if (!cursor.readUint32(word))
                    return false;
                message.addColour(juce::OSCColour::fromInt32(word));
                break;
            // The length of an unknown argument is not known, so those after it could not be
            // located.
            default: return false; // a type this client never receives
            }
        }
        out.push_back(std::move(message));
        return true;
    } catch (const juce::OSCFormatError&) {
        return false; // an address JUCE refuses
    }
}

// Declared ahead because bundles and elements call each other.
bool readElement(const char* data, std::size_t begin, std::size_t end, int depth, std::vector<juce::OSCMessage>& out);

bool readBundle(const char* data, std::size_t begin, std::size_t end, int depth, std::vector<juce::OSCMessage>& out)
{
    if (depth >= maxBundleDepth)
        return false;
    Cursor cursor(data, begin, end);
    const char* tag = nullptr;
    std::size_t tagLength = 0;
    if (!cursor.readString(tag, tagLength) || tagLength != 7 || std::memcmp(tag, "#bundle", 7) != 0)
        return false;
    if (!cursor.skip(8)) // time tag: the client acts on arrival
        return false;
    // Each element is a 4-byte size followed by that many bytes. A bundle without elements is
    // valid and adds no messages.
    while (cursor.left() > 0) {
        std::uint32_t elementSize = 0;
        if (!cursor.readUint32(elementSize))
            return false;
        // The size is compared with what remains after the size field itself, so the sum below
        // stays within this bundle.
        if (elementSize < 4 || elementSize > cursor.left())
            return false;
        const auto elementBegin = cursor.position();
        if (!readElement(data, elementBegin, elementBegin + elementSize, depth + 1, out))
            return false;
        cursor.skip(elementSize);
    }
    return true;
}

bool readElement(const char* data, std::size_t begin, std::size_t end, int depth, std::vector<juce::OSCMessage>& out)
{
    if (begin >= end)
        return false;
    if (data[begin] == '/')
        return readMessage(Cursor(data, begin, end), out);
    if (data[begin] == '#')
        return readBundle(data, begin, end, depth, out);
    return false;
}

} // namespace

bool readOscDatagram(const char* data, std::size_t size, std::vector<juce::OSCMessage>& out)
{
    if (data == nullptr || size < 4)
        return false;
    const auto before = out.size();
    if (readElement(data, 0, size, 0, out))
        return true;
    // Elements before the faulty one may already have added messages. Cutting back to the earlier
    // length removes just those and keeps what the caller had in out.
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    return false;
}
