// The engine's control surface on a loop's audio: seeks by fraction and seconds,
// clearing, loading, importing and exporting (checked against the files an
// independent reader sees), hostile snapshots and paths, and the grouped parameter
// update.

#include "engine/LoopEngine.h"
#include "tests/engine/loop_harness/LoopHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace yemt {
namespace loop_control_test {

using test::LoopHarness;
namespace fs = std::filesystem;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Values a 32-bit float holds exactly, so a WAV round trip is bit-exact.
double floatExactAt(uint32_t i)
{
    // The remainder lies in 0 to 2000, so the result is a whole number from -1000 to 1000 over a
    // power of two. Frame 1 gives 7919 % 2001 = 1916, then 916 / 1024 = 0.89453125.
    return double(int32_t((i * 7919u) % 2001u) - 1000) / 1024.0;
}

// A folder of its own for one test, removed with everything in it when the object goes out of
// scope, also when a failed ASSERT leaves the test early.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp writes the unique name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/yemt-loop-control-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
};

struct WavFile {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<double> left, right;
};

// Reads the header fields at fixed offsets and the samples from byte 44, so it relies on a plain
// 44-byte header followed by interleaved stereo 32-bit floats, 8 bytes a frame. It shares no code
// with the exporter, so a mistake there is not mirrored here.
WavFile readFloatWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavFile w;
    // A missing or too short file gives an empty result, which the callers catch by asserting the
    // number of frames before they use the samples.
    if (bytes.size() < 44)
        return w;
    std::memcpy(&w.channels, bytes.data() + 22, 2);
    std::memcpy(&w.rate, bytes.data() + 24, 4);
    uint32_t dataBytes = 0;
    std::memcpy(&dataBytes, bytes.data() + 40, 4);
    const size_t frames = dataBytes / 8;
    // The second condition keeps the reads inside the bytes really loaded when the header
    // announces more data than the file holds.
    for (size_t f = 0; f < frames && 44 + f * 8 + 8 <= bytes.size(); ++f) {
        float l, r;
        std::memcpy(&l, bytes.data() + 44 + f * 8, 4);
        std::memcpy(&r, bytes.data() + 44 + f * 8 + 4, 4);
        w.left.push_back(l);
        w.right.push_back(r);
    }
    return w;
}

// Runs a shell command and returns its standard output, with error output dropped. If the command
// fails and prints nothing the string is empty, and std::stol then throws, which fails the calling
// test.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    pclose(p);
    return out;
}

TEST(LoopSeeks, FractionsAndSecondsLandOnTheirFramesWithACrossfade)
{
    const struct {
        const char* name;
        std::function<EngineStatus(LoopEngine&, VoiceHandle)> seek;
        double expectedSeconds;
    } cases[] = {
        {"window 0.25", [](LoopEngine& e, VoiceHandle h) { return e.seekToWindowFraction(h, 0.25); }, 1.5},
        {"window 0.75", [](LoopEngine& e, VoiceHandle h) { return e.seekToWindowFraction(h, 0.75); }, 2.5},
        {"content 0.5", [](LoopEngine& e, VoiceHandle h) { return e.seekToContentFraction(h, 0.5); }, 2.0},
        {"content 1.5 (limited to the end)",
         [](LoopEngine& e, VoiceHandle h) { return e.seekToContentFraction(h, 1.5); }, 3.0},
        {"seconds 0.4", [](LoopEngine& e, VoiceHandle h) { return e.seekToSeconds(h, 0.4); }, 0.4},
    };
    for (const auto& c : cases) {
        LoopHarness h(1, 480);
        const VoiceHandle loop = h.addLoop(4 * 48000, 1.0, 2.0, [](uint32_t) { return 0.1; });
        h.engine.applyTransport(loop, TransportAction::Play);
        h.render(4800, 480);
        ASSERT_EQ(c.seek(h.engine, loop), EngineStatus::ok) << c.name;
        EXPECT_DOUBLE_EQ(h.engine.loopState(loop).positionSeconds, c.expectedSeconds) << c.name;
        // 240 frames are 0.005 s, short enough that the crossfade started by the seek is still
        // running when the heads are inspected.
        h.render(240, 240);
        const HeadSnapshotList heads = h.engine.headSnapshots(loop);
        // The limited seek lands on the window's end, where the head has no room to move on by
        // 0.005 s, so only the fade states are checked for it.
        if (c.expectedSeconds < 3.0) {
            EXPECT_DOUBLE_EQ(heads.heads[0].positionSeconds, c.expectedSeconds + 0.005) << c.name;
        }
        EXPECT_EQ(heads.heads[0].state, uint8_t(HeadState::FadeIn)) << c.name;
        EXPECT_EQ(heads.heads[1].state, uint8_t(HeadState::FadeOut)) << c.name;
    }
    LoopHarness h(1, 480);
    const VoiceHandle loop = h.addLoop(48000, 0.0, 1.0, [](uint32_t) { return 0.1; });
    // An out-of-range fraction is limited, as the 1.5 case shows, but NaN cannot be put in order
    // against the limits and is refused.
    EXPECT_EQ(h.engine.seekToContentFraction(loop, kNaN), EngineStatus::invalid_argument);
}

// The window is 0.1 s, so half a second of playing gives several cycles to reset. The note adds a
// third head to the two play heads. Clearing must remove that head but leave the pair and the
// running transport.
TEST(LoopClear, EmptiesTheBufferResetsContentAndCyclesAndStopsNotes)
{
    LoopHarness h(1, 480);
    const VoiceHandle loop = h.addLoop(
        48000, 0.0, 0.1, [](uint32_t i) { return 0.01 * (i % 50); }, 0.0);
    h.engine.applyTransport(loop, TransportAction::Play);
    h.engine.noteOn(loop, 60, 100);
    h.render(48000 / 2, 480);
    ASSERT_GT(h.engine.loopCycleCount(loop).value, 0u);
    ASSERT_EQ(h.engine.headSnapshots(loop).heads.size(), 3u);
    ASSERT_EQ(h.engine.clearLoop(loop), EngineStatus::ok);
    // The clear is spread over a few blocks (the loop reads silence meanwhile).
    h.render(480, 480);
    for (double x : h.buffers.back().left)
        ASSERT_EQ(x, 0.0);
    EXPECT_EQ(h.engine.loopCycleCount(loop).value, 0u);
    EXPECT_EQ(h.engine.headSnapshots(loop).heads.size(), 2u);
    EXPECT_TRUE(h.engine.loopState(loop).playing);
}

TEST(LoopClear, ALongBufferIsClearedOverSeveralBlocksAndReadsSilenceMeanwhile)
{
    // The buffer holds 3,840,000 frames, and the head is sent to 70 s, so that the loop has loud
    // material under its head while most of the buffer is still waiting to be cleared.
    LoopHarness h(1, 256);
    const uint32_t frames = 80 * 48000;
    const VoiceHandle loop =
        h.addLoop(frames, 0.0, 80.0, [](uint32_t i) { return 0.4 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0); });
    h.engine.applyTransport(loop, TransportAction::Play);
    h.engine.seekToSeconds(loop, 70.0);
    h.render(4096, 256);
    ASSERT_EQ(h.engine.clearLoop(loop), EngineStatus::ok);
    // One block only, so the clear has begun but must not have finished. Its output is not held to
    // silence; that check starts with the next block.
    const test::Rendered first = h.render(256, 256);
    const auto& buf = h.buffers.back().left;
    uint32_t nonZero = 0;
    // The sine's period is 48 frames and the stride is two periods plus one, so the probes move
    // through every phase and cannot keep hitting zero crossings.
    for (uint32_t f = 0; f < frames; f += 97)
        nonZero += buf[f] != 0.0;
    EXPECT_GT(nonZero, 0u) << "the whole buffer was zeroed inside one block";
    // These eight blocks run while the clear is still being spread out. The limit is small rather
    // than zero, which leaves room for a decaying tail but none for the 0.4 sine.
    const test::Rendered during = h.render(2048, 256);
    for (size_t i = 0; i < during.size(); ++i)
        ASSERT_LT(std::fabs(during.left[i]), 1e-3) << i;
    // By the end of this render 49 blocks have passed since the clear, and from here on every
    // frame is checked, not a sample of them.
    h.render(256 * 40, 256);
    for (uint32_t f = 0; f < frames; ++f)
        ASSERT_EQ(buf[f], 0.0) << f;
}

// Runs with small and large blocks, because both the progress of the clear and the writing of the
// take advance block by block and could meet at different places.
TEST(LoopClear, ATakeStartedRightAfterAClearIsRecordedFromItsFirstSample)
{
    // An 80 s buffer takes dozens of blocks to clear; a take started in the same
    // block as the clear is written at once, over silence, and the clear still
    // running never erases it.
    for (uint32_t block : {256u, 1024u}) {
        LoopHarness h(1, 1024);
        const uint32_t frames = 80 * 48000, ws = 10 * 48000;
        const VoiceHandle loop = h.addLoop(frames, 10.0, 60.0, [](uint32_t) { return 0.5; });
        h.engine.setLiveInputGain(loop, 1.0, 1.0);
        h.engine.applyTransport(loop, TransportAction::Play);
        h.render(4096, block);
        ASSERT_EQ(h.engine.clearLoop(loop), EngineStatus::ok);
        // No audio is rendered between the clear and this call, so both requests reach the engine
        // before the same block.
        ASSERT_EQ(h.engine.applyTransport(loop, TransportAction::ToggleRecord), EngineStatus::ok);
        const uint32_t takeStart = ws + 4096; // where the head stood
        // A constant 0.25 tells the outcomes apart: a frame still holding old audio would show 0.5
        // or a sum such as 0.75, and an erased one 0.
        const std::vector<double> input(3 * 48000, 0.25);
        const test::Rendered out = h.render(uint32_t(input.size()), block, input, input);
        const auto& buf = h.buffers.back().left;
        // After the 480-frame fade-in (the writer trails the head by 8 frames), every
        // frame of the take holds the input alone: the old 0.5 is gone, nothing
        // missing.
        for (uint32_t f = takeStart + 480; f < takeStart + 2 * 48000; ++f)
            ASSERT_NEAR(buf[f], 0.25, 1e-12) << "block " << block << " frame " << f - takeStart;
        // Everything else was cleared; after the colour stages' decay the loop
        // played silence, never the old 0.5.
        for (uint32_t f = 0; f < frames; f += 7)
            if (f < takeStart - 8 || f >= takeStart + 3 * 48000)
                ASSERT_EQ(buf[f], 0.0) << "block " << block << " frame " << f;
        for (size_t i = 1024; i < out.size(); ++i)
            ASSERT_LT(std::fabs(out.left[i]), 0.2) << "block " << block << " sample " << i;
    }
}

// Checks the chain in three links: imported arrays against the first file, the first file against
// sox and its metadata, and the first file against a second export made by a loop that was loaded
// from it.
TEST(LoopExport, ExportThenImportRoundTripsBitExactAndReadersAgree)
{
    TempDir dir;
    LoopHarness h(2, 480);
    const uint32_t frames = 96000;
    const VoiceHandle a = h.addLoop(frames, 0.0, 1.0, [](uint32_t) { return 0.0; });
    std::vector<double> l(48000), r(48000);
    // The right channel is negated and shifted by three frames, so swapped, duplicated or
    // misaligned channels cannot pass as equal.
    for (uint32_t i = 0; i < 48000; ++i) {
        l[i] = floatExactAt(i);
        r[i] = -floatExactAt(i + 3);
    }
    LoopSnapshotImport in;
    in.left = l.data();
    in.right = r.data();
    in.frames = 48000;
    // Content, window and array length all differ on purpose, so that a field filled from the
    // wrong one is noticed.
    in.loopStartFrame = 12000;
    in.loopEndFrame = 36000;
    in.contentStartFrame = 6000;
    in.contentEndFrame = 42000;
    in.sampleRateHz = 48000;
    in.sourceSampleRateHz = 44100;
    ASSERT_EQ(h.engine.importLoopSnapshot(a, in), EngineStatus::ok);
    EXPECT_DOUBLE_EQ(h.engine.loopState(a).positionSeconds, 0.25);
    // At 44100 / 48000 = 0.91875 source frames per output frame, the 4800 frames rendered next
    // move the head by 4410, from frame 12000 to 16410.
    h.engine.applyTransport(a, TransportAction::Play);
    h.render(4800, 480); // the imported content range must survive rendering
    // Playback started at the window's start, at the audio's own rate.
    EXPECT_NEAR(h.engine.loopState(a).positionSeconds, (12000.0 + 4800.0 * 44100.0 / 48000.0) / 48000.0, 1e-9);
    // The loop reports the imported content, not the whole buffer the audio
    // was loaded into (a session saved from it would widen it for good).
    EXPECT_DOUBLE_EQ(h.engine.loopState(a).contentStartSeconds, 6000.0 / 48000.0);
    EXPECT_DOUBLE_EQ(h.engine.loopState(a).contentEndSeconds, 42000.0 / 48000.0);
    ASSERT_EQ(h.engine.exportLoop(a, dir.file("a.wav"), dir.file("a.json")), EngineStatus::ok);

    // An independent reader sees the loop's own rate, two channels, the whole buffer.
    EXPECT_EQ(std::stol(run("sox --i -r '" + dir.file("a.wav") + "'")), 44100);
    EXPECT_EQ(std::stol(run("sox --i -c '" + dir.file("a.wav") + "'")), 2);
    // The exported length is the loop's full 96000 frames, although only 48000 were imported. The
    // remainder is expected to be silence.
    EXPECT_EQ(std::stol(run("sox --i -s '" + dir.file("a.wav") + "'")), long(frames));
    std::ifstream jsonFile(dir.file("a.json"));
    const nlohmann::json meta = nlohmann::json::parse(jsonFile);
    EXPECT_EQ(meta["loopStartFrame"], 12000);
    EXPECT_EQ(meta["loopEndFrame"], 36000);
    EXPECT_EQ(meta["recordedStartFrame"], 6000);
    EXPECT_EQ(meta["recordedEndFrame"], 42000);
    // The rolls are the content outside the window: 12000 - 6000 frames before it and 42000 -
    // 36000 after it.
    EXPECT_EQ(meta["preRollFrames"], 6000);
    EXPECT_EQ(meta["postRollFrames"], 6000);
    // The metadata keeps two rates apart. The WAV header carries the source rate of 44100, while
    // the seconds in the metadata follow the 48000 one: 12000 / 48000 = 0.25.
    EXPECT_EQ(meta["sampleRateHz"], 48000);
    EXPECT_EQ(meta["sourceSampleRateHz"], 44100);
    EXPECT_DOUBLE_EQ(meta["loopStartSeconds"].get<double>(), 0.25);

    // Import the exported files into a second loop and export again: identical.
    const WavFile wav = readFloatWav(dir.file("a.wav"));
    // This must stop the test on a mismatch, because the import below is told that the arrays hold
    // this many frames and would read past their end.
    ASSERT_EQ(wav.left.size(), frames);
    const VoiceHandle b = h.addLoop(frames, 0.0, 1.0, [](uint32_t) { return 0.0; });
    LoopSnapshotImport back;
    back.left = wav.left.data();
    back.right = wav.right.data();
    back.frames = frames;
    back.loopStartFrame = meta["loopStartFrame"];
    back.loopEndFrame = meta["loopEndFrame"];
    back.contentStartFrame = meta["recordedStartFrame"];
    back.contentEndFrame = meta["recordedEndFrame"];
    back.sampleRateHz = meta["sampleRateHz"];
    back.sourceSampleRateHz = meta["sourceSampleRateHz"];
    ASSERT_EQ(h.engine.importLoopSnapshot(b, back), EngineStatus::ok);
    h.render(480, 480);
    ASSERT_EQ(h.engine.exportLoop(b, dir.file("b.wav"), dir.file("b.json")), EngineStatus::ok);
    const WavFile again = readFloatWav(dir.file("b.wav"));
    ASSERT_EQ(again.left.size(), frames);
    for (uint32_t f = 0; f < frames; ++f) {
        ASSERT_EQ(again.left[f], wav.left[f]) << f;
        ASSERT_EQ(again.right[f], wav.right[f]) << f;
    }
    // Ties the file to the original arrays. Without it, two exports that were wrong in the same
    // way would still agree with each other.
    for (uint32_t f = 0; f < frames; ++f)
        ASSERT_EQ(wav.left[f], f < 48000 ? l[f] : 0.0) << f;
    std::ifstream j2(dir.file("b.json"));
    // Compares the parsed values, so the order of keys and the spacing in the two files do not
    // matter, but every field has to be the same.
    EXPECT_EQ(nlohmann::json::parse(j2), meta);
    EXPECT_DOUBLE_EQ(h.engine.loopState(b).rateMultiplier, 44100.0 / 48000.0);
}

// Each case starts from a valid snapshot and spoils it in one way, then checks the status, the
// loop's samples and its window. A refusal has to come before anything is changed.
TEST(LoopImport, HostileSnapshotsAreRefusedAndTheLoopKeepsWhatItHad)
{
    std::vector<double> l(48000, 0.5), r(48000, 0.5);
    LoopSnapshotImport good;
    good.left = l.data();
    good.right = r.data();
    good.frames = 48000;
    good.loopStartFrame = 1000;
    good.loopEndFrame = 2000;
    good.contentStartFrame = 0;
    good.contentEndFrame = 48000;
    good.sampleRateHz = 48000;
    const struct {
        const char* name;
        std::function<void(LoopSnapshotImport&)> spoil;
        EngineStatus expected;
    } cases[] = {
        {"missing array", [](LoopSnapshotImport& s) { s.right = nullptr; }, EngineStatus::null_pointer},
        {"zero frames", [](LoopSnapshotImport& s) { s.frames = 0; }, EngineStatus::invalid_argument},
        {"zero rate", [](LoopSnapshotImport& s) { s.sampleRateHz = 0; }, EngineStatus::invalid_argument},
        {"empty window", [](LoopSnapshotImport& s) { s.loopEndFrame = 1000; }, EngineStatus::invalid_argument},
        {"window before content", [](LoopSnapshotImport& s) { s.contentStartFrame = 1500; },
         EngineStatus::invalid_argument},
        {"window past the arrays",
         [](LoopSnapshotImport& s) {
             s.loopEndFrame = 50000;
             s.contentEndFrame = 50000;
         },
         EngineStatus::invalid_argument},
        {"moved window does not fit",
         [](LoopSnapshotImport& s) {
             s.contentStartFrame = 10000;
             s.contentEndFrame = 58000;
             s.loopStartFrame = 10000;
             s.loopEndFrame = 58000;
             s.frames = 47000;
         },
         EngineStatus::invalid_argument},
        {"more frames than the loop's buffer",
         [](LoopSnapshotImport& s) {
             s.frames = 48000;
             s.contentEndFrame = 48000;
         },
         EngineStatus::invalid_argument},
    };
    for (const auto& c : cases) {
        LoopHarness h(1, 480);
        const VoiceHandle loop = h.addLoop(24000, 0.1, 0.2, [](uint32_t i) { return 0.001 * (i % 100); });
        h.render(480, 480);
        const std::vector<double> before = h.buffers.back().left;
        LoopSnapshotImport s = good;
        // Shortens the snapshot to fit the 24000-frame loop, so that the spoiled field is the
        // reason for the refusal and not the size. The size case keeps the full length.
        if (std::string(c.name) != "more frames than the loop's buffer") {
            s.frames = 20000;
            s.contentEndFrame = std::min(s.contentEndFrame, 20000u);
        }
        c.spoil(s);
        EXPECT_EQ(h.engine.importLoopSnapshot(loop, s), c.expected) << c.name;
        // Another block is rendered before comparing, so that a change put off until the next
        // block would be found as well.
        h.render(480, 480);
        EXPECT_EQ(h.buffers.back().left, before) << c.name;
        const LoopWindowResult w = h.engine.loopWindowSeconds(loop);
        EXPECT_DOUBLE_EQ(w.start, 0.1) << c.name;
        EXPECT_DOUBLE_EQ(w.end, 0.3) << c.name;
    }
}

// The two files succeed or fail together: a bad metadata path leaves no WAV behind, and a WAV that
// cannot be created leaves no metadata.
TEST(LoopExport, UnwritablePathsAndEmptyPathsChangeNothing)
{
    TempDir dir;
    LoopHarness h(1, 480);
    const VoiceHandle loop = h.addLoop(48000, 0.0, 1.0, [](uint32_t) { return 0.25; });
    EXPECT_EQ(h.engine.exportLoop(loop, dir.file("x.wav"), ""), EngineStatus::invalid_argument);
    EXPECT_FALSE(fs::exists(dir.file("x.wav")));
    EXPECT_EQ(h.engine.exportLoop(loop, "/nonexistent-folder/x.wav", dir.file("x.json")),
              EngineStatus::invalid_argument);
    EXPECT_FALSE(fs::exists(dir.file("x.json")));
    // Both paths are writable here, so the unknown voice is the only reason to refuse.
    EXPECT_EQ(h.engine.exportLoop(VoiceHandle{0, 9}, dir.file("x.wav"), dir.file("x.json")),
              EngineStatus::invalid_voice_id);
}

TEST(LoopLoad, LoadedAudioWrapsWithoutAClickThoughTheBufferIsSilentAfterIt)
{
    // Exactly 40 periods of a sine: the loaded loop joins end to start smoothly,
    // while the frames after it are silence.
    LoopHarness h(1, 480);
    const VoiceHandle loop = h.addLoop(
        96000, 0.0, 1.0, [](uint32_t) { return 0.0; }, 0.02);
    std::vector<double> sine(24000);
    for (uint32_t i = 0; i < 24000; ++i)
        sine[i] = 0.5 * std::sin(2.0 * M_PI * 40.0 * i / 24000.0);
    LoopAudio audio{sine.data(), sine.data(), 24000, 0.0};
    ASSERT_EQ(h.engine.loadLoopAudio(loop, audio), EngineStatus::ok);
    EXPECT_DOUBLE_EQ(h.engine.loopState(loop).positionSeconds, 0.0);
    h.engine.applyTransport(loop, TransportAction::Play);
    // The loaded 24000 frames become the window, so this is exactly four laps, and the fourth wrap
    // falls on the last rendered sample. The count of 4 below also shows that a source rate of 0
    // plays at the engine's own rate.
    const test::Rendered r = h.render(24000 * 4, 480);
    // The equal-power crossfade of two heads reading the same material lifts it by
    // up to 3 dB at its middle; a head reading the silence after the loop would
    // instead drop by the whole signal.
    const double slope = 0.5 * 2.0 * M_PI * 80.0 / 48000.0 * std::cos(M_PI / 4.0);
    // The sine runs at 80 Hz, so its largest step is about 0.0037 after the cos(pi/4) gain. The
    // factor sqrt(2) allows for the 3 dB lift and 1.02 for the slope of the fade itself.
    EXPECT_LE(test::largestStep(r.left, 2000), slope * std::sqrt(2.0) * 1.02);
    EXPECT_EQ(h.engine.loopCycleCount(loop).value, 4u);
    // One frame more than the loop holds. The array really has 24000 samples, so the length must
    // be refused before any sample is read.
    LoopAudio tooLong{sine.data(), sine.data(), 96001, 0.0};
    EXPECT_EQ(h.engine.loadLoopAudio(loop, tooLong), EngineStatus::invalid_argument);
    LoopAudio missing{nullptr, sine.data(), 100, 0.0};
    EXPECT_EQ(h.engine.loadLoopAudio(loop, missing), EngineStatus::null_pointer);
}

// Adopted arrays behave exactly as audio copied into the loop: the same output,
// recording lands in them, and the loop's old arrays are never touched again.
TEST(LoopAdoption, AdoptedArraysSoundAndRecordAsCopiedAudioAndTheOldOnesAreLeftAlone)
{
    const uint32_t frames = 48000;
    std::vector<double> audioL(frames), audioR(frames), input(19200);
    for (uint32_t i = 0; i < frames; ++i) {
        audioL[i] = 0.5 * std::sin(2.0 * M_PI * 220.0 * i / 48000.0);
        audioR[i] = floatExactAt(i) / 4.0;
    }
    for (uint32_t i = 0; i < input.size(); ++i)
        input[i] = 0.3 * floatExactAt(i * 3 + 1);
    // A loopEnd of 0 stands for the whole buffer and makes the test use loadLoopAudio as the
    // reference. Any other value uses importLoopSnapshot with the same ranges.
    struct Layout {
        const char* name;
        uint32_t loopStart, loopEnd, contentStart, contentEnd;
        double sourceRate;
    };
    const Layout layouts[] = {{"whole buffer, as a loaded file", 0, 0, 0, 0, 0.0},
                              {"whole buffer at 44.1 kHz", 0, 0, 0, 0, 44100.0},
                              {"a snapshot's window and content", 12000, 36000, 6000, 42000, 44100.0}};
    for (const auto& layout : layouts) {
        // Two engines get the same calls and the same blocks throughout and differ only in how the
        // audio is handed over, so their output can be compared for exact equality.
        LoopHarness copied(1, 480), adopted(1, 480);
        const VoiceHandle a = copied.addLoop(frames, 0.1, 0.5, [](uint32_t i) { return 0.001 * (i % 50); });
        const VoiceHandle b = adopted.addLoop(frames, 0.1, 0.5, [](uint32_t i) { return 0.001 * (i % 50); });
        copied.render(960, 480);
        adopted.render(960, 480);
        const std::vector<double> oldLeft = adopted.buffers.back().left;
        // Fresh copies for every layout, because recording changes the adopted arrays. audioL and
        // audioR stay as they were, for the next layout and for the check that something was
        // recorded.
        std::vector<double> newL = audioL, newR = audioR;

        LoopBufferAdoption adoption{newL.data(),       newR.data(),      frames,
                                    layout.loopStart,  layout.loopEnd,   layout.contentStart,
                                    layout.contentEnd, layout.sourceRate};
        if (layout.loopEnd == 0) {
            ASSERT_EQ(
                copied.engine.loadLoopAudio(a, LoopAudio{audioL.data(), audioR.data(), frames, layout.sourceRate}),
                EngineStatus::ok);
        } else {
            LoopSnapshotImport in;
            in.left = audioL.data();
            in.right = audioR.data();
            in.frames = frames;
            in.loopStartFrame = layout.loopStart;
            in.loopEndFrame = layout.loopEnd;
            in.contentStartFrame = layout.contentStart;
            in.contentEndFrame = layout.contentEnd;
            in.sampleRateHz = 48000;
            in.sourceSampleRateHz = uint32_t(layout.sourceRate);
            ASSERT_EQ(copied.engine.importLoopSnapshot(a, in), EngineStatus::ok) << layout.name;
        }
        ASSERT_EQ(adopted.engine.adoptLoopAudio(b, adoption), EngineStatus::ok) << layout.name;
        EXPECT_EQ(adopted.engine.loopState(b).positionSeconds, copied.engine.loopState(a).positionSeconds);
        for (auto* h : {&copied, &adopted}) {
            const VoiceHandle loop = h == &copied ? a : b;
            h->engine.setLiveInputGain(loop, 1.0, 1.0);
            h->engine.setWriteGain(loop, 1.0);
            h->engine.applyTransport(loop, TransportAction::Play);
        }
        // Plain playback is compared first, so a difference in the handover shows up before
        // recording can add its own.
        const test::Rendered first = copied.render(9600, 480);
        ASSERT_EQ(first.left, adopted.render(9600, 480).left) << layout.name;
        copied.engine.applyTransport(a, TransportAction::PlayAndRecord);
        adopted.engine.applyTransport(b, TransportAction::PlayAndRecord);
        const test::Rendered played = copied.render(uint32_t(input.size()), 480, input, input);
        const test::Rendered heard = adopted.render(uint32_t(input.size()), 480, input, input);
        EXPECT_EQ(played.left, heard.left) << layout.name;
        EXPECT_EQ(played.right, heard.right) << layout.name;
        // Guards the comparisons after it: if neither engine recorded anything, the arrays would
        // still be equal and the test would prove nothing.
        EXPECT_NE(newL, audioL) << layout.name << ": nothing was recorded";
        // The copying engine writes its take into the harness's arrays and the adopting one into
        // newL and newR, so equal contents mean that the same take went to the right memory.
        EXPECT_EQ(copied.buffers.back().left, newL) << layout.name << ": the take went elsewhere";
        EXPECT_EQ(copied.buffers.back().right, newR) << layout.name;
        EXPECT_EQ(adopted.buffers.back().left, oldLeft) << layout.name << ": the old arrays were touched";
        const LoopWindowResult wa = copied.engine.loopWindowSeconds(a), wb = adopted.engine.loopWindowSeconds(b);
        EXPECT_EQ(wa.start, wb.start);
        EXPECT_EQ(wa.end, wb.end);
        EXPECT_EQ(copied.engine.loopState(a).rateMultiplier, adopted.engine.loopState(b).rateMultiplier);
    }
}

// All cases run on one playing loop, so each refusal must leave it fit for the next one. Unlike
// loading, which accepts audio shorter than the buffer, adoption needs exactly the loop's own
// length: 23999 and 24001 frames are both refused.
TEST(LoopAdoption, ArraysOfAnotherLengthOrMissingAreRefusedAndTheLoopKeepsItsOwn)
{
    LoopHarness h(1, 480);
    const VoiceHandle loop = h.addLoop(24000, 0.1, 0.2, [](uint32_t i) { return 0.001 * (i % 100); });
    h.engine.applyTransport(loop, TransportAction::Play);
    h.render(480, 480);
    std::vector<double> shorter(23999, 0.5), longer(24001, 0.5), same(24000, 0.5);
    const LoopBufferAdoption cases[] = {
        {shorter.data(), shorter.data(), 23999, 0, 0, 0, 0, 0.0},
        {longer.data(), longer.data(), 24001, 0, 0, 0, 0, 0.0},
        {nullptr, same.data(), 24000, 0, 0, 0, 0, 0.0},
        {same.data(), same.data(), 24000, 100, 20000, 200, 24000, 0.0}, // window before its content
        {same.data(), same.data(), 24000, 0, 0, 0, 0, kNaN},
    };
    // Matched to the cases by index, so the two lists have to be kept in the same order.
    const EngineStatus expected[] = {EngineStatus::invalid_argument, EngineStatus::invalid_argument,
                                     EngineStatus::null_pointer, EngineStatus::invalid_argument,
                                     EngineStatus::invalid_argument};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(h.engine.adoptLoopAudio(loop, cases[i]), expected[i]) << i;
        const test::Rendered out = h.render(480, 480);
        // The material is zero on every hundredth frame. The last sample of these blocks falls on
        // frames 5759, 6239, 6719, 7199 and 7679, so a zero here cannot come from the material.
        EXPECT_NE(out.left[479], 0.0) << i << ": the loop stopped";
        const LoopWindowResult w = h.engine.loopWindowSeconds(loop);
        EXPECT_DOUBLE_EQ(w.start, 0.1) << i;
        EXPECT_DOUBLE_EQ(w.end, 0.3) << i;
    }
    // The arrays of this case are the wrong length too, so the result also shows that an unknown
    // voice is reported ahead of a bad length.
    EXPECT_EQ(h.engine.adoptLoopAudio(VoiceHandle{0, 99}, cases[0]), EngineStatus::invalid_voice_id);
}

TEST(LoopParameters, NonFiniteValuesAreRefusedByEverySetter)
{
    LoopHarness h(2, 480);
    const VoiceHandle a = h.addLoop(48000, 0.0, 1.0, [](uint32_t) { return 0.0; });
    const VoiceHandle b = h.addLoop(48000, 0.0, 1.0, [](uint32_t) { return 0.0; });
    // Each entry passes the tested value in one argument and valid values in the others, so a
    // refusal can only come from that argument. The second loop exists to give the route a
    // destination.
    const std::function<EngineStatus(double)> setters[] = {
        [&](double v) { return h.engine.setKeepGain(a, v); },
        [&](double v) { return h.engine.setKeepGainRampSeconds(a, v); },
        [&](double v) { return h.engine.setWriteGain(a, v); },
        [&](double v) { return h.engine.setWriteGainRampSeconds(a, v); },
        [&](double v) { return h.engine.setRecordTailSeconds(a, v); },
        [&](double v) { return h.engine.setPostHighpassHz(a, v); },
        [&](double v) { return h.engine.setPostLowpassQ(a, v); },
        [&](double v) { return h.engine.setTapeBias(a, v); },
        [&](double v) { return h.engine.setTapePregain(a, v); },
        [&](double v) { return h.engine.setTapeBassBoostDb(a, v); },
        [&](double v) { return h.engine.setReverbSend(a, v); },
        [&](double v) { return h.engine.setLiveInputGain(a, v, 0.5); },
        [&](double v) { return h.engine.setRouteGain(a, b, 0.5, v); },
        [&](double v) { return h.engine.setLoopLengthSeconds(a, v); },
        [&](double v) { return h.engine.setLoopStartSeconds(a, v); },
        [&](double v) { return h.engine.setLoopWindowInContent(a, 0.0, v); },
        [&](double v) { return h.engine.setReverbPredelayMs(v); },
        [&](double v) { return h.engine.setReverbShimmerRampSeconds(v); },
    };
    // The setters carry no names, so the position in the list is what identifies a failing one in
    // the message.
    int index = 0;
    for (const auto& set : setters) {
        EXPECT_EQ(set(kNaN), EngineStatus::invalid_argument) << "setter " << index;
        EXPECT_EQ(set(kInf), EngineStatus::invalid_argument) << "setter " << index;
        ++index;
    }
}

TEST(LoopParameters, GroupedUpdateAppliesAllOrNothing)
{
    LoopHarness h(1, 480);
    const VoiceHandle loop = h.addLoop(48000, 0.0, 1.0, [](uint32_t) { return 0.0; });
    // With no flag set there is nothing to apply, and the call succeeds even for a voice that does
    // not exist.
    VoiceParameterUpdate none;
    EXPECT_EQ(h.engine.applyParameterUpdate(VoiceHandle{0, 77}, none), EngineStatus::ok);
    VoiceParameterUpdate u;
    u.pan = 0.5;
    u.hasPan = 1;
    u.volumeDb = -6.0;
    u.hasVolumeDb = 1;
    // The pan and volume in the same update are valid. The pan still being 0.0 after the refusal
    // shows that the fields are not applied one by one until a bad one is met.
    u.keepGain = kNaN;
    u.hasKeepGain = 1;
    EXPECT_EQ(h.engine.applyParameterUpdate(loop, u), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.loopState(loop).targetPan, 0.0);
    // Only the bad value is replaced, so the pan and volume that were held back before must now
    // arrive together with it.
    u.keepGain = 0.5;
    EXPECT_EQ(h.engine.applyParameterUpdate(loop, u), EngineStatus::ok);
    EXPECT_EQ(h.engine.loopState(loop).targetPan, 0.5);
    EXPECT_NEAR(h.engine.loopState(loop).targetVolumeDb, -6.0, 1e-9);
}

} // namespace loop_control_test
} // namespace yemt
