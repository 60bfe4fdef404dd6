// What musicians have saved through the editor must keep loading, unchanged:
// "presets.json" and a session archive in fixtures/stored/ were written by the
// looper itself, and each is read back and written again byte for byte (the
// archive's JSON and WAV entries; its manifest's date is the day of the save).
#include "editor/YEMTEditor.h"
#include "editor/presets/PresetStore.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/StoredFixtures.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <map>

namespace stored_formats_test {

using namespace yemt;
using namespace yemt::test;
namespace Id = ControlParamId;

// The path lies in the source tree, not the build folder, so a run that writes the fixtures
// replaces the very files later runs compare with.
const juce::File kFixtures = juce::File(yemt::test::sourceFolder()).getChildFile("tests/editor/fixtures/stored");

// `folder` is derived from the harness's settings folder, so the harness must stay declared before
// it.
class StoredEditorFormats : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works without its
    // folder.
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }

    ProcessorHarness harness;
    const juce::File folder = harness.settingsFolder.getChildFile("stored-formats");
};

// ---- presets ----

std::vector<Preset> richPresets()
{
    // Every value depends only on the slot i and the loop n, never on time or chance, so each run
    // gives the same presets. Changing any of them changes the bytes and means writing
    // presets.json anew.
    std::vector<Preset> slots;
    for (int i = 0; i < kPresetSlotCount; ++i) {
        auto preset = initPresetGlobals();
        preset.name = defaultPresetName(i);
        const double k = static_cast<double>(i);
        // The modes and switches cycle with different periods, so neighbouring slots hold
        // different combinations and a value read into the wrong slot shows up in the comparison.
        preset.lengthQuantizeMode = static_cast<std::uint8_t>(i % 7);
        preset.rateScaleMode = static_cast<std::uint8_t>(i % 4);
        preset.recordChainEnabled = i % 2 == 0;
        preset.autoTruncationEnabled = i % 3 == 0;
        // The levels move with the slot: slot 5 gets a threshold of -55 dB, an input of -8 dB and
        // a wet level of -6.5 dB.
        preset.recordThresholdDb = -60.0 + k;
        preset.lengthQuantizeBpm = 90.0 + k;
        preset.inputDb = -3.0 - k;
        preset.dryDb = -1.5;
        preset.wetDb = -9.0 + 0.5 * k;
        preset.reverbPredelayMs = 15.0;
        preset.reverbInputAmountPercent = 60.0;
        preset.reverbInputLowpassHz = 11000.0;
        preset.reverbInputHighpassHz = 90.0;
        preset.reverbDampingHz = 4500.0;
        preset.reverbModFrequencyHz = 1.2;
        preset.reverbModDepthMs = 3.5;
        preset.reverbShimmerPercent = 20.0 + k;
        // Slots hold one, two or three loops in turn: slot 0 has one, slot 1 two, slot 2 three,
        // slot 3 one again. Slot 5 has three, which the check of its third loop relies on.
        for (int n = 0; n <= i % 3; ++n) {
            auto loop = initPresetLoop();
            // A reference into the local loop, so everything set through it has to be in place
            // before the loop is copied into the preset below.
            auto& v = loop.values;
            loop.allocationSeconds = 30.0 + 5.0 * n;
            v.pan = -0.5 + 0.25 * n;
            v.volumeDb = -4.0 - k;
            v.bufferKeepGain = 0.85;
            v.bufferKeepFilterCutoffHz = 2500.0;
            v.loopStartSeconds = 1.5;
            v.loopLengthSeconds = 12.25;
            v.playbackRate = -1.5;
            v.fadeTimeSeconds = 0.05;
            v.sendBus1 = 0.4;
            // The third loop (n = 2) gets 0.3 + 0.05 * 2 = 0.4, the value the test looks for in
            // slot 5.
            v.tapeBias = 0.3 + 0.05 * n;
            v.tapePregain = 1.75;
            v.tapeBassFrequency = 98.0;
            v.tapeBassBoost = 6.0;
            v.tapeBassQ = 1.5;
            v.tapeStopMode = (i + n) % 4;
            v.postLowpassFrequencyHz = 9000.0;
            v.postHighpassFrequencyHz = 140.0;
            v.noteAttackSeconds = 0.75;
            v.noteSustainLevel = 0.6;
            v.noteStartPercent = 25.0;
            v.resetEverySeconds = 8.0;
            v.resetToPercent = 50.0;
            // The casts check nothing, so the ranges of these remainders have to follow the enums
            // when those change.
            v.midiChannelMode = static_cast<yemt::MidiChannelMode>((i + n) % 18);
            v.noteMode = static_cast<yemt::NoteMode>(n % 2);
            v.recordMode = static_cast<yemt::RecordMode>(i % 2);
            v.inputLivePercent = 75.0;
            // Only a slot's second loop has this on, so slots with a single loop have it nowhere.
            v.dawSyncEnabled = n == 1;
            // The slot number serves as the index here, so the table needs a place for every slot
            // up to kPresetSlotCount - 1. One entry differs per slot, which would reveal a shift
            // by one.
            v.loopInputPercentByLoopNumber[static_cast<std::size_t>(i)] = 45.0;
            preset.loops.push_back(loop);
        }
        slots.push_back(std::move(preset));
    }
    return slots;
}

TEST_F(StoredEditorFormats, PresetsAreReadAndWrittenBackByteForByte)
{
    const auto fixture = kFixtures.getChildFile("presets.json");
    // In this mode the test only produces the fixture and compares nothing, so a second, normal
    // run is needed to check it.
    if (writingStoredFixtures()) {
        ASSERT_TRUE(kFixtures.createDirectory());
        ASSERT_TRUE(writePresetsFile(fixture, richPresets(), false));
        return;
    }
    const auto read = readPresetsFile(fixture);
    EXPECT_FALSE(read.unclean);
    ASSERT_EQ(read.slots.size(), static_cast<std::size_t>(kPresetSlotCount));
    // Checks one value directly, as two equal files alone wouldn't show that the reader put a
    // number in the right field. The comparison is exact: the decimal text must give back the same
    // double.
    EXPECT_EQ(read.slots[5].loops[2].values.tapeBias, 0.4);
    const auto again = folder.getChildFile("presets.json");
    ASSERT_TRUE(writePresetsFile(again, read.slots, false));
    // This comparison covers reading and writing together: a field the reader drops or rounds
    // comes out different. The one below leaves the reader out, so if only this one fails, the
    // reader is at fault.
    EXPECT_EQ(fileBytes(again), fileBytes(fixture));
    // And what today's code writes from the same values is that file.
    const auto written = folder.getChildFile("written.json");
    ASSERT_TRUE(writePresetsFile(written, richPresets(), false));
    EXPECT_EQ(fileBytes(written), fileBytes(fixture));
}

// ---- session archives ----

// Every entry of an archive by name, the manifest without its date.
std::map<juce::String, juce::MemoryBlock> entriesOf(const juce::File& archive)
{
    // Keyed by name, so the order of the entries in the archive plays no part in the comparison.
    // If a name occurred twice, the later entry would win.
    std::map<juce::String, juce::MemoryBlock> out;
    juce::ZipFile zip(archive);
    for (int i = 0; i < zip.getNumEntries(); ++i) {
        const auto* entry = zip.getEntry(i);
        std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(i));
        // ASSERT can't be used in a function that returns a value, so the failure is recorded here
        // and the entry skipped before the null stream is read.
        EXPECT_NE(in, nullptr) << entry->filename;
        if (in == nullptr)
            continue;
        juce::MemoryBlock block;
        in->readIntoMemoryBlock(block);
        if (entry->filename == "manifest.json") {
            // The manifest is parsed and printed again to drop the date. Both archives go through
            // this, so their manifests are compared by content and not by layout; all other
            // entries keep their raw bytes.
            auto manifest = juce::JSON::parse(block.toString());
            if (auto* o = manifest.getDynamicObject())
                o->removeProperty("createdLocalDate");
            // append() adds to what is there, so the original text has to be cleared first. The
            // length is counted in UTF-8 bytes, which can be more than the number of characters.
            block.reset();
            block.append(juce::JSON::toString(manifest).toRawUTF8(),
                         juce::JSON::toString(manifest).getNumBytesAsUTF8());
        }
        out[entry->filename] = block;
    }
    return out;
}

// Replaces all loops with two of known audio, then sets values through the editor's footer.
// Processing stays suspended until the imported loops are published, and the footer comes after
// that.
void fillSession(YEMTProcessor& processor, YEMTEditor& editor)
{
    processor.suspendProcessing(true);
    processor.removeAllLoops();
    for (int n = 1; n <= 2; ++n) {
        const std::uint32_t frames = 2400u * static_cast<std::uint32_t>(n);
        juce::String status;
        const auto id = processor.createLoop(frames, &status, std::nullopt, std::nullopt, n + 2);
        ASSERT_TRUE(id.has_value()) << status;
        std::vector<double> l(frames), r(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The index is made signed before the subtraction, since an unsigned 0 - 25 would
            // wrap. Left runs from -0.78125 to 0.75 and right from -0.9375 to 0.875; with divisors
            // of 32 and 16 every sample is exact in a float WAV.
            l[i] = static_cast<double>(static_cast<int>(i % 50) - 25) / 32.0;
            r[i] = static_cast<double>(static_cast<int>(i % 30) - 15) / 16.0;
        }
        // The windows differ: the first loop's runs from frame 120 to 2160 of 2400, the second's
        // from 240 to 4560 of 4800.
        LoopSnapshotImport import;
        import.left = l.data();
        import.right = r.data();
        import.frames = frames;
        import.contentStartFrame = 0;
        import.contentEndFrame = frames;
        import.loopStartFrame = 120u * static_cast<std::uint32_t>(n);
        import.loopEndFrame = frames - 240u;
        import.sampleRateHz = 48000;
        import.sourceSampleRateHz = 48000;
        ASSERT_EQ(processor.getEngine().importLoopSnapshot(*id, import), EngineStatus::ok);
    }
    processor.drainAndPublishControlState();
    processor.suspendProcessing(false);

    // Every global and one loop's values, set as the footer sets them.
    const std::pair<int, double> globals[] = {{Id::lengthQuantizeMode, 3},
                                              {Id::recordChainEnabled, 1},
                                              {Id::recordThresholdDb, -45},
                                              {Id::lengthQuantizeBpm, 104},
                                              {Id::inputDb, -4},
                                              {Id::dryDb, -2},
                                              {Id::wetDb, -11},
                                              {Id::reverbPredelayMs, 25},
                                              {Id::reverbInputAmountPercent, 70},
                                              {Id::reverbInputLowpassHz, 12000},
                                              {Id::reverbInputHighpassHz, 60},
                                              {Id::reverbDampingHz, 5200},
                                              {Id::reverbModFrequencyHz, 0.9},
                                              {Id::reverbModDepthMs, 3.25},
                                              {Id::rateScaleMode, 2},
                                              {Id::autoTruncationEnabled, 1},
                                              {Id::reverbShimmerPercent, 35}};
    // These values go through the editor rather than straight into the processor, so the archive
    // is written from the state a user's edits would leave.
    for (const auto& [id, value] : globals)
        editor.getFooter().setParameterValue(id, value);
    // Values such as -0.35 and 1.1 have no exact binary form. They make the byte comparison also
    // test that a number read from JSON is printed with the same digits again.
    const std::pair<int, double> loop[] = {{Id::pan, -0.35},
                                           {Id::volumeDb, -7},
                                           {Id::bufferKeepGain, 0.8},
                                           {Id::inputWriteGain, 0.6},
                                           {Id::playbackRate, -1.25},
                                           {Id::fadeTimeSeconds, 0.04},
                                           {Id::sendBus1, 0.3},
                                           {Id::tapeStopMode, 2},
                                           {Id::tapeBias, 0.45},
                                           {Id::tapePregain, 3.5},
                                           {Id::tapeBassBoost, 5},
                                           {Id::tapeBassQ, 1.1},
                                           {Id::postLowpassQ, 0.55},
                                           {Id::postHighpassQ, 0.65},
                                           {Id::noteAttackSeconds, 0.3},
                                           {Id::noteDecaySeconds, 0.2},
                                           {Id::noteSustainLevel, 0.7},
                                           {Id::noteReleaseSeconds, 1.2},
                                           {Id::noteStartPercent, 15},
                                           {Id::midiChannelMode, 4},
                                           {Id::noteMode, 1},
                                           {Id::recordMode, 1},
                                           {Id::resetEverySeconds, 2.5},
                                           {Id::resetToPercent, 40},
                                           {Id::bufferKeepFilterCutoffHz, 3000},
                                           {Id::inputLivePercent, 65}};
    for (const auto& [id, value] : loop)
        editor.getFooter().setParameterValue(id, value);
}

TEST_F(StoredEditorFormats, ASessionArchiveLoadsAndSavesAsItWasWritten)
{
    const auto fixture = kFixtures.getChildFile("session.zip");
    if (writingStoredFixtures()) {
        auto processor = ProcessorHarness::makePrepared();
        YEMTEditor editor(*processor);
        fillSession(*processor, editor);
        // This first archive is only a step on the way and goes into the temporary folder; the
        // fixture is what the second looper saves.
        const auto first = folder.getChildFile("first.zip");
        ASSERT_TRUE(editor.getSessions().saveSessionArchive(first));
        // Written by a looper that loaded it, so the loops' windows and the
        // selection are the ones the editor shows, not those of loops made
        // behind its back.
        auto loaded = ProcessorHarness::makePrepared();
        // The editor holds a reference to its processor, so it is declared after it and destroyed
        // first.
        YEMTEditor loadedEditor(*loaded);
        ASSERT_TRUE(loadedEditor.getSessions().loadSessionArchive(first));
        ASSERT_TRUE(loadedEditor.getSessions().saveSessionArchive(fixture));
        return;
    }
    // Nothing is edited between the load and the save, so any difference in the entries comes from
    // one of these two.
    auto processor = ProcessorHarness::makePrepared();
    YEMTEditor editor(*processor);
    ASSERT_TRUE(editor.getSessions().loadSessionArchive(fixture));
    EXPECT_EQ(processor->getVoiceHandles().size(), 2u);
    const auto again = folder.getChildFile("again.zip");
    ASSERT_TRUE(editor.getSessions().saveSessionArchive(again));

    const auto expected = entriesOf(fixture);
    const auto written = entriesOf(again);
    // Two loops with a WAV and a JSON each, the global settings and the manifest make six. Without
    // this check a fixture that couldn't be opened would leave the loop below nothing to compare.
    ASSERT_GE(expected.size(), 6u);
    // Proves that the fixture holds the wet level set in fillSession, since an archive full of
    // defaults would round-trip just as well.
    EXPECT_NE(expected.at("session_global.json").toString().indexOf("\"wetDb\": -11"), -1);
    for (const auto& [name, bytes] : expected) {
        SCOPED_TRACE(name);
        // The name has to be there before at() is called, which would throw for a missing entry.
        ASSERT_EQ(written.count(name), 1u);
        // Comparing inside EXPECT_TRUE keeps the raw blocks out of the log; at most 4000
        // characters of the new entry are printed.
        EXPECT_TRUE(written.at(name) == bytes) << written.at(name).toString().substring(0, 4000);
    }
    // The loop finds missing and changed entries only; the equal count rules out extra ones.
    EXPECT_EQ(written.size(), expected.size());
}

} // namespace stored_formats_test
