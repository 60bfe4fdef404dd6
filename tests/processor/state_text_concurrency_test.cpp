// The settings file's state text written by encoders working ahead of the
// writer on threads of their own: the text is JUCE's base-64 form to the byte
// for every size around the blocks they share out, also in the settings file
// behind heads of any length, and a write that fails anywhere stops them. Run
// under ThreadSanitizer too.
#include "processor/files/DurableFile.h"
#include "processor/state/StateBase64.h"
#include "tests/support/FileBytes.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace state_text_concurrency_test {

using namespace yemt;

// A stream that takes `room` bytes and refuses every write after them, as a
// full disk does.
class FillingStream final : public juce::OutputStream {
public:
    explicit FillingStream(std::size_t room) : room(room) {}
    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return static_cast<juce::int64>(text.size()); }
    bool write(const void* data, std::size_t bytes) override
    {
        if (text.size() + bytes > room)
            return false;
        text.append(static_cast<const char*>(data), bytes);
        return true;
    }
    std::string text;

private:
    std::size_t room;
};

TEST(StateBase64, EncodersWorkingAheadOfTheWriterWriteTheSameText)
{
    // Sizes around the blocks the encoders share out, and more blocks than
    // they hold at once; JUCE's own encoder is the reference (right below
    // 256 MiB). Every length modulo the six bytes encoded at a time, too.
    // Under ThreadSanitizer every byte encoded costs about a hundred times as
    // much (this test took 40 s there): the threads are what that build
    // checks, so it encodes one size on each side of the blocks' edges and
    // six blocks, one more than the ring of three encoders holds (encoders
    // and two), with two and three encoders, against one encoder's text
    // (JUCE's to the byte in the other builds).
    constexpr std::size_t kBlock = kStateBase64StreamBytes;
#if defined(YEMT_SANITIZER_BUILD)
    std::vector<std::size_t> sizes = {kBlock + 1, 2 * kBlock - 1, 5 * kBlock + 5};
    const std::vector<int> encoderCounts = {2, 3};
#else
    std::vector<std::size_t> sizes = {kBlock - 1,     kBlock,     kBlock + 1,     kBlock + 2,
                                      2 * kBlock - 1, 2 * kBlock, 2 * kBlock + 4, 7 * kBlock + 5};
    const std::vector<int> encoderCounts = {1, 2, 3};
#endif
    for (std::size_t size = 0; size < 14; ++size)
        sizes.push_back(size);
    std::mt19937 random(11);
    for (const auto size : sizes) {
        juce::MemoryBlock block(size);
        for (std::size_t i = 0; i < size; ++i)
            static_cast<std::uint8_t*>(block.getData())[i] = static_cast<std::uint8_t>(random());
        // The texts are compared as bytes in streams sized for them up front:
        // a juce::String of each, and the copies of a growing stream, cost
        // more than the encoding under ThreadSanitizer.
        const auto textBytes = static_cast<std::size_t>(stateBase64Length(size));
#if defined(YEMT_SANITIZER_BUILD)
        juce::MemoryOutputStream serial(textBytes);
        ASSERT_TRUE(writeStateBase64(block.getData(), size, serial, 1));
        const std::string_view reference(static_cast<const char*>(serial.getData()), serial.getDataSize());
#else
        const auto juceText = block.toBase64Encoding().toStdString();
        const std::string_view reference(juceText);
#endif
        for (const int encoders : encoderCounts) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(encoders) + " encoders");
            juce::MemoryOutputStream streamed(textBytes);
            ASSERT_TRUE(writeStateBase64(block.getData(), size, streamed, encoders));
            EXPECT_TRUE(std::string_view(static_cast<const char*>(streamed.getData()), streamed.getDataSize())
                        == reference);
            // The same data made a piece at a time by a thread of its own.
            std::size_t made = 0;
            const auto next = [&](std::uint8_t* into, std::size_t bytes) {
                std::memcpy(into, static_cast<const std::uint8_t*>(block.getData()) + made, bytes);
                made += bytes;
                return true;
            };
            juce::MemoryOutputStream piecewise(textBytes);
            ASSERT_TRUE(writeStateBase64(size, next, piecewise, encoders));
            EXPECT_EQ(made, size);
            EXPECT_TRUE(std::string_view(static_cast<const char*>(piecewise.getData()), piecewise.getDataSize())
                        == reference);
        }
    }
}

TEST(StateBase64, AWriteThatFailsStopsTheEncoders)
{
    // Anywhere: in the count, in the first block, at a block's edge, late.
    constexpr std::size_t kBlock = kStateBase64StreamBytes;
    const std::size_t size = 6 * kBlock + 7;
    juce::MemoryBlock block(size, true);
    const auto count = std::to_string(size).size() + 1; // the digits and the dot
    const auto blockText = kBlock / 3 * 4;
    for (const std::size_t room : {std::size_t{0}, std::size_t{3}, count, count + 100, count + blockText - 1,
                                   count + blockText, count + 5 * blockText + 1}) {
        for (const int encoders : {1, 2}) {
            SCOPED_TRACE(std::to_string(room) + " bytes of room, " + std::to_string(encoders) + " encoders");
            FillingStream disk(room);
            EXPECT_FALSE(writeStateBase64(block.getData(), size, disk, encoders));
            EXPECT_LE(disk.text.size(), room);
        }
    }
}

TEST(StateBase64, DataThatCannotBeMadeStopsTheWrite)
{
    // The maker fails in the first block, at a block's edge, in the last.
    constexpr std::size_t kBlock = kStateBase64StreamBytes;
    const std::size_t size = 5 * kBlock + 11;
    for (const std::size_t failingBlock : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
        for (const int encoders : {0, 2}) {
            SCOPED_TRACE("block " + std::to_string(failingBlock) + ", " + std::to_string(encoders) + " encoders");
            std::size_t asked = 0;
            const auto next = [&](std::uint8_t* into, std::size_t bytes) {
                std::memset(into, 7, bytes);
                return asked++ != failingBlock;
            };
            FillingStream disk(std::size_t{1} << 30);
            EXPECT_FALSE(writeStateBase64(size, next, disk, encoders));
            // Nothing of the failed block or after it reaches the file.
            EXPECT_LE(disk.text.size(), std::to_string(size).size() + 1 + failingBlock * (kBlock / 3 * 4));
        }
    }
}

// Into the settings file: each block's text is made where the file's writer
// can take it from, its whole aligned pages going to the file without a copy.
// Behind file heads of lengths around those pages the file holds the head and
// the text, to the byte, and nothing else is left in the folder.
TEST(StateBase64, TheTextGoesIntoTheFileAsItIsMadeAfterAnyHead)
{
    constexpr std::size_t kBlock = kStateBase64StreamBytes;
    const std::size_t size = 2 * kBlock + 4;
    juce::MemoryBlock block(size);
    std::mt19937 random(13);
    for (std::size_t i = 0; i < size; ++i)
        static_cast<std::uint8_t*>(block.getData())[i] = static_cast<std::uint8_t>(random());
    juce::MemoryOutputStream serial(static_cast<std::size_t>(stateBase64Length(size)));
    ASSERT_TRUE(writeStateBase64(block.getData(), size, serial, 1));
    const std::string reference(static_cast<const char*>(serial.getData()), serial.getDataSize());

    const auto folder = juce::File::createTempFile("yemt-state-text");
    ASSERT_TRUE(folder.createDirectory());
    const auto target = folder.getChildFile("YEMT.settings");
    for (const std::size_t headBytes :
         {std::size_t{0}, std::size_t{1}, std::size_t{4083}, std::size_t{4084}, std::size_t{4096}, std::size_t{9000}}) {
        SCOPED_TRACE(std::to_string(headBytes) + " bytes before the text");
        const std::string head(headBytes, '<');
        std::size_t made = 0;
        const auto next = [&](std::uint8_t* into, std::size_t bytes) {
            std::memcpy(into, static_cast<const std::uint8_t*>(block.getData()) + made, bytes);
            made += bytes;
            return true;
        };
        DurableFileWriter writer(target);
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.stream().write(head.data(), head.size()));
        ASSERT_TRUE(writeStateBase64(size, next, writer.stream(), 2));
        ASSERT_TRUE(writer.stream().write(">", 1));
        ASSERT_TRUE(writer.commit()) << writer.getError();
        EXPECT_TRUE(test::fileBytes(target) == head + reference + ">");
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1);
    }
    folder.deleteRecursively();
}

} // namespace state_text_concurrency_test
