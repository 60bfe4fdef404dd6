// The host state chunk's bytes, its base-64 form in the settings file and its
// main JSON, without a processor: hand-built chunks of every version read as
// written, hostile bytes are refused before anything is allocated, and the
// JSON of older schema versions lands where version 5 keeps it.
#include "processor/state/StateBase64.h"
#include "processor/state/StateChunk.h"
#include "processor/state/StateJson.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace state_format_test {

using namespace yemt;

// ---- a small chunk builder for hand-made chunks ----

struct ChunkBytes {
    // The chunk so far. The builder methods only append here and return the builder, so the order
    // of a call chain is the byte order of the chunk.
    std::vector<std::uint8_t> bytes;

    // Copies the bytes as they are, without a length in front; the magic, the trailing junk and
    // hand-made audio go in this way.
    ChunkBytes& raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    ChunkBytes& u32(std::uint32_t v)
    {
        // Lowest byte first whatever the host's own order: 48000 is 0xBB80 and goes in as 80 BB 00
        // 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The cast keeps the bit pattern, so -1 goes in as FF FF FF FF; the negative length case below
    // relies on that.
    ChunkBytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    ChunkBytes& byte(std::uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    // Length first, then the characters without a terminator. An empty text is still four zero
    // bytes, so leaving the call out is not the same as passing "".
    ChunkBytes& text(const std::string& t) { return u32(static_cast<std::uint32_t>(t.size())).raw(t.data(), t.size()); }
    ChunkBytes& f32(float v)
    {
        std::uint32_t bits;
        // Copies the float's bits instead of converting its value, then lets u32 put them in the
        // chunk's byte order.
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    // The first 12 bytes: eight magic characters, whose terminating zero is left out, then the
    // version. After it come the texts (two, or three in version 4), the loop count and the
    // records, in that order.
    ChunkBytes& head(std::int32_t version) { return raw("YEMTSTV2", 8).i32(version); }
    // One record: F frames whose left sample i is i + 0.25 and right -(i + 0.5).
    ChunkBytes& record(int version, std::uint32_t frames, std::int32_t loopNumber, std::uint8_t flag,
                       std::int32_t ws = 0, std::int32_t we = 1, std::int32_t cs = 0, std::int32_t ce = 1)
    {
        // ws and we are read back as the loop's start and end frame, ce as the content's end. The
        // defaults span frame 0 to 1, so they suit even a loop of a single frame.
        u32(frames).i32(48000).i32(44100).i32(ws).i32(we).i32(cs).i32(ce);
        // Version 2 has no loop number, so its record header is 29 bytes (seven 4-byte fields and
        // the flag) against 33 from version 3 on.
        if (version >= 3)
            i32(loopNumber);
        // Written unchecked, so that a test can also store a flag that is neither 0 nor 1.
        byte(flag);
        // Left and right alternate, 8 bytes a frame. Quarters and halves are exact in a float, so
        // the tests can compare samples with EXPECT_EQ.
        for (std::uint32_t i = 0; i < frames; ++i)
            f32(static_cast<float>(i) + 0.25f).f32(-(static_cast<float>(i) + 0.5f));
        return *this;
    }
};

bool decode(const ChunkBytes& c, DecodedState& out, std::string* error = nullptr)
{
    return decodeStateChunk(c.bytes.data(), c.bytes.size(), out, error);
}

TEST(StateChunkFormat, HandBuiltChunksOfVersionsTwoThreeAndFourReadAsWritten)
{
    for (int version : {2, 3, 4}) {
        ChunkBytes c;
        c.head(version).text("{\"schemaVersion\":5}").text("{}");
        // Only version 4 carries this third text; for the older ones the next four bytes are
        // already the loop count.
        if (version == 4)
            c.text("{\"2\":3}");
        // Two records with different frame counts and flags: the second reads correctly only if
        // the first one's size, header and audio, was worked out right for this version.
        c.u32(2).record(version, 3, 7, 1, 1, 2, 0, 3).record(version, 1, 2, 0);
        c.raw("trailing bytes are ignored", 26);
        DecodedState out;
        ASSERT_TRUE(decode(c, out)) << version;
        EXPECT_EQ(out.version, version);
        EXPECT_EQ(out.mainJson, "{\"schemaVersion\":5}");
        EXPECT_EQ(out.gridPatternsJson, "{}");
        EXPECT_EQ(out.tileAssignmentsJson, version == 4 ? "{\"2\":3}" : "");
        ASSERT_EQ(out.loops.size(), 2u);
        const auto& h = out.loops[0].header;
        EXPECT_EQ(h.frameCount, 3u);
        EXPECT_EQ(h.sampleRateHz, 48000);
        EXPECT_EQ(h.sourceSampleRateHz, 44100);
        EXPECT_EQ(h.loopStartFrame, 1);
        EXPECT_EQ(h.loopEndFrame, 2);
        EXPECT_EQ(h.contentEndFrame, 3);
        // A version 2 record has no number to read, so the 7 passed to the builder is not in the
        // chunk and the field stays 0.
        EXPECT_EQ(h.loopNumber, version >= 3 ? 7 : 0);
        EXPECT_TRUE(h.playing);
        EXPECT_FALSE(out.loops[1].header.playing);
        // The arguments are frame, then channel. Frame 2 holds 2 + 0.25 on the left and -(2 + 0.5)
        // on the right.
        EXPECT_EQ(out.loops[0].sample(2, 0), 2.25f);
        EXPECT_EQ(out.loops[0].sample(2, 1), -2.5f);
        // widen fills one double per frame on each side, so both buffers need room for the
        // header's frameCount, here 3.
        std::vector<double> left(3), right(3);
        out.loops[0].widen(left.data(), right.data());
        EXPECT_EQ(left[1], 1.25);
        EXPECT_EQ(right[0], -0.5);
    }
}

TEST(StateChunkFormat, WriterLaysOutWhatTheReaderReads)
{
    StateChunkWriter writer("main", "", "{}");
    StateLoopHeader h;
    h.frameCount = 4;
    h.sampleRateHz = 48000;
    h.sourceSampleRateHz = 48000;
    h.loopEndFrame = 4;
    h.contentEndFrame = 4;
    h.loopNumber = 16;
    h.playing = true;
    // The writer gets only the header here. The samples follow once layOut has sized the block,
    // because audioOffset points into that layout.
    writer.addLoop(h);
    juce::MemoryBlock block;
    ASSERT_TRUE(writer.layOut(block, StateChunkFormat::kMaxChunkBytes, nullptr));
    EXPECT_EQ(block.getSize(), writer.totalBytes());
    // Magic, version, the three texts with their lengths, loop count, one 33-byte record header
    // and 4 frames of 8 bytes: 99 bytes, with the audio starting at 67.
    EXPECT_EQ(block.getSize(), 8u + 4 + (4 + 4) + (4 + 0) + (4 + 2) + 4 + 33 + 32);
    // 3.0 and -3.0 are beyond full scale and have to come back unclipped; 1e-3 has no exact float.
    const double left[4] = {0.5, -1.0, 1e-3, 3.0};
    const double right[4] = {-0.5, 1.0, 0.0, -3.0};
    StateChunkWriter::writeAudio(block, writer.audioOffset(0), left, right, 4);
    DecodedState out;
    ASSERT_TRUE(decodeStateChunk(block.getData(), block.getSize(), out));
    EXPECT_EQ(out.version, 4);
    EXPECT_EQ(out.mainJson, "main");
    ASSERT_EQ(out.loops.size(), 1u);
    EXPECT_EQ(out.loops[0].header.loopNumber, 16);
    for (int i = 0; i < 4; ++i) {
        // The chunk stores floats, so the expected value is narrowed the same way; comparing with
        // the double 1e-3 itself would fail.
        EXPECT_EQ(out.loops[0].sample(static_cast<std::size_t>(i), 0), static_cast<float>(left[i]));
        EXPECT_EQ(out.loops[0].sample(static_cast<std::size_t>(i), 1), static_cast<float>(right[i]));
    }
}

TEST(StateChunkFormat, WriterRefusesNegativeFieldsAndChunksOverTheLimit)
{
    StateLoopHeader h;
    h.frameCount = 1000;
    juce::MemoryBlock block;
    juce::String error;
    StateChunkWriter big("", "", "");
    big.addLoop(h);
    // 1000 frames need 8000 bytes of audio alone, well past the limit of 1000 given here.
    EXPECT_FALSE(big.layOut(block, 1000, &error));
    EXPECT_TRUE(error.contains("over the limit"));
    EXPECT_EQ(block.getSize(), 0u);
    // The same header as before but for the negative end, now laid out under the regular limit.
    h.loopEndFrame = -1;
    StateChunkWriter negative("", "", "");
    negative.addLoop(h);
    EXPECT_FALSE(negative.layOut(block, StateChunkFormat::kMaxChunkBytes, &error));
}

TEST(StateChunkFormat, EveryTruncationOfASmallChunkIsRefused)
{
    ChunkBytes c;
    c.head(4).text("{\"a\":1}").text("{}").text("{}").u32(2).record(4, 2, 1, 1).record(4, 1, 2, 0);
    DecodedState out;
    // The whole chunk has to decode first, otherwise the refusals below would prove nothing about
    // the cut.
    ASSERT_TRUE(decode(c, out));
    // The chunk is 129 bytes, so the cuts run from 0 to 128 and fall inside and between all its
    // fields.
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
        DecodedState cut;
        EXPECT_FALSE(decodeStateChunk(c.bytes.data(), n, cut)) << n;
        // Nothing half-read may show: at 128 bytes the texts and the first loop are complete, yet
        // the output still has to be empty.
        EXPECT_TRUE(cut.loops.empty());
        EXPECT_TRUE(cut.mainJson.empty());
    }
}

TEST(StateChunkFormat, HostileHeadersAreRefusedBeforeAnythingIsAllocated)
{
    struct Case {
        const char* name;
        ChunkBytes chunk;
    };
    std::vector<Case> cases;
    // Taken by value because the builder methods return a reference into a temporary; the copy is
    // made before that temporary goes.
    const auto add = [&cases](const char* name, ChunkBytes c) { cases.push_back({name, std::move(c)}); };
    // Complete in all other respects, so only the last magic character can be the reason for the
    // refusal.
    add("wrong magic", ChunkBytes{}.raw("YEMTSTV3", 8).i32(4).text("").text("").text("").u32(0));
    add("version 1", ChunkBytes{}.head(1).text("").text("").u32(0));
    add("version 5", ChunkBytes{}.head(5).text("").text("").text("").u32(0));
    add("negative text length", ChunkBytes{}.head(4).i32(-1));
    // Claims 2147483647 characters with three left; the length has to be compared with the
    // remaining bytes before a string of that size is made.
    add("text length past the end", ChunkBytes{}.head(4).i32(0x7FFFFFFF).raw("abc", 3));
    // The count claims 4294967295 loops, but the bytes hold one record of 41.
    add("four billion loops", ChunkBytes{}.head(4).text("").text("").text("").u32(0xFFFFFFFFu).record(4, 1, 1, 0));
    add("more loops than bytes", ChunkBytes{}.head(4).text("").text("").text("").u32(2).record(4, 1, 1, 0));
    // One loop record whose frame count is all that is wrong.
    const auto oneLoopWithFrames = [](std::uint32_t frames) {
        // Written out by hand because record() would append as many frames as it claims. The 8
        // bytes at the end are audio for exactly one frame, so a count of 1 would fit.
        return ChunkBytes{}
            .head(4)
            .text("")
            .text("")
            .text("")
            .u32(1)
            .u32(frames)
            .i32(48000)
            .i32(48000)
            .i32(0)
            .i32(1)
            .i32(0)
            .i32(1)
            .i32(1)
            .byte(0)
            .raw("12345678", 8);
    };
    // 4294967295 frames of 8 bytes are 34359738360 bytes, which no longer fits in 32 bits; the
    // size check has to be done in a wider type.
    add("largest frame count", oneLoopWithFrames(0xFFFFFFFFu));
    add("frame count 0", oneLoopWithFrames(0));
    // The first loop is good and the flag of the second is not, so a loop already read has to be
    // dropped as well.
    add("flag byte 2", ChunkBytes{}.head(4).text("").text("").text("").u32(2).record(4, 1, 1, 0).record(4, 1, 2, 2));
    add("empty", ChunkBytes{});
    for (const auto& c : cases) {
        DecodedState out;
        std::string error;
        EXPECT_FALSE(decode(c.chunk, out, &error)) << c.name;
        EXPECT_TRUE(out.loops.empty()) << c.name;
        // Capacity tells what size can't: a vector reserved from a hostile count and then cleared
        // would be empty but still hold the memory.
        EXPECT_TRUE(out.loops.capacity() < 16) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    DecodedState out;
    EXPECT_FALSE(decodeStateChunk(nullptr, 10, out));
}

// ---- base-64 in the settings file ----

TEST(StateBase64, WritesExactlyJuceFormAndReadsItBack)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Also written and read as a stream, a few megabytes at a time: the sizes
    // around those blocks too.
    constexpr std::size_t kBlock = 3u << 20;
    // The small sizes cover each remainder of a division by 3, the bytes that make four
    // characters. The large ones do the same around the block edges, where a group could be split
    // between two blocks.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
          std::size_t{64}, std::size_t{1000}, std::size_t{4099}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 2}) {
        juce::MemoryBlock block(size);
        for (std::size_t i = 0; i < size; ++i)
            static_cast<std::uint8_t*>(block.getData())[i] = static_cast<std::uint8_t>(random());
        const auto ours = encodeStateBase64(block.getData(), block.getSize());
        EXPECT_EQ(ours, block.toBase64Encoding().toStdString()) << size;
        // (JUCE's own comparison of two empty blocks passes null to memcmp.)
        const auto same = [&block](const juce::MemoryBlock& other) {
            return other.getSize() == block.getSize()
                   && (block.getSize() == 0 || std::memcmp(other.getData(), block.getData(), block.getSize()) == 0);
        };
        juce::MemoryBlock back;
        ASSERT_TRUE(decodeStateBase64(ours.data(), ours.size(), back)) << size;
        EXPECT_TRUE(same(back)) << size;
        juce::MemoryBlock viaJuce;
        ASSERT_TRUE(viaJuce.fromBase64Encoding(juce::String(ours)));
        EXPECT_TRUE(same(viaJuce)) << size;

        // The length covers the size prefix too: 4 bytes are 32 bits, so 6 characters, and with
        // "4." in front that makes 8.
        EXPECT_EQ(stateBase64Length(size), ours.size()) << size;
        juce::MemoryOutputStream streamed;
        ASSERT_TRUE(writeStateBase64(block.getData(), size, streamed)) << size;
        EXPECT_EQ(streamed.toString().toStdString(), ours) << size;
        // The text with other bytes before and after it, as in a file.
        const auto framed = "ab" + ours + "\"/>";
        // The false makes the stream read framed's own memory instead of a copy, so framed has to
        // outlive it.
        juce::MemoryInputStream in(framed.data(), framed.size(), false);
        // Skips "ab". The decoder has to start where the stream stands and stop after the given
        // length, before the quote.
        ASSERT_TRUE(in.setPosition(2));
        juce::MemoryBlock fromStream;
        ASSERT_TRUE(decodeStateBase64(in, ours.size(), fromStream)) << size;
        EXPECT_TRUE(same(fromStream)) << size;
    }
}

TEST(StateBase64, BrokenTextsAreRefused)
{
    // In order: nothing, no size, no dot, a size that is no number; then 3 bytes, which need
    // exactly 4 characters, with 2, with 5 and with one outside the alphabet; a negative size; one
    // too large for 64 bits; and the largest 64-bit value, where rounding up to characters would
    // overflow.
    const char* cases[] = {"",
                           ".",
                           "3",
                           "x.ABCD",
                           "3.AB",
                           "3.ABCDE",
                           "3.AB!D",
                           "-3.ABCD",
                           "99999999999999999999999.A",
                           "18446744073709551615.AAAA"};
    for (const char* text : cases) {
        juce::MemoryBlock out;
        EXPECT_FALSE(decodeStateBase64(text, std::strlen(text), out)) << text;
        EXPECT_EQ(out.getSize(), 0u) << text;
        juce::MemoryInputStream in(text, std::strlen(text), false);
        EXPECT_FALSE(decodeStateBase64(in, std::strlen(text), out)) << text;
        EXPECT_EQ(out.getSize(), 0u) << text;
    }
    // A stream that ends before the length it was given.
    const auto whole = encodeStateBase64("abcdefgh", 8);
    // The full text is "8." and 11 characters. The cuts leave the size without its dot, the bare
    // prefix, three characters of data, and all but the last character.
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{5}, whole.size() - 1}) {
        juce::MemoryInputStream in(whole.data(), cut, false);
        juce::MemoryBlock out;
        EXPECT_FALSE(decodeStateBase64(in, whole.size(), out)) << cut;
        EXPECT_EQ(out.getSize(), 0u) << cut;
    }
}

TEST(StateBase64, ChunksPast256MiBComeBackWholeThroughTheSettingsFile)
{
    // JUCE's decoder counts bit positions in an int and wraps at 256 MiB; this
    // one goes through a real properties file as the app's settings do.
    const std::size_t size = (257u << 20) + 5;
    // 269484037 bytes are 2155872296 bits, just past the 2147483647 an int can hold.
    juce::MemoryBlock block(size);
    auto* bytes = static_cast<std::uint8_t*>(block.getData());
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const juce::TemporaryFile temporary(".settings"); // gone even when an assertion ends the test
    const auto file = temporary.getFile();
    {
        // The inner scope frees this text and the settings object before the file is read back;
        // each holds hundreds of megabytes.
        auto text = encodeStateBase64(bytes, size);
        ASSERT_FALSE(text.empty());
        // rfind with position 0 looks only at the start, so this checks for the prefix
        // "269484037." without searching the whole text.
        EXPECT_EQ(text.rfind(std::to_string(size) + ".", 0), 0u);
        juce::PropertiesFile settings(file, juce::PropertiesFile::Options());
        settings.setValue("filterState", juce::String(text));
        ASSERT_TRUE(settings.save());
    }
    juce::MemoryBlock back;
    {
        // A new object has to load the file from disk; asking the first one would only return the
        // value it still held in memory.
        juce::PropertiesFile settings(file, juce::PropertiesFile::Options());
        ASSERT_TRUE(decodeStateBase64(settings.getValue("filterState"), back));
    }
    // Has to hold before memcmp, which would read past the end of a shorter block.
    ASSERT_EQ(back.getSize(), size);
    EXPECT_EQ(std::memcmp(back.getData(), bytes, size), 0);
}

// ---- main state JSON ----

StateJsonReadContext contextWithLoops(std::initializer_list<int> numbers)
{
    StateJsonReadContext context;
    // Each loop gets a slot of its own in list order. That order is also the position by which
    // entries without a usable number find their loop.
    std::uint32_t slot = 0;
    for (int n : numbers)
        context.loops.push_back({VoiceHandle{slot++, 1}, n});
    return context;
}

std::unique_ptr<PublishedControlState> read(const std::string& text, const StateJsonReadContext& context)
{
    return readStateJson(text, context);
}

TEST(StateJson, GlobalLfoSlotsOfOlderSchemasMoveToTheirPlace)
{
    struct Case {
        const char* schema;
        int index;
        int expectedSlot; // -1: dropped
    };
    // The cases show what is added to an index: 19 in schema 1 (30 to 49, though 27 stays), 4 in
    // schema 2, 2 in schema 3 and 1 in schema 4, while 5 and later keep it. Version 0 is treated
    // as 1, and 1e300 as a later version.
    const Case cases[] = {
        {"1", 30, 49},
        {"1", 27, 27},
        {"2", 43, 47},
        {"3", 45, 47},
        {"4", 46, 47},
        {"5", 47, 47},
        {"9", 50, 50},
        {"0", 30, 49},
        {"null", 50, -1}, // no version reads as 1: 50 + 19 is past the
                          // end
        {"1e300", 65, 65},
    };
    for (const auto& c : cases) {
        // "null" is only a marker in the table: the key is left out of the text altogether.
        const std::string schema =
            std::string(c.schema) == "null" ? "" : "\"schemaVersion\":" + std::string(c.schema) + ",";
        const auto text = "{" + schema + "\"global\":{\"lfos\":[{\"index\":" + std::to_string(c.index)
                          + ",\"enabled\":true,\"initialized\":true,\"min\":0.25,\"max\":0.5}]}}";
        const auto state = read(text, contextWithLoops({}));
        ASSERT_NE(state, nullptr) << text;
        // Checks all slots, so an entry left behind in its old place fails as well. With -1 no
        // slot matches and each one has to be disabled.
        for (int slot = 0; slot < ControlParamId::count; ++slot)
            EXPECT_EQ(state->globals.lfos[static_cast<std::size_t>(slot)].enabled, slot == c.expectedSlot)
                << text << " slot " << slot;
    }
}

TEST(StateJson, LoopEntriesFindTheirLoopAndReadEveryRule)
{
    auto context = contextWithLoops({1, 3, 5});
    // Entries 0 and 1 give no number, and entry 2 names loop 5. The values are out of range, of
    // the wrong type or not whole, to show what the reader makes of each.
    const std::string text = R"({"schemaVersion":5,"activeLoopNumber":3,"activeLoopIndex":0,
        "global":{"lengthQuantizeBpm":119.5,"enabled":1},
        "loops":[{"playbackRate":2,"bufferKeepFilterCutoffHz":30000},
                 null,
                 {"loopNumber":5,"pan":0.5,"bufferKeepFilterCutoffHz":5,"tapeStopMode":1e300,
                  "midiChannelMode":-7,"noteMode":2.9,"recordMode":"1","inputLivePercent":250,
                  "loopInputPercentByLoopNumber":[10,"x",300,-5,1,1,1,1,1,1,1,1,1,1,1,1,99,99,99,99],
                  "lfos":[{"index":47,"enabled":true},{"index":6,"enabled":1,"initialized":true,"period":1e999},
                          {"index":"2","enabled":true}]}]})";
    const auto state = read(text, context);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(state->activeLoopValid);
    // The number decides over the index: activeLoopIndex 0 would have been loop 1.
    EXPECT_TRUE(loopIdEquals(state->activeLoopId, context.loops[1].id));
    EXPECT_EQ(*state->globals.lengthQuantizeBpm, 120.0);
    // The text sets neither mode, yet this one comes back as 0 while lengthQuantizeMode stays
    // unset; absent globals are not all treated alike.
    EXPECT_EQ(*state->globals.rateScaleMode, 0);
    EXPECT_FALSE(state->globals.lengthQuantizeMode.has_value());
    EXPECT_EQ(*state->globals.inputDb, -6.0); // the applied value

    const auto* five = state->loopStates.find(context.loops[2].id);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->pan, 0.5);
    // 5 is lifted to 20, as 30000 is lowered to 20000 for loop 1 below, but a negative cutoff
    // gives 0 instead of 20.
    EXPECT_EQ(five->bufferKeepFilterCutoffHz, 20.0);
    // 1e300 has to be limited while it is still a double; converting it to an int first would be
    // undefined behaviour.
    EXPECT_EQ(five->tapeStopMode, 3);
    EXPECT_EQ(static_cast<int>(five->midiChannelMode), 0);
    EXPECT_EQ(static_cast<int>(five->noteMode), 1);
    EXPECT_EQ(static_cast<int>(five->recordMode), 0); // a text is no number
    EXPECT_EQ(five->inputLivePercent, 100.0);
    EXPECT_EQ(five->loopInputPercentByLoopNumber[0], 10.0);
    EXPECT_EQ(five->loopInputPercentByLoopNumber[1], 0.0);
    EXPECT_EQ(five->loopInputPercentByLoopNumber[2], 100.0);
    EXPECT_EQ(five->loopInputPercentByLoopNumber[3], 0.0);
    // The array has twenty values for sixteen places: index 15 keeps its 1, and the four 99s after
    // it are dropped.
    EXPECT_EQ(five->loopInputPercentByLoopNumber[15], 1.0);
    EXPECT_FALSE(five->lfos[6].enabled); // a number is not a boolean
    // Comes from the same entry as the rejected "enabled":1, so one bad field doesn't discard the
    // others.
    EXPECT_TRUE(five->lfos[6].initialized);
    EXPECT_EQ(five->lfos[6].period, 2.0); // an infinite period is no period
    // The index "2" is a text, so the entry must not reach slot 2.
    EXPECT_FALSE(five->lfos[2].enabled);
    EXPECT_TRUE(five->dirty);

    // The entry without a number applies to the loop at its own position; the
    // null entry leaves loop 3 without control state.
    ASSERT_NE(state->loopStates.find(context.loops[0].id), nullptr);
    EXPECT_EQ(state->loopStates.find(context.loops[0].id)->playbackRate, 2.0);
    EXPECT_EQ(state->loopStates.find(context.loops[0].id)->bufferKeepFilterCutoffHz, 20000.0);
    EXPECT_EQ(state->loopStates.find(context.loops[1].id), nullptr);
    // A number no loop has falls back to the position; a later entry for the
    // same loop wins.
    const auto second = read(R"({"loops":[{"loopNumber":9},{},{"bufferKeepFilterCutoffHz":-1},
                                          {"loopNumber":5,"pan":1}]})",
                             context);
    EXPECT_NE(second->loopStates.find(context.loops[0].id), nullptr);
    EXPECT_EQ(second->loopStates.find(context.loops[2].id)->bufferKeepFilterCutoffHz, 0.0);
    // This entry is fourth in a context of three loops, so it can only have been found by its
    // number.
    EXPECT_EQ(second->loopStates.find(context.loops[2].id)->pan, 1.0);
    EXPECT_FALSE(second->activeLoopValid);
}

TEST(StateJson, HostileTextsChangeNothing)
{
    const auto context = contextWithLoops({1});
    // The brackets balance, so only the depth is wrong; a parser recursing once per level could
    // run out of stack here.
    std::string deep = "{\"loops\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Besides the deep nesting: C3 starts a two-byte UTF-8 character that 28 can't finish, and an
    // array is no state object. The last text needs its explicit length of 9, since a reader
    // stopping at the zero byte would see a valid object.
    const std::string cases[] = {
        deep,      "{\"global\":{\"inputDb\":1}, \"x\":\"\xC3\x28\"}",
        "[1,2,3]", "not json",
        "",        std::string("{\"a\":1}\0{", 9),
    };
    for (const auto& text : cases) {
        juce::String error;
        // Only the first 40 characters go into the message, as the nested case is over 200000
        // long.
        EXPECT_EQ(readStateJson(text, context, &error), nullptr) << text.substr(0, 40);
        EXPECT_TRUE(error.isNotEmpty());
    }
}

TEST(StateJson, WhatTheWriterWritesReadsBackToTheSameText)
{
    PublishedControlState snapshot;
    const auto context = contextWithLoops({2, 4});
    auto& g = snapshot.globals;
    g.inputDb = -3.5;
    // Out of range on purpose: it is read back as 3 at the end of the test.
    g.rateScaleMode = 7;
    g.lengthQuantizeMode = 4;
    g.lengthQuantizeBpm = 133.0;
    g.reverbShimmerPercent = 12.5;
    g.recordChainEnabled = true;
    // In order: enabled, initialized, min, max, period and phase. The checks below look for 3.25
    // as this period and for 1.5 as the phase of loop a.
    g.lfos[ControlParamId::wetDb] = LfoState{true, true, -12.0, 0.0, 3.25, 0.125};
    LoopControlState a;
    a.pan = -0.25;
    // Has 16 decimal places, one more than the text keeps, hence the tolerance of 1e-15 below.
    a.playbackRate = -1.2599210498948732;
    a.tapeStopMode = 2;
    a.midiChannelMode = yemt::MidiChannelMode::channel16;
    a.loopInputPercentByLoopNumber[15] = 42.0;
    a.lfos[ControlParamId::volumeDb] = LfoState{true, false, -6.0, 6.0, 0.5, 1.5};
    snapshot.loopStates.assign(context.loops[0].id, a);
    LoopControlState b;
    b.noteMode = yemt::NoteMode::fromWindowStart;
    snapshot.loopStates.assign(context.loops[1].id, b);
    snapshot.activeLoopId = context.loops[1].id;
    snapshot.activeLoopValid = true;

    // Values come back within the 15 decimal places; unset globals come back
    // set to the applied values, so the second text is the fixed point.
    const auto text = writeStateJson(snapshot, context.loops);
    const auto back = read(text.toStdString(), context);
    ASSERT_NE(back, nullptr);
    const auto second = writeStateJson(*back, context.loops);
    // The first text may differ from the second, because reading limits values and fills in
    // globals; from the second on, another round must change nothing.
    EXPECT_EQ(writeStateJson(*read(second.toStdString(), context), context.loops), second);
    EXPECT_NEAR(back->loopStates.find(context.loops[0].id)->playbackRate, a.playbackRate, 1e-15);
    // The enum's value is one above the channel's number, so channel 16 is stored as 17.
    EXPECT_EQ(static_cast<int>(back->loopStates.find(context.loops[0].id)->midiChannelMode), 17);
    EXPECT_EQ(back->loopStates.find(context.loops[0].id)->loopInputPercentByLoopNumber[15], 42.0);
    EXPECT_EQ(back->loopStates.find(context.loops[0].id)->lfos[ControlParamId::volumeDb].phase, 1.5);
    EXPECT_TRUE(back->loopStates.find(context.loops[0].id)->lfos[ControlParamId::volumeDb].enabled);
    EXPECT_EQ(static_cast<int>(back->loopStates.find(context.loops[1].id)->noteMode), 1);
    EXPECT_EQ(*back->globals.lengthQuantizeMode, 4);
    EXPECT_TRUE(*back->globals.recordChainEnabled);
    EXPECT_EQ(back->globals.lfos[ControlParamId::wetDb].period, 3.25);
    EXPECT_EQ(*back->globals.rateScaleMode, 3);
    const auto parsed = juce::JSON::parse(text);
    // The active loop is written both ways: position 1 in the context, and number 4.
    EXPECT_EQ(static_cast<int>(parsed["activeLoopIndex"]), 1);
    EXPECT_EQ(static_cast<int>(parsed["activeLoopNumber"]), 4);
}

} // namespace state_format_test
