// Hostile session archives loaded the way the I hold loads them: audio the
// dropped-file import refuses (12-bit PCM, too many channels, impossible rates,
// data shorter than its header, a header claiming gigabytes), entries that
// share one compressed stream, loops that together need more memory than the
// session may take, and a load under a capped address space. Each is refused
// with the reason in the status line, before the old session is touched, and
// the refusals that depend on size come before any audio is inflated.
#include "editor/YEMTEditor.h"
#include "editor/sessions/SessionArchive.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace session_archive_hostile_test {

using namespace yemt::test;

std::uint32_t crc32(const void* data, std::size_t size)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// One zip entry: its bytes, stored or deflated, or a second name for the
// compressed data of an earlier entry (no writer does that).
struct ZipItem {
    juce::String name;
    juce::MemoryBlock data;
    bool deflate = false;
    int sameDataAs = -1;
};

void writeZip(const juce::File& file, const std::vector<ZipItem>& items)
{
    struct Written {
        std::uint32_t crc = 0, compressed = 0, size = 0, offset = 0;
        bool deflate = false;
    };
    std::vector<Written> written(items.size());
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    const auto header = [&out](const juce::String& name, const Written& w) {
        out.writeShort(20);
        out.writeShort(0);
        out.writeShort(w.deflate ? 8 : 0);
        out.writeShort(0);
        out.writeShort(0x21); // 1980-01-01
        out.writeInt(static_cast<int>(w.crc));
        out.writeInt(static_cast<int>(w.compressed));
        out.writeInt(static_cast<int>(w.size));
        out.writeShort(static_cast<short>(name.getNumBytesAsUTF8()));
        out.writeShort(0);
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (item.sameDataAs >= 0) {
            written[i] = written[static_cast<std::size_t>(item.sameDataAs)];
            continue;
        }
        juce::MemoryBlock packed;
        if (item.deflate) {
            juce::MemoryOutputStream sink(packed, false);
            juce::GZIPCompressorOutputStream deflater(sink, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
            deflater.write(item.data.getData(), item.data.getSize());
            deflater.flush();
        }
        const auto& body = item.deflate ? packed : item.data;
        auto& w = written[i];
        w.crc = crc32(item.data.getData(), item.data.getSize());
        w.compressed = static_cast<std::uint32_t>(body.getSize());
        w.size = static_cast<std::uint32_t>(item.data.getSize());
        w.offset = static_cast<std::uint32_t>(out.getPosition());
        w.deflate = item.deflate;
        out.writeInt(0x04034b50);
        header(item.name, w);
        out.write(item.name.toRawUTF8(), item.name.getNumBytesAsUTF8());
        out.write(body.getData(), body.getSize());
    }
    const auto directory = static_cast<std::uint32_t>(out.getPosition());
    for (std::size_t i = 0; i < items.size(); ++i) {
        out.writeInt(0x02014b50);
        out.writeShort(20);
        header(items[i].name, written[i]);
        out.writeShort(0); // comment
        out.writeShort(0); // disk
        out.writeShort(0); // internal attributes
        out.writeInt(0);   // external attributes
        out.writeInt(static_cast<int>(written[i].offset));
        out.write(items[i].name.toRawUTF8(), items[i].name.getNumBytesAsUTF8());
    }
    const auto end = static_cast<std::uint32_t>(out.getPosition());
    out.writeInt(0x06054b50);
    out.writeShort(0);
    out.writeShort(0);
    out.writeShort(static_cast<short>(items.size()));
    out.writeShort(static_cast<short>(items.size()));
    out.writeInt(static_cast<int>(end - directory));
    out.writeInt(static_cast<int>(directory));
    out.writeShort(0);
}

struct WavShape {
    int format = 1; // 1 PCM, 3 float
    int channels = 2;
    int bits = 16;
    int rate = 48000;
    std::uint32_t frames = 4800;
    std::int64_t declaredDataBytes = -1; // -1: what the frames need
    std::int64_t presentDataBytes = -1;
};

// Silence in the given shape (every byte zero, whatever the depth).
juce::MemoryBlock wav(const WavShape& s)
{
    const std::int64_t need = static_cast<std::int64_t>(s.frames) * s.channels * s.bits / 8;
    const auto declared = s.declaredDataBytes >= 0 ? s.declaredDataBytes : need;
    const auto present = s.presentDataBytes >= 0 ? s.presentDataBytes : need;
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.write("RIFF", 4);
    out.writeInt(static_cast<int>(static_cast<std::uint32_t>(declared + 36)));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(static_cast<short>(s.format));
    out.writeShort(static_cast<short>(s.channels));
    out.writeInt(s.rate);
    out.writeInt(s.rate * s.channels * s.bits / 8);
    out.writeShort(static_cast<short>(s.channels * s.bits / 8));
    out.writeShort(static_cast<short>(s.bits));
    out.write("data", 4);
    out.writeInt(static_cast<int>(static_cast<std::uint32_t>(declared)));
    out.writeRepeatedByte(0, static_cast<std::size_t>(present));
    out.flush();
    return block;
}

juce::MemoryBlock json(const juce::var& value)
{
    const auto text = juce::JSON::toString(value, true);
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    for (const auto& [key, value] : properties)
        o->setProperty(key, value);
    return holder;
}

// A session of `loops` loops of `frames` frames each; loop i's audio is the
// entry `wavNames[i]`, which the caller adds (the same name may serve several).
std::vector<ZipItem> session(int loops, std::uint32_t frames, const std::vector<juce::String>& wavNames)
{
    std::vector<ZipItem> items;
    juce::Array<juce::var> list;
    for (int i = 0; i < loops; ++i) {
        const auto stem = "loops/" + juce::String(i).paddedLeft('0', 3);
        const auto engine = object({{"loopEndFrame", static_cast<juce::int64>(frames)},
                                    {"loopStartFrame", 0},
                                    {"recordedEndFrame", static_cast<juce::int64>(frames)},
                                    {"recordedStartFrame", 0},
                                    {"sampleRateHz", 48000}});
        items.push_back({stem + ".json", json(object({{"engine", engine}, {"ui", object({})}})), true});
        list.add(object({{"index", i},
                         {"loopNumber", i + 1},
                         {"wavPath", wavNames[static_cast<std::size_t>(i)]},
                         {"jsonPath", stem + ".json"}}));
    }
    items.push_back({"session_global.json", json(object({})), true});
    items.push_back({"manifest.json", json(object({{"schemaVersion", 2}, {"loops", list}})), true});
    return items;
}

std::vector<juce::String> ownWavNames(int loops)
{
    std::vector<juce::String> names;
    for (int i = 0; i < loops; ++i)
        names.push_back("loops/" + juce::String(i).paddedLeft('0', 3) + ".wav");
    return names;
}

// A one-loop archive whose audio is the given WAV bytes.
std::vector<ZipItem> oneLoop(const WavShape& shape)
{
    auto items = session(1, shape.frames == 0 ? 1 : shape.frames, ownWavNames(1));
    items.push_back({"loops/000.wav", wav(shape), false});
    return items;
}

// Every loop's number and audio, to compare a session with itself later.
struct SessionAudio {
    std::vector<int> numbers;
    std::vector<yemt::LoopSamples> left, right;

    explicit SessionAudio(const YEMTProcessor& processor)
    {
        for (const auto id : processor.getVoiceHandles()) {
            numbers.push_back(processor.getLoopNumber(id).value_or(0));
            left.push_back(*processor.getLoopBuffer(id, 0));
            right.push_back(*processor.getLoopBuffer(id, 1));
        }
    }
    bool operator==(const SessionAudio& other) const
    {
        return numbers == other.numbers && left == other.left && right == other.right;
    }
};

class HostileSessionArchives : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.createDirectory();
        // The session a musician would lose: loop 3, one second of noise.
        processor->removeAllLoops();
        processor->suspendProcessing(true);
        const std::uint32_t frames = 48000;
        const auto id = processor->createLoop(frames, nullptr, std::nullopt, std::nullopt, 3);
        ASSERT_TRUE(id.has_value());
        std::vector<double> l(frames), r(frames);
        juce::Random random(7);
        for (std::uint32_t i = 0; i < frames; ++i) {
            l[i] = random.nextFloat() - 0.5f;
            r[i] = random.nextFloat() - 0.5f;
        }
        yemt::LoopSnapshotImport import;
        import.left = l.data();
        import.right = r.data();
        import.frames = frames;
        import.contentEndFrame = import.loopEndFrame = frames;
        import.sampleRateHz = 48000;
        ASSERT_EQ(processor->getEngine().importLoopSnapshot(*id, import), yemt::EngineStatus::ok);
        processor->drainAndPublishControlState();
        processor->suspendProcessing(false);
        before = std::make_unique<SessionAudio>(*processor);
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File archive(const juce::String& name, const std::vector<ZipItem>& items)
    {
        const auto file = folder.getChildFile(name + ".zip");
        writeZip(file, items);
        return file;
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared();
    YEMTEditor editor{*processor};
    const juce::File folder = juce::File::createTempFile("yemt-hostile-sessions");
    std::unique_ptr<SessionAudio> before;
};

TEST_F(HostileSessionArchives, AreRefusedWithTheReasonAndTheSessionStays)
{
    // 16 loops of 1M frames: 8 MB of silence each that deflates to 8 kB.
    const std::uint32_t bigFrames = 1u << 20;
    auto bigWav = wav({3, 2, 32, 48000, bigFrames});

    // 16 names for one compressed stream.
    auto overlapping = session(16, bigFrames, ownWavNames(16));
    const int shared = static_cast<int>(overlapping.size());
    overlapping.push_back({"loops/000.wav", bigWav, true});
    for (int i = 1; i < 16; ++i)
        overlapping.push_back({ownWavNames(16)[static_cast<std::size_t>(i)], {}, true, shared});

    // 16 loops of their own, together far beyond the session's memory.
    auto inflatingFar = session(16, bigFrames, ownWavNames(16));
    for (const auto& name : ownWavNames(16))
        inflatingFar.push_back({name, bigWav, true});
    SessionArchive::Limits smallMachine;
    smallMachine.memoryBytes = 128u << 20; // the loops need 256 MB

    struct Case {
        const char* name;
        std::vector<ZipItem> items;
        SessionArchive::Limits limits;
        const char* reason;        // in the status line
        std::uint64_t maxInflated; // before the refusal
    };
    const std::uint64_t anyDecoding = std::uint64_t(64) << 20;
    Case cases[] = {
        {"twelve_bit", oneLoop({1, 2, 12, 48000, 4800}), {}, "unsupported bit depth (12 bits", anyDecoding},
        {"too_many_channels", oneLoop({1, 300, 16, 48000, 16}), {}, "unsupported number of channels", anyDecoding},
        {"rate_too_low", oneLoop({1, 2, 16, 500, 4800}), {}, "sample rate is out of supported range", anyDecoding},
        {"rate_too_high",
         oneLoop({1, 2, 16, 5'000'000, 4800}),
         {},
         "sample rate is out of supported range",
         anyDecoding},
        {"data_shorter_than_its_header", oneLoop({1, 2, 16, 48000, 4800, -1, 4795 * 4}), {}, "truncated", anyDecoding},
        {"no_data", oneLoop({1, 2, 16, 48000, 0}), {}, "wav length out of range", anyDecoding},
        {"huge_declared", oneLoop({3, 2, 32, 48000, 2, 0xFFFFFF00}), {}, "truncated", anyDecoding},
        {"overlapping_entries", overlapping, {}, "entries overlap", 1u << 20},
        {"inflating_far", inflatingFar, smallMachine, "a session may take here", 1u << 20},
    };
    for (auto& c : cases) {
        const auto file = archive(c.name, c.items);
        EXPECT_FALSE(editor.getSessions().loadSessionArchive(file, c.limits)) << c.name;
        EXPECT_EQ(editor.getStatusKind(), YEMTEditor::StatusKind::error) << c.name;
        EXPECT_TRUE(editor.getStatusText().contains("nothing was changed")) << c.name;
        EXPECT_TRUE(editor.getStatusText().contains(c.reason)) << c.name << ": " << editor.getStatusText();
        EXPECT_TRUE(SessionAudio(*processor) == *before) << c.name;

        // The same load underneath: what it unpacked before refusing.
        SessionArchive::LoadResult result;
        EXPECT_FALSE(SessionArchive::load(*processor, file, result, c.limits)) << c.name;
        EXPECT_LE(result.inflatedBytes, c.maxInflated) << c.name;
    }
}

// In a child process with its address space capped a little above what it
// uses: the archive's loops either all fit, and the load replaces the session
// with them, or they don't, and the session stays as it was.
TEST_F(HostileSessionArchives, TooLittleMemoryNeverCostsTheSessionThatWasThere)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        int loops;
        std::uint32_t frames;
        bool deflate;
        long headroomMb;
    };
    const Case cases[] = {
        // One long stored loop (256 MB as doubles): room for it, not for a
        // second copy of it and the decoded floats beside it.
        {"one_long_loop", 1, 16u << 20, false, 420},
        {"one_long_loop_no_room", 1, 16u << 20, false, 200},
        // 16 deflated loops, 512 MB as doubles.
        {"sixteen_loops", 16, 2u << 20, true, 300},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                auto items = session(c.loops, c.frames, ownWavNames(c.loops));
                {
                    const auto audio = wav({3, 2, 32, 48000, c.frames});
                    for (const auto& name : ownWavNames(c.loops))
                        items.push_back({name, audio, c.deflate});
                }
                const auto file = archive(c.name, items);
                items.clear();
                std::ifstream statm("/proc/self/statm");
                long pages = 0;
                statm >> pages;
                struct rlimit limit;
                limit.rlim_cur = limit.rlim_max =
                    static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (c.headroomMb << 20));
                setrlimit(RLIMIT_AS, &limit);
                const bool loaded = editor.getSessions().loadSessionArchive(file);
                const auto handles = processor->getVoiceHandles();
                bool whole = loaded && static_cast<int>(handles.size()) == c.loops
                             && editor.getStatusKind() != YEMTEditor::StatusKind::error;
                for (const auto id : handles)
                    whole = whole && processor->getLoopBuffer(id, 0)->size() == c.frames;
                const bool kept = !loaded && SessionAudio(*processor) == *before
                                  && editor.getStatusKind() == YEMTEditor::StatusKind::error;
                // The child leaves without its destructors: its archive (hundreds of
                // megabytes) and settings folder go here.
                folder.deleteRecursively();
                harness.settingsFolder.deleteRecursively();
                std::exit(whole || kept ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

} // namespace session_archive_hostile_test
