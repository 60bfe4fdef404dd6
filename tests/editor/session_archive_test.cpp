// Session archives on a real processor: 16 loops round-trip bit-exact with
// their settings; archives written by Python's zipfile load, and ours open in
// Python's zipfile, sox and sndfile-info as 32-bit float stereo WAVs; the
// hostile table (no manifest, wrong schemas, bad audio everywhere, truncated,
// a deflate bomb, huge declared sizes, 1e300, "../" and absolute names) never
// crashes, leaves the session untouched when nothing is usable and stays
// within bounded memory; a loop saved mid-take comes back stopped; a failed
// save leaves the target as it was; the archive writer refuses what it could
// only write wrong (past 4 GiB, more or fewer bytes than announced).
#include "editor/sessions/SessionArchive.h"
#include "editor/sessions/ZipArchiveWriter.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace session_archive_test {

using namespace yemt::test;

// The helper script beside this file's source, found from the test binary in
// the build folder up.
juce::File findScript()
{
    // The search starts in the test binary's own folder and climbs, so at most eight folders are
    // tried: that one and seven above it. A build tree nested deeper than that needs a higher
    // limit.
    auto dir = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    for (int i = 0; i < 8; ++i, dir = dir.getParentDirectory()) {
        const auto candidate = dir.getChildFile("tests/editor/support/session_archives.py");
        if (candidate.existsAsFile())
            return candidate;
    }
    // An empty File has an empty path, so the python3 command built from it fails and its error
    // text shows up in the expectations on the output.
    return {};
}

const juce::File kScript = findScript();

// Gives the command's output when it exits with 0, and otherwise the exit code in front of the
// output. Callers compare or search this text, so a failed tool never looks like an empty success
// and its message lands in the test log.
juce::String run(const juce::String& command)
{
    juce::ChildProcess child;
    // The command goes to bash as one argument, so the quotes around paths are read by bash alone
    // and folders with spaces stay whole. Stderr is folded into stdout to be part of the returned
    // text.
    if (!child.start(juce::StringArray{"bash", "-c", command + " 2>&1"}))
        return "could not start";
    // The output is drained before the wait, because a child that fills the pipe would block and
    // never exit. Reading ends when the child closes its output; the 60 s apply only to the wait
    // after that.
    auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish(60000);
    return child.getExitCode() == 0 ? out : "exit " + juce::String(child.getExitCode()) + ": " + out;
}

// This is the highest resident size the process has ever had, in kilobytes on Linux. It never
// falls, so the difference of two readings shows only growth past the earlier peak, even if the
// memory was freed again in between.
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A new fixture object is built for each test, so no loops or files pass from one test to the
// next. The harness is declared before the processor and therefore outlives it.
class SessionArchiveTest : public ::testing::Test {
protected:
    // createTempFile only picks an unused name, so the folder doesn't exist until this call.
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    // A loop of `frames` frames with float-exact audio unique to `seed`.
    yemt::VoiceHandle addLoop(int seed, std::uint32_t frames)
    {
        processor->suspendProcessing(true);
        juce::String status;
        const auto id = processor->createLoop(frames, &status, std::nullopt, std::nullopt, std::nullopt);
        EXPECT_TRUE(id.has_value()) << status;
        std::vector<double> l(frames), r(frames);
        juce::Random random(seed);
        // The samples are computed as floats and only then widened to double. A 32-bit float WAV
        // therefore holds them without rounding, which is what lets the round trip compare with
        // equality. Both sides draw from one generator in turn, so left and right differ and a
        // swap of channels would show.
        for (std::uint32_t i = 0; i < frames; ++i) {
            l[i] = static_cast<double>(random.nextFloat() * 2.0f - 1.0f);
            r[i] = static_cast<double>(random.nextFloat() * 2.0f - 1.0f);
        }
        // The seed also insets the loop window at both ends: seed 3 with 9600 frames gives a
        // window from frame 3 to 9597. It must stay below half of `frames`, or the start would
        // pass the end and the unsigned end could wrap.
        yemt::LoopSnapshotImport import;
        import.left = l.data();
        import.right = r.data();
        import.frames = frames;
        import.contentStartFrame = 0;
        import.contentEndFrame = frames;
        import.loopStartFrame = static_cast<std::uint32_t>(seed);
        import.loopEndFrame = frames - static_cast<std::uint32_t>(seed);
        import.sampleRateHz = 48000;
        EXPECT_EQ(processor->getEngine().importLoopSnapshot(*id, import), yemt::EngineStatus::ok);
        // The import goes to the engine directly, so the control state is published before
        // processing resumes and before a test reads the loop through the processor.
        processor->drainAndPublishControlState();
        processor->suspendProcessing(false);
        return *id;
    }

    // Builds settings that differ from loop to loop, in handle order: with a step of 0.5 the
    // fourth loop (k = 3) gets -1.5 dB and tape stop mode 3, the sixth -2.5 dB and mode 1. Call it
    // after the loops are made, since it covers only those that exist at that moment.
    SessionArchive::SaveRequest requestFor(double volumeStep)
    {
        SessionArchive::SaveRequest request;
        // A DynamicObject is reference counted and the var takes hold of it at once. The raw
        // pointer stays usable for the properties set below because the request keeps the object
        // alive.
        auto* global = new juce::DynamicObject();
        request.globalUi = juce::var(global);
        global->setProperty("inputDb", -7.5);
        auto* map = new juce::DynamicObject();
        request.loopUi = juce::var(map);
        int k = 0;
        for (const auto id : processor->getVoiceHandles()) {
            auto ui = SessionArchive::makeLoopUiJson(std::nullopt, yemt::MidiChannelMode::none, 99);
            ui.getDynamicObject()->setProperty("volumeDb", -volumeStep * k);
            ui.getDynamicObject()->setProperty("tapeStopMode", k % 4);
            // 0.01 s is 480 frames at 48 kHz, shorter than the windows addLoop sets in these
            // tests. The round-trip test compares only the start of the window.
            ui.getDynamicObject()->setProperty("loopLengthSeconds", 0.01);
            // JSON property names are text, so the loop key is written as a decimal string; the
            // round-trip test builds the same string to find a loop's settings again.
            map->setProperty(juce::String(static_cast<juce::int64>(yemt::loopIdKey(id))), ui);
            ++k;
        }
        return request;
    }

    // The script prints nothing when it succeeds, so any text at all is a failure. The check
    // doesn't stop the test: the file is returned either way and the load that follows fails on it
    // too.
    juce::File make(const juce::String& kind)
    {
        const auto file = folder.getChildFile(kind + ".zip");
        const auto out = run("python3 " + kScript.getFullPathName().quoted() + " make " + kind + " "
                             + file.getFullPathName().quoted());
        EXPECT_TRUE(out.trim().isEmpty()) << out;
        return file;
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared();
    const juce::File folder = juce::File::createTempFile("yemt-sessions");
};

TEST_F(SessionArchiveTest, SixteenLoopsRoundTripBitExactWithTheirSettings)
{
    // A prepared processor already has one loop. It has to go so that the sixteen made here are
    // numbered 1 to 16, as the checks below expect.
    processor->removeAllLoops();
    std::vector<yemt::LoopSamples> left, right;
    for (int i = 0; i < 16; ++i) {
        // Each loop has its own length, 4800 frames up to 6300, so audio that ended up in the
        // wrong loop differs in size as well as in content.
        const auto id = addLoop(i + 1, 4800 + 100 * static_cast<std::uint32_t>(i));
        left.push_back(*processor->getLoopBuffer(id, 0));
        right.push_back(*processor->getLoopBuffer(id, 1));
    }
    const auto saved = processor->getVoiceHandles();
    auto request = requestFor(0.5);
    // Index 6 is the seventh loop, so the selection must come back as loop number 7.
    request.selectedLoopKey = yemt::loopIdKey(saved[6]);
    // Neither the folder "nested" nor a lower-case extension is given: the save has to create the
    // one and accept the other.
    const auto target = folder.getChildFile("nested/set.ZIP");
    juce::String error;
    ASSERT_TRUE(SessionArchive::save(*processor, target, request, &error)) << error;

    // Loading into a second processor means that whatever matches came from the archive and not
    // from state left in the first one.
    auto fresh = ProcessorHarness::makePrepared();
    SessionArchive::LoadResult result;
    ASSERT_TRUE(SessionArchive::load(*fresh, target, result)) << result.error;
    EXPECT_EQ(result.requestedLoopCount, 16);
    EXPECT_EQ(result.loadedLoopCount, 16);
    EXPECT_TRUE(result.errors.isEmpty()) << result.errors.joinIntoString(" | ");
    EXPECT_EQ(static_cast<double>(result.globalUi.getProperty("inputDb", 0)), -7.5);
    const auto loaded = fresh->getVoiceHandles();
    ASSERT_EQ(loaded.size(), 16u);
    ASSERT_TRUE(result.selectedLoopId.has_value());
    EXPECT_EQ(fresh->getLoopNumber(*result.selectedLoopId), 7);
    for (std::size_t i = 0; i < 16; ++i) {
        const auto id = loaded[i];
        EXPECT_EQ(fresh->getLoopNumber(id), static_cast<int>(i) + 1);
        EXPECT_EQ(*fresh->getLoopBuffer(id, 0), left[i]) << i;
        EXPECT_EQ(*fresh->getLoopBuffer(id, 1), right[i]) << i;
        const auto window = fresh->getEngine().loopWindowSeconds(id);
        // The window started at frame i + 1 and is reported in seconds, so the seventh loop gives
        // 7 / 48000 s. The tolerance absorbs the rounding of that division.
        EXPECT_NEAR(window.start * 48000.0, i + 1.0, 1e-6);
        const auto parameters = fresh->getLoopParameters(id);
        ASSERT_TRUE(parameters.has_value());
        // Multiples of 0.5 are exact in binary and in decimal text, so equality holds here without
        // a tolerance.
        EXPECT_EQ(parameters->volumeDb, -0.5 * static_cast<double>(i));
        EXPECT_EQ(parameters->tapeStopMode, static_cast<int>(i % 4));
        // The returned settings are looked up with the keys of the loops just loaded, not with
        // those the loops had when they were saved.
        const auto ui = result.loopUi.getProperty(juce::String(static_cast<juce::int64>(yemt::loopIdKey(id))), {});
        EXPECT_EQ(static_cast<int>(ui.getProperty("loopNumber", 0)), static_cast<int>(i) + 1);
    }
}

TEST_F(SessionArchiveTest, OurArchivesOpenInPythonSoxAndSndfileInfo)
{
    processor->removeAllLoops();
    addLoop(3, 9600);
    addLoop(4, 4800);
    const auto target = folder.getChildFile("ours.zip");
    juce::String error;
    ASSERT_TRUE(SessionArchive::save(*processor, target, requestFor(1.0), &error)) << error;
    const auto out = folder.getChildFile("out");
    const auto listing = run("python3 " + kScript.getFullPathName().quoted() + " inspect "
                             + target.getFullPathName().quoted() + " " + out.getFullPathName().quoted());
    // The number after each name is the ZIP method: 0 is stored, 8 is deflated. Audio is stored as
    // it is and JSON is compressed. The order counts too, with the manifest last.
    EXPECT_EQ(listing, "loops/000.wav 0\nloops/000.json 8\nloops/001.wav 0\nloops/001.json 8\nsession_global.json 8\n"
                       "manifest.json 8\n");
    const auto wav = out.getChildFile("loops/000.wav").getFullPathName().quoted();
    // sox and sndfile-info must be installed. Without them bash exits with 127, and that text
    // fails the expectations below.
    const auto sox = run("sox --i " + wav);
    EXPECT_TRUE(sox.contains("Channels       : 2")) << sox;
    EXPECT_TRUE(sox.contains("Sample Rate    : 48000")) << sox;
    EXPECT_TRUE(sox.contains("32-bit Floating Point PCM")) << sox;
    EXPECT_TRUE(sox.contains("9600 samples")) << sox;
    const auto info = run("sndfile-info " + wav);
    EXPECT_TRUE(info.contains("Format        : 0x3 => WAVE_FORMAT_IEEE_FLOAT")) << info;
    EXPECT_TRUE(info.contains("Frames      : 9600")) << info;
    EXPECT_TRUE(info.contains("Channels    : 2")) << info;

    // An empty session: the two JSON entries only.
    processor->removeAllLoops();
    // This saves over the archive of two loops made above, so a count of 2 also shows that none of
    // its six entries survived.
    ASSERT_TRUE(SessionArchive::save(*processor, target, {}, &error)) << error;
    juce::ZipFile zip(target);
    EXPECT_EQ(zip.getNumEntries(), 2);
}

TEST_F(SessionArchiveTest, ArchivesOfAnotherZipWriterLoadAndARecordingLoopComesBackStopped)
{
    // Both archives load into the same processor, so the second pass also proves that a load
    // replaces the loops of the one before: there are two again, not four.
    for (const char* kind : {"good", "good_schema1"}) {
        SessionArchive::LoadResult result;
        ASSERT_TRUE(SessionArchive::load(*processor, make(kind), result)) << kind << result.error;
        EXPECT_EQ(result.loadedLoopCount, 2) << result.errors.joinIntoString(" | ");
        const auto handles = processor->getVoiceHandles();
        ASSERT_EQ(handles.size(), 2u);
        EXPECT_EQ(processor->getLoopNumber(handles[0]), 2); // the second entry: manifest number 2
        EXPECT_EQ(processor->getLoopNumber(handles[1]), 5); // the first entry: its ui says 5
        // The one-channel WAV gives both sides the same samples.
        EXPECT_EQ(*processor->getLoopBuffer(handles[1], 0), *processor->getLoopBuffer(handles[1], 1));
        // The 16-bit sample is divided by 32768, here -963 / 32768 or about -0.0294. Dividing by a
        // power of two is exact, so the values can be compared for equality.
        EXPECT_EQ((*processor->getLoopBuffer(handles[1], 0))[1], (37.0 - 1000.0) / 32768.0);
        const auto recording = processor->getEngine().loopState(handles[0]);
        EXPECT_EQ(recording.recording, 0);
        EXPECT_EQ(recording.playing, 1);
        EXPECT_EQ(result.selectedLoopId, std::optional<yemt::VoiceHandle>(handles[0]));
        EXPECT_EQ(static_cast<int>(result.globalUi.getProperty("lengthQuantizeMode", 0)), 2);
        // The audio survives the next blocks: nothing overdubs it.
        const auto before = *processor->getLoopBuffer(handles[0], 0);
        // Twenty blocks of 256 frames feed 5120 frames of noise into the processor. A loop that
        // still recorded would have taken some of it into its buffer.
        BlockRunner runner{256};
        juce::Random noise(1);
        for (int b = 0; b < 20; ++b) {
            // The buffer is filled again for each block because processBlock leaves its output in
            // the same buffer.
            for (int ch = 0; ch < 2; ++ch)
                for (int f = 0; f < 256; ++f)
                    runner.buffer.setSample(ch, f, noise.nextFloat());
            processor->processBlock(runner.buffer, runner.midi);
        }
        EXPECT_EQ(*processor->getLoopBuffer(handles[0], 0), before);
    }
}

TEST_F(SessionArchiveTest, HostileArchivesNeverCrashAndLeaveTheSessionAsItWas)
{
    const auto original = processor->getVoiceHandles();
    ASSERT_EQ(original.size(), 1u);
    const auto originalAudio = *processor->getLoopBuffer(original[0], 0);
    struct Case {
        const char* kind;
        const char* error; // start of the whole-load error
    };
    // All cases run on one processor, one after the other, so a case that disturbed the session
    // would also fail those after it. "truncated" reports a missing manifest because a ZIP's
    // directory sits at the end of the file: once it is cut off, no entry can be found.
    const Case cases[] = {
        {"missing_manifest", "Missing manifest.json"},
        {"manifest_not_json", "Invalid manifest.json"},
        {"schema3", "Unsupported manifest schema version"},
        {"schema_string", "Manifest schemaVersion is missing or invalid"},
        {"truncated", "Missing manifest.json"},
        {"bad_wav_everywhere", "No loop of the archive could be loaded"},
        {"huge_declared", "No loop of the archive could be loaded"},
        {"numbers_1e300", "No loop of the archive could be loaded"},
        {"zip_bomb", "No loop of the archive could be loaded"},
    };
    SessionArchive::Limits limits;
    // 480000 frames of stereo float audio come to 3.84 MB, so a loader that stops at this limit
    // stays far below the memory bound checked after the loop.
    limits.maxLoopFrames = 10u * 48000u; // 10 s: the bomb's 400 MB is far beyond it
    // Taken before the first case, since the peak can't be reset later.
    const long rssBefore = peakRssKb();
    for (const auto& c : cases) {
        SessionArchive::LoadResult result;
        EXPECT_FALSE(SessionArchive::load(*processor, make(c.kind), result, limits)) << c.kind;
        EXPECT_TRUE(result.error.startsWith(c.error)) << c.kind << ": " << result.error;
        EXPECT_EQ(processor->getVoiceHandles(), original) << c.kind;
        EXPECT_EQ(*processor->getLoopBuffer(original[0], 0), originalAudio) << c.kind;
    }
    // Bounded: no case got near the 400 MB the bomb inflates to.
    EXPECT_LT(peakRssKb() - rssBefore, 150L * 1024L);

    // The bad names are looked up, never written anywhere: two entries load,
    // the missing pair is reported.
    SessionArchive::LoadResult result;
    // One usable loop is enough for the load to succeed. Problems with single loops go to `errors`
    // with a zero-based index, so loop[2] is the third entry.
    ASSERT_TRUE(SessionArchive::load(*processor, make("bad_paths"), result, limits)) << result.error;
    EXPECT_EQ(result.loadedLoopCount, 2);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_EQ(result.errors[0], "loop[2]: missing wav entry");
    EXPECT_FALSE(juce::File("/etc/absolute.wav").exists());
}

TEST_F(SessionArchiveTest, AFailedSaveLeavesTheTargetAsItWas)
{
    const auto target = folder.getChildFile("keep.zip");
    ASSERT_TRUE(target.replaceWithText("the old archive"));
    juce::String error;
    // The extension alone makes this path invalid, and no take.wav may appear: the file count at
    // the end would see it.
    EXPECT_FALSE(SessionArchive::save(*processor, folder.getChildFile("take.wav"), {}, &error));
    EXPECT_EQ(error, "Invalid archive path");

    // A folder in the target's place can't be replaced: the save fails whole.
    const auto blocked = folder.getChildFile("blocked.zip");
    // The file inside keeps the folder from being empty, so it can be neither deleted as an empty
    // folder nor replaced by a rename.
    ASSERT_TRUE(blocked.createDirectory());
    ASSERT_TRUE(blocked.getChildFile("inside").replaceWithText("x"));
    EXPECT_FALSE(SessionArchive::save(*processor, blocked, {}, &error));
    EXPECT_TRUE(error.startsWith("Failed to write zip archive")) << error;
    EXPECT_TRUE(blocked.getChildFile("inside").existsAsFile());
    EXPECT_EQ(target.loadFileAsString(), "the old archive");
    // No temporary file is left beside the target.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST(ZipArchiveWriter, WritesWhatZipReadersReadAndRefusesWhatItWouldWriteWrong)
{
    const juce::TemporaryFile file(".zip");
    // The text is exactly 8 bytes, without a terminating null, which would otherwise become part
    // of the entry.
    juce::MemoryBlock json("{\"a\": 1}", 8);
    {
        juce::FileOutputStream out(file.getFile());
        ZipArchiveWriter zip(out);
        // A stored entry announces its size first. The two writes of 3 bytes use up the 6, the
        // seventh byte is refused, and the refusal leaves the entry intact so that it can still be
        // ended.
        ASSERT_TRUE(zip.beginStored("audio.bin", 6));
        EXPECT_TRUE(zip.writeStored("abc", 3));
        EXPECT_TRUE(zip.writeStored("def", 3));
        EXPECT_FALSE(zip.writeStored("g", 1)) << "more bytes than announced";
        EXPECT_TRUE(zip.endStored());
        EXPECT_TRUE(zip.addDeflated("small.json", json));

        // Fewer bytes than announced, and an entry that would pass 4 GiB.
        EXPECT_TRUE(zip.beginStored("short.bin", 4));
        EXPECT_TRUE(zip.writeStored("ab", 2));
        // Two of the four announced bytes are missing, so the entry can't be ended. tooLarge()
        // stays false because it tells of the size limit alone.
        EXPECT_FALSE(zip.endStored());
        EXPECT_FALSE(zip.tooLarge());
        // A ZIP's classic size fields have 32 bits and end at 4294967295. The announced 5000000000
        // is over that, so the refusal comes before any audio is written.
        EXPECT_FALSE(zip.beginStored("huge.wav", 5'000'000'000ull));
        EXPECT_TRUE(zip.tooLarge());
    }
    // What was written before the refusals reads back, CRCs checked.
    {
        // JUCE opens an existing file for appending, so the position is set back to 0 and the file
        // cut there. Otherwise the new archive would follow the bytes of the first block, whose
        // stream its scope has closed by now.
        juce::FileOutputStream out(file.getFile());
        out.setPosition(0);
        out.truncate();
        ZipArchiveWriter zip(out);
        ASSERT_TRUE(zip.beginStored("audio.bin", 6));
        zip.writeStored("abcdef", 6);
        ASSERT_TRUE(zip.endStored());
        ASSERT_TRUE(zip.addDeflated("small.json", json));
        // Readers find the entries through the directory at the end of the file, so the archive
        // has to be finished before the stream closes.
        ASSERT_TRUE(zip.finish());
    }
    // testzip() returns None when the CRC of every entry matches. The listing then pins names,
    // methods and contents in one string.
    const auto listing = run("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                             "print(z.testzip(), [(i.filename, i.compress_type, z.read(i)) for i in z.infolist()])\" "
                             + file.getFile().getFullPathName().quoted());
    EXPECT_EQ(listing.trim(), "None [('audio.bin', 0, b'abcdef'), ('small.json', 8, b'{\"a\": 1}')]");
}

} // namespace session_archive_test
