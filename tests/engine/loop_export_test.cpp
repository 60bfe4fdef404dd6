// The loop export writers: a 32-bit float stereo WAV that independent readers
// (libsndfile's sndfile-info, sox) open with the right rate, channels and length
// and whose samples are the loop's, and a metadata JSON that a real parser reads
// with every field. Bad arguments, unwritable paths and failing writes give their
// status and leave nothing behind: no file, no half-written file, no clobbered
// earlier export.

#include "engine/export/LoopExportWriters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace yemt {
namespace loop_export_test {

namespace fs = std::filesystem;

// Exercises the WAV and JSON loop writers against real files and checks the result byte by byte.
// Each fixture test gets a private directory; a writer puts its file there, readFile brings it
// back whole, and the little-endian helpers decode the header and samples without using the
// writers' own code. The WAV test also asks command line tools through run, so these must be
// installed for it to pass. Listing the directory lets the refusal and failure tests notice a
// stray file. The size limit test needs no directory and stands outside the fixture.
class LoopExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep test processes that run at the same time out of each
        // other's directories.
        dir = fs::temp_directory_path()
              / ("yemt_export_" + std::to_string(::getpid()) + "_"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed earlier run may have left a directory of the same name, and its files would
        // upset the checks that expect an empty directory.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::vector<std::string> filesInDir() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir;
};

std::string readFile(const std::string& p)
{
    // A file that can't be opened reads as an empty string, the same as an empty file, so callers
    // compare size or content rather than look for an error.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string run(const std::string& command)
{
    std::string out;
    // Error output is dropped and the exit status ignored, so a missing tool gives an empty
    // string, just as a failed popen does.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return out;
    char buf[512];
    // A line longer than 511 characters arrives in several pieces, which the appending joins
    // again.
    while (std::fgets(buf, sizeof buf, pipe))
        out += buf;
    ::pclose(pipe);
    return out;
}

// "Key   : value" line of sndfile-info's summary (after the header dump).
long sndfileField(const std::string& info, const std::string& key)
{
    // Searching only from the dashed line on keeps a similar key in the header dump from matching
    // first. Without that line the result is -1, which no expected value equals.
    const size_t summary = info.find("----------");
    if (summary == std::string::npos)
        return -1;
    // The match holds iterators into the searched string, so the substring needs a name and must
    // live as long as m is read.
    std::smatch m;
    const std::string tail = info.substr(summary);
    // The leading newline ties the key to the start of a line, and the first group takes the
    // digits: "Sample Rate : 48000" gives 48000. The key goes into the pattern unescaped, so it
    // must hold no regex characters.
    if (!std::regex_search(tail, m, std::regex("\\n" + key + " *: *([0-9]+)")))
        return -1;
    return std::stol(m[1].str());
}

// Reads from the highest byte down, so bytes 80 BB 00 00 (hex) build up as 0, 0, 0xBB, 0xBB80 =
// 48000. There is no bounds check; callers assert the file size first.
uint32_t u32At(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(bytes[at + i]);
    return v;
}

uint16_t u16At(const std::string& bytes, size_t at)
{
    // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
    // extend its sign over the upper bits.
    return uint16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8));
}

float floatAt(const std::string& bytes, size_t at)
{
    const uint32_t bits = u32At(bytes, at);
    float f;
    // Copying the bits is the defined way to view them as a float; a pointer cast would break the
    // aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST_F(LoopExport, WavOpensInIndependentReadersWithTheLoopsRateChannelsAndFrames)
{
    struct Case {
        double rate;
        uint32_t expectedRate;
        size_t frames;
    };
    // The fractional rates pin the rounding both ways: 96000.4 goes down to 96000 and 22049.5 up
    // to 22050. The last case has no frames and must still give a valid header.
    const Case cases[] = {{48000.0, 48000, 4801}, {44100.0, 44100, 1000}, {96000.4, 96000, 3}, {22049.5, 22050, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        std::vector<double> left(c.frames), right(c.frames);
        for (size_t i = 0; i < c.frames; ++i) {
            left[i] = std::sin(0.01 * double(i)) * 0.9;
            // The right channel is a seven-step sawtooth unlike the left sine, so swapped channels
            // fail the sample checks.
            right[i] = -0.5 + double(i % 7) / 7.0;
        }
        const std::string p = path("loop_" + std::to_string(c.expectedRate) + ".wav");
        ASSERT_EQ(writeStereoFloatWav(p, left, right, c.rate), EngineStatus::ok);

        const std::string bytes = readFile(p);
        // A 44-byte header plus two 4-byte samples per frame: 4801 frames make 44 + 38408 = 38452
        // bytes. Stopping here on a mismatch keeps the reads below inside the string.
        ASSERT_EQ(bytes.size(), 44 + c.frames * 8);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes, so 36 of the 44 header bytes count.
        EXPECT_EQ(u32At(bytes, 4), c.frames * 8 + 36);
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32At(bytes, 16), 16u);
        EXPECT_EQ(u16At(bytes, 20), 3); // IEEE float
        EXPECT_EQ(u16At(bytes, 22), 2);
        EXPECT_EQ(u32At(bytes, 24), c.expectedRate);
        EXPECT_EQ(u32At(bytes, 28), c.expectedRate * 8);
        EXPECT_EQ(u16At(bytes, 32), 8);
        EXPECT_EQ(u16At(bytes, 34), 32);
        EXPECT_EQ(bytes.substr(36, 4), "data");
        EXPECT_EQ(u32At(bytes, 40), c.frames * 8);
        for (size_t i = 0; i < c.frames; ++i) {
            // Exact equality is right here: the expected value takes the same single double to
            // float conversion.
            ASSERT_EQ(floatAt(bytes, 44 + i * 8), float(left[i])) << "frame " << i;
            ASSERT_EQ(floatAt(bytes, 48 + i * 8), float(right[i])) << "frame " << i;
        }

        const std::string info = run("sndfile-info '" + p + "'");
        // Stops before the field checks when the tool printed nothing.
        ASSERT_NE(info.find("WAVE_FORMAT_IEEE_FLOAT"), std::string::npos) << info;
        EXPECT_EQ(sndfileField(info, "Sample Rate"), long(c.expectedRate)) << info;
        EXPECT_EQ(sndfileField(info, "Channels"), 2) << info;
        EXPECT_EQ(sndfileField(info, "Frames"), long(c.frames)) << info;

        // stol throws on empty output, so a missing sox fails the test instead of passing
        // unnoticed.
        EXPECT_EQ(std::stol(run("sox --i -r '" + p + "'")), long(c.expectedRate));
        EXPECT_EQ(std::stol(run("sox --i -c '" + p + "'")), 2);
        EXPECT_EQ(std::stol(run("sox --i -s '" + p + "'")), long(c.frames));
        EXPECT_NE(run("sox --i -e '" + p + "'").find("Floating Point"), std::string::npos);
    }
}

TEST_F(LoopExport, MetadataJsonParsesWithEveryFieldInItsPlace)
{
    struct Case {
        const char* name;
        uint32_t loopStart, loopEnd, contentStart, contentEnd;
        double rate, sourceRate;
        uint32_t preRoll, postRoll, rateHz, sourceRateHz;
    };
    // Pre-roll is loopStart - contentStart, 48000 - 24000 = 24000, and post-roll contentEnd -
    // loopEnd, 120000 - 96000 = 24000. In the second case both differences are negative and must
    // clamp to 0; unsigned 1000 - 2000 would wrap to 4294966296.
    const Case cases[] = {
        {"content around the window", 48000, 96000, 24000, 120000, 48000.0, 44100.0, 24000, 24000, 48000, 44100},
        {"content inside the window", 1000, 9000, 2000, 8000, 48000.0, 48000.0, 0, 0, 48000, 48000},
        {"rates rounded to the nearest integer", 0, 44100, 0, 44100, 44099.6, 22050.4, 0, 0, 44100, 22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopSnapshot snap;
        snap.frames = 200000;
        snap.loopStart = c.loopStart;
        snap.loopEnd = c.loopEnd;
        snap.contentStart = c.contentStart;
        snap.contentEnd = c.contentEnd;
        // The name is the same for each case, so the later ones also replace an existing file.
        const std::string p = path("loop.json");
        ASSERT_EQ(writeLoopMetadataJson(p, snap, c.rate, c.sourceRate), EngineStatus::ok);
        const std::string text = readFile(p);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.substr(0, 5), "{\n  \"");

        const auto j = nlohmann::json::parse(text);
        const std::vector<std::string> keys = {
            "loopStartSeconds", "loopEndSeconds", "loopStartFrame", "loopEndFrame", "recordedStartFrame",
            "recordedEndFrame", "preRollFrames",  "postRollFrames", "sampleRateHz", "sourceSampleRateHz"};
        // An equal count together with the contains checks below means no extra key can slip in.
        EXPECT_EQ(j.size(), keys.size());
        size_t lastAt = 0;
        for (const auto& k : keys) {
            ASSERT_TRUE(j.contains(k)) << k;
            // Order is checked in the raw text because the parsed object sorts its keys.
            const size_t at = text.find("\"" + k + "\"");
            EXPECT_GT(at, lastAt) << k << " out of order";
            lastAt = at;
        }
        // Exact equality demands enough printed digits to restore the double. The divisor is the
        // unrounded rate: 44100 / 44099.6 is not quite 1.
        EXPECT_EQ(j["loopStartSeconds"].get<double>(), double(c.loopStart) / c.rate);
        EXPECT_EQ(j["loopEndSeconds"].get<double>(), double(c.loopEnd) / c.rate);
        EXPECT_EQ(j["loopStartFrame"].get<uint32_t>(), c.loopStart);
        EXPECT_EQ(j["loopEndFrame"].get<uint32_t>(), c.loopEnd);
        EXPECT_EQ(j["recordedStartFrame"].get<uint32_t>(), c.contentStart);
        EXPECT_EQ(j["recordedEndFrame"].get<uint32_t>(), c.contentEnd);
        EXPECT_EQ(j["preRollFrames"].get<uint32_t>(), c.preRoll);
        EXPECT_EQ(j["postRollFrames"].get<uint32_t>(), c.postRoll);
        // A value printed as 48000.0 would parse as a float and fail here.
        EXPECT_TRUE(j["sampleRateHz"].is_number_integer());
        EXPECT_EQ(j["sampleRateHz"].get<uint32_t>(), c.rateHz);
        EXPECT_EQ(j["sourceSampleRateHz"].get<uint32_t>(), c.sourceRateHz);
    }
}

TEST_F(LoopExport, BadArgumentsAreRefusedAndWriteNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> two(2, 0.25), three(3, 0.25);
    const std::string missingDir = path("no/such/folder/loop.wav");
    struct Case {
        const char* name;
        std::string path;
        const std::vector<double>* right;
        double rate;
        double sourceRate; // JSON only
    };
    const Case cases[] = {
        {"empty path", "", &two, 48000.0, 48000.0},
        {"rate 0", path("a"), &two, 0.0, 48000.0},
        {"negative rate", path("a"), &two, -48000.0, 48000.0},
        {"NaN rate", path("a"), &two, nan, 48000.0},
        {"infinite rate", path("a"), &two, inf, 48000.0},
        {"rate rounding to 0 Hz", path("a"), &two, 0.4, 48000.0},
        {"source rate not finite", path("a"), &two, 48000.0, nan},
        {"source rate 0", path("a"), &two, 48000.0, 0.0},
        {"folder that does not exist", missingDir, &two, 48000.0, 48000.0},
        {"a folder as the file", dir.string(), &two, 48000.0, 48000.0},
    };
    // A plausible two-frame snapshot, so that the path or rate of the row is what causes the
    // refusal.
    LoopSnapshot snap;
    snap.loopEnd = 2;
    snap.contentEnd = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The WAV writer takes no source rate. In these two rows it would succeed and leave a file
        // that breaks the empty directory check.
        const bool wavRefused =
            std::string(c.name) != "source rate not finite" && std::string(c.name) != "source rate 0";
        if (wavRefused) {
            EXPECT_EQ(writeStereoFloatWav(c.path, two, *c.right, c.rate), EngineStatus::invalid_argument);
        }
        EXPECT_EQ(writeLoopMetadataJson(c.path, snap, c.rate, c.sourceRate), EngineStatus::invalid_argument);
        EXPECT_TRUE(filesInDir().empty());
    }
    EXPECT_EQ(writeStereoFloatWav(path("a.wav"), two, three, 48000.0), EngineStatus::invalid_argument)
        << "channels of unequal length";
    // 600000000 fits in 32 bits, but times 8 bytes per frame it is 4800000000, above 4294967295.
    EXPECT_EQ(writeStereoFloatWav(path("a.wav"), two, two, 600000000.0), EngineStatus::invalid_argument)
        << "a byte rate beyond 32 bits";
    EXPECT_TRUE(filesInDir().empty());
}

TEST(LoopExportSizes, DataThatDoesNotFitThe32BitSizeFieldsIsCapacityExceeded)
{
    // Largest data: frames x 8 <= 0xFFFFFFFF and frames x 8 + 36 <= 0xFFFFFFFE.
    EXPECT_TRUE(stereoFloatWavFits(0));
    // 536870907 x 8 + 36 = 4294967292 still fits; one more frame gives 4294967300 and does not.
    EXPECT_TRUE(stereoFloatWavFits(536870907));
    EXPECT_FALSE(stereoFloatWavFits(536870908));
    EXPECT_FALSE(stereoFloatWavFits(536870912)); // data size 2^32 would wrap to 0
    EXPECT_FALSE(stereoFloatWavFits(uint64_t(1) << 40));
}

// A write that fails half-way (file size limit) reports invalid_state, removes its
// partial file and leaves the previous export as it was.
TEST_F(LoopExport, FailedWritesLeaveThePreviousFileIntact)
{
    const std::string wav = path("loop.wav");
    const std::string json = path("loop.json");
    {
        // The unnamed streams close at the end of their statements, so both texts are on disk
        // before the size limit applies.
        std::ofstream(wav) << "previous wav";
        std::ofstream(json) << "previous json";
    }
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // writers can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit drops, so it can be raised again afterwards. 20 bytes is less than even
    // the WAV header.
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const std::vector<double> audio(10000, 0.5);
    LoopSnapshot snap;
    snap.loopEnd = 10000;
    snap.contentEnd = 10000;
    // Both results are kept and checked only after the limit and signal handler are restored; a
    // failing ASSERT in between would return with them still in force.
    const EngineStatus wavStatus = writeStereoFloatWav(wav, audio, audio, 48000.0);
    const EngineStatus jsonStatus = writeLoopMetadataJson(json, snap, 48000.0, 48000.0);

    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(wavStatus, EngineStatus::invalid_state);
    EXPECT_EQ(jsonStatus, EngineStatus::invalid_state);
    EXPECT_EQ(readFile(wav), "previous wav");
    EXPECT_EQ(readFile(json), "previous json");
    EXPECT_EQ(filesInDir().size(), 2u) << "no partial file left behind";

    // And a later export that succeeds replaces them.
    EXPECT_EQ(writeStereoFloatWav(wav, audio, audio, 48000.0), EngineStatus::ok);
    EXPECT_EQ(readFile(wav).size(), 44u + 10000u * 8u);
}

} // namespace loop_export_test
} // namespace yemt
