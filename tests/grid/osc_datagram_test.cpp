// The client's OSC datagram reader: well-formed messages and bundles come
// through whole; every declared size that reaches past the datagram (the
// blob whose size overflowed JUCE's own reader among them) drops it whole.
#include "grid/serialosc/OscDatagramReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace osc_datagram_test {

// Builds OSC datagrams byte by byte, valid or deliberately broken. Nothing is checked, and each
// call returns the object so that calls can be chained in wire order.
struct Bytes {
    std::vector<char> data;

    // Big-endian, as OSC requires, whatever the host's order: 14000 is 0x36b0 and becomes 00 00 36
    // b0.
    Bytes& word(std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            data.push_back(static_cast<char>((value >> shift) & 0xff));
        return *this;
    }
    // The terminator is always added, then zeros up to a multiple of four: ",iii" takes 8 bytes,
    // "#bundle" exactly 8. Padding counts from the start of the data, so the string must begin on
    // a four-byte boundary.
    Bytes& text(const std::string& value)
    {
        data.insert(data.end(), value.begin(), value.end());
        data.push_back('\0');
        while (data.size() % 4 != 0)
            data.push_back('\0');
        return *this;
    }
    // No terminator, padding or size, for blob contents and for malformed input.
    Bytes& raw(const std::string& value)
    {
        data.insert(data.end(), value.begin(), value.end());
        return *this;
    }
    // A bundle element is its byte count followed by its content; a key message counts 20 + 8 + 12
    // = 40.
    Bytes& element(const Bytes& inner)
    {
        word(static_cast<std::uint32_t>(inner.data.size()));
        data.insert(data.end(), inner.data.begin(), inner.data.end());
        return *this;
    }
};

Bytes key(int x, int y, int state)
{
    Bytes b;
    b.text("/monome/grid/key")
        .text(",iii")
        .word(static_cast<std::uint32_t>(x))
        .word(static_cast<std::uint32_t>(y))
        .word(static_cast<std::uint32_t>(state));
    return b;
}

// A bare 16-byte header whose time tag, 0 then 1, is OSC's "immediately". Elements are appended by
// the caller.
Bytes bundle()
{
    Bytes b;
    b.text("#bundle").word(0).word(1);
    return b;
}

TEST(OscDatagramReader, MessagesAndNestedBundlesAreReadInOrder)
{
    Bytes message;
    message.text("/serialosc/device")
        .text(",ssibf")
        .text("m1000123")
        .text("monome 128")
        .word(14000)
        .word(3)
        .raw("abc")
        .raw(std::string(1, '\0'));
    // The float comes after a 3-byte blob and its padding byte, so it reads as 1.0 only if that
    // padding was skipped.
    message.word(0x3f800000u); // 1.0f

    Bytes inner = bundle();
    inner.element(key(2, 3, 1));
    Bytes outer = bundle();
    // The nested bundle sits between two messages, so its key (2, 3) must come out second.
    outer.element(key(1, 1, 1)).element(inner).element(key(1, 1, 0));

    std::vector<juce::OSCMessage> out;
    ASSERT_TRUE(readOscDatagram(message.data.data(), message.data.size(), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].getAddressPattern().toString(), "/serialosc/device");
    ASSERT_EQ(out[0].size(), 5);
    EXPECT_EQ(out[0][0].getString(), "m1000123");
    EXPECT_EQ(out[0][1].getString(), "monome 128");
    EXPECT_EQ(out[0][2].getInt32(), 14000);
    EXPECT_EQ(out[0][3].getBlob().getSize(), 3u);
    EXPECT_FLOAT_EQ(out[0][4].getFloat32(), 1.0f);

    out.clear();
    ASSERT_TRUE(readOscDatagram(outer.data.data(), outer.data.size(), out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1][0].getInt32(), 2);
    EXPECT_EQ(out[2][2].getInt32(), 0);
}

TEST(OscDatagramReader, DatagramsThatDoNotFitAreDroppedWhole)
{
    // Four content bytes follow whatever size is declared. Rounding 0x7ffffffd up to a multiple of
    // four gives 0x80000000, past the signed 32-bit range, so a limit check made after such
    // rounding could be fooled.
    const auto blobOf = [](std::uint32_t declared) {
        Bytes b;
        b.text("/monome/grid/key").text(",ib").word(1).word(declared).raw("abcd");
        return b;
    };
    // Sixteen characters, already a multiple of four, so only the missing terminator is wrong.
    Bytes unterminatedAddress;
    unterminatedAddress.raw("/monome/grid/key");
    Bytes noTypeTags;
    noTypeTags.text("/monome/grid/key").word(1);
    Bytes shortArguments;
    shortArguments.text("/monome/grid/key").text(",iii").word(1).word(2);
    // Tag h is a 64-bit integer in OSC and its 8 bytes are all there; the type alone causes the
    // refusal.
    Bytes unknownType;
    unknownType.text("/monome/grid/key").text(",h").word(0).word(1);
    Bytes badAddress;
    badAddress.text("/monome grid/key").text(",i").word(1);
    Bytes hugeElement = bundle();
    hugeElement.word(0x7ffffff0u).data.resize(hugeElement.data.size() + 16);
    Bytes tinyElement = bundle();
    tinyElement.word(2).word(0);
    // The first element is valid by itself, so its message must not stay in the output when the
    // second fails.
    Bytes goodThenBad = bundle();
    goodThenBad.element(key(1, 1, 1)).element(blobOf(0x7ffffffdu));
    Bytes deep = key(0, 0, 1);
    // Twelve levels around a valid key message: only the depth can be refused, while the two
    // levels in the test above are accepted.
    for (int i = 0; i < 12; ++i) {
        Bytes wrapper = bundle();
        wrapper.element(deep);
        deep = wrapper;
    }
    Bytes notOsc;
    notOsc.raw("hello world!");

    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"blob size near 2^31", blobOf(0x7ffffffdu)},
        {"blob size 2^31 - 1", blobOf(0x7fffffffu)},
        {"negative blob size", blobOf(0xffffffffu)},
        {"blob one byte past the end", blobOf(5)},
        {"address without its terminator", unterminatedAddress},
        {"no type tags", noTypeTags},
        {"arguments cut short", shortArguments},
        {"unknown argument type", unknownType},
        {"address JUCE refuses", badAddress},
        {"bundle element past the end", hugeElement},
        {"bundle element under 4 bytes", tinyElement},
        {"a good message before a bad one", goodThenBad},
        {"bundles nested too deep", deep},
        {"not OSC", notOsc},
    };
    for (const auto& c : cases) {
        std::vector<juce::OSCMessage> out;
        // An entry from before the call shows that a failure restores the list to its earlier
        // length rather than emptying it.
        out.push_back(juce::OSCMessage("/kept"));
        EXPECT_FALSE(readOscDatagram(c.bytes.data.data(), c.bytes.data.size(), out)) << c.name;
        EXPECT_EQ(out.size(), 1u) << c.name << ": nothing is added, nothing earlier removed";
    }
    // Together with the declared size of 5 refused above, this pins the limit to the exact byte.
    Bytes exact = blobOf(4);
    std::vector<juce::OSCMessage> out;
    EXPECT_TRUE(readOscDatagram(exact.data.data(), exact.data.size(), out))
        << "a blob that ends at the datagram's end fits";
}

} // namespace osc_datagram_test
