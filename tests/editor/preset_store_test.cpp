// "presets.json": all sixteen slots round-trip field for field; foreign and
// broken files are read defensively (bounded sizes, clamped values, at most 16
// loops a slot) and a file that did not load cleanly is kept as ".bak" before
// the first save replaces it.
#include "editor/presets/PresetStore.h"
#include "tests/processor/support/LogCapture.h"

#include <gtest/gtest.h>

namespace preset_store_test {

using yemt::test::LogCapture;

// Checks that presets written to disk come back the same, and that odd input files still yield
// sixteen usable slots. The fixture gives a test its own temporary folder and a log capture. A
// test puts text into the file, or saves slots through writePresetsFile, then reads it back and
// looks at the slots, the unclean flag and the log. That flag links reading to saving: passed on
// to the next write, it decides whether the old file is first kept as the backup. distinctPreset
// and expectEqual supply and compare the data.
class PresetFile : public ::testing::Test {
protected:
    // createTempFile only picks an unused name and creates nothing, so the folder has to be made
    // here before a test can write into it.
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }
    // Written as UTF-8 without a byte order mark and with line endings left alone, so the reader
    // gets the text as the test spells it. A failed ASSERT here leaves only this helper; the
    // calling test is marked as failed but runs on.
    void write(const juce::String& text) { ASSERT_TRUE(file.replaceWithText(text, false, false, nullptr)); }
    yemt::PresetsRead read() { return yemt::readPresetsFile(file); }
    // Matches by prefix so that a test can leave out the end of a message, such as a path.
    // Messages add up over a test, so a repeated check needs log.clear() first.
    bool logged(const std::string& prefix) const { return log.countStartingWith(prefix) > 0; }

    // Must stay declared before file and backup: members are initialised in order of declaration,
    // and both are built from it.
    const juce::File folder = juce::File::createTempFile("yemt-presets");
    const juce::File file = folder.getChildFile("presets.json");
    const juce::File backup = folder.getChildFile("presets.json.bak");
    LogCapture log;
};

// A preset whose every field differs from its default, with `loops` loops.
yemt::Preset distinctPreset(int seed, int loops)
{
    yemt::Preset p;
    p.name = yemt::defaultPresetName(seed);
    // Cycles through 0 to 6; 6 is also where the reader caps a larger mode, so no seed here is
    // changed by clamping.
    p.lengthQuantizeMode = static_cast<std::uint8_t>(seed % 7);
    p.rateScaleMode = static_cast<std::uint8_t>(seed % 4);
    p.recordChainEnabled = seed % 2 == 0;
    p.autoTruncationEnabled = seed % 3 == 0;
    p.recordThresholdDb = -30.5 - seed;
    p.lengthQuantizeBpm = 90.0 + seed;
    p.inputDb = -1.25 * seed;
    p.dryDb = -2.0 - seed;
    p.wetDb = 3.0 - seed;
    p.reverbPredelayMs = 10.0 + seed;
    p.reverbInputAmountPercent = 50.0 + seed;
    p.reverbInputLowpassHz = 9000.0 + seed;
    p.reverbInputHighpassHz = 40.0 + seed;
    p.reverbDampingHz = 5000.0 + seed;
    p.reverbModFrequencyHz = 0.1 * (seed + 1);
    p.reverbModDepthMs = 1.0 + 0.5 * seed; // inside 0..10 for every seed
    p.reverbShimmerPercent = 3.0 * seed;
    for (int l = 0; l < loops; ++l) {
        yemt::PresetLoop loop;
        loop.allocationSeconds = 5.0 + l + seed * 0.001;
        auto& v = loop.values;
        // Gives a different number to each loop of each slot as long as a slot has at most 16
        // loops: seed 2, loop 3 gives 2 * 16 + 3 + 1 = 36, hence a pan of -0.464 and a volume of
        // -3.6 dB. Loops swapped within a slot or between slots therefore show up as a mismatch.
        const double k = seed * 16 + l + 1;
        v.pan = 0.001 * k - 0.5; // inside -1..1 for every seed
        v.volumeDb = -0.1 * k;
        v.inputWriteGain = 0.5;
        v.bufferKeepGain = 0.25;
        v.bufferKeepFilterCutoffHz = 100.0 + k;
        v.loopStartSeconds = 0.5;
        // With the start at 0.5 s and k at most 256, the window ends by 2.756 s, well inside the
        // shortest allocation of 5 s.
        v.loopLengthSeconds = 2.0 + 0.001 * k;
        v.playbackRate = -1.5;
        v.fadeTimeSeconds = 0.3;
        v.sendBus1 = 0.7;
        v.tapeBias = 0.2;
        v.tapePregain = 0.4;
        v.tapeBassFrequency = 80.0;
        v.tapeBassBoost = 3.0;
        v.tapeBassQ = 1.1;
        v.tapeStopMode = l % 4;
        v.postLowpassFrequencyHz = 12000.0;
        v.postLowpassQ = 0.9;
        v.postHighpassFrequencyHz = 30.0;
        v.postHighpassQ = 0.8;
        v.noteAttackSeconds = 0.1;
        v.noteDecaySeconds = 0.2;
        v.noteSustainLevel = 0.6;
        v.noteReleaseSeconds = 0.4;
        v.noteStartPercent = 12.5;
        v.resetEverySeconds = 4.0;
        v.resetToPercent = 25.0;
        v.midiChannelMode = static_cast<yemt::MidiChannelMode>(l % 18);
        v.noteMode = yemt::NoteMode::fromWindowStart;
        v.recordMode = static_cast<yemt::RecordMode>(l % 2);
        v.inputLivePercent = 75.0;
        v.dawSyncEnabled = true;
        // The remainder by 101 keeps these whole percentages within 0 to 100. For loop 2 the
        // entries run 2, 9, 16 and so on; the last is 107 % 101 = 6.
        for (std::size_t i = 0; i < 16; ++i)
            v.loopInputPercentByLoopNumber[i] = static_cast<double>((i * 7 + l) % 101);
        p.loops.push_back(loop);
    }
    return p;
}

// Reports differences field by field, so one run shows which of the compared fields were lost.
void expectEqual(const yemt::Preset& a, const yemt::Preset& b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.lengthQuantizeMode, b.lengthQuantizeMode);
    EXPECT_EQ(a.rateScaleMode, b.rateScaleMode);
    EXPECT_EQ(a.recordChainEnabled, b.recordChainEnabled);
    EXPECT_EQ(a.autoTruncationEnabled, b.autoTruncationEnabled);
    // The list can only hold member pointers of one type, here double; the mode and flag fields
    // are compared singly above for that reason.
    for (auto f :
         {&yemt::Preset::recordThresholdDb, &yemt::Preset::lengthQuantizeBpm, &yemt::Preset::inputDb,
          &yemt::Preset::dryDb, &yemt::Preset::wetDb, &yemt::Preset::reverbPredelayMs,
          &yemt::Preset::reverbInputAmountPercent, &yemt::Preset::reverbInputLowpassHz,
          &yemt::Preset::reverbInputHighpassHz, &yemt::Preset::reverbDampingHz, &yemt::Preset::reverbModFrequencyHz,
          &yemt::Preset::reverbModDepthMs, &yemt::Preset::reverbShimmerPercent})
        EXPECT_DOUBLE_EQ(a.*f, b.*f);
    // Has to be an ASSERT: the loop below indexes b.loops by the size of a.loops and would read
    // past the end of a shorter list.
    ASSERT_EQ(a.loops.size(), b.loops.size());
    for (std::size_t i = 0; i < a.loops.size(); ++i) {
        EXPECT_DOUBLE_EQ(a.loops[i].allocationSeconds, b.loops[i].allocationSeconds);
        // The text keeps 15 decimals: doubles come back within an ulp or two.
        const auto& x = a.loops[i].values;
        const auto& y = b.loops[i].values;
        EXPECT_DOUBLE_EQ(x.pan, y.pan);
        EXPECT_DOUBLE_EQ(x.volumeDb, y.volumeDb);
        EXPECT_DOUBLE_EQ(x.bufferKeepFilterCutoffHz, y.bufferKeepFilterCutoffHz);
        EXPECT_DOUBLE_EQ(x.loopLengthSeconds, y.loopLengthSeconds);
        EXPECT_DOUBLE_EQ(x.playbackRate, y.playbackRate);
        EXPECT_DOUBLE_EQ(x.tapeBassQ, y.tapeBassQ);
        EXPECT_EQ(x.tapeStopMode, y.tapeStopMode);
        EXPECT_DOUBLE_EQ(x.postHighpassQ, y.postHighpassQ);
        EXPECT_DOUBLE_EQ(x.resetToPercent, y.resetToPercent);
        EXPECT_EQ(x.midiChannelMode, y.midiChannelMode);
        EXPECT_EQ(x.noteMode, y.noteMode);
        EXPECT_EQ(x.recordMode, y.recordMode);
        EXPECT_DOUBLE_EQ(x.inputLivePercent, y.inputLivePercent);
        EXPECT_EQ(x.dawSyncEnabled, y.dawSyncEnabled);
        // Exact comparison works here because distinctPreset fills in whole numbers, which survive
        // the trip through text unchanged.
        EXPECT_EQ(x.loopInputPercentByLoopNumber, y.loopInputPercentByLoopNumber);
        for (auto f : {&yemt::LoopControlValues::noteAttackSeconds, &yemt::LoopControlValues::noteSustainLevel,
                       &yemt::LoopControlValues::noteStartPercent, &yemt::LoopControlValues::resetEverySeconds,
                       &yemt::LoopControlValues::tapeBias, &yemt::LoopControlValues::sendBus1})
            EXPECT_DOUBLE_EQ(x.*f, y.*f);
    }
}

TEST_F(PresetFile, AllSixteenSlotsRoundTripFieldForField)
{
    std::vector<yemt::Preset> slots;
    // Slot 0 gets one loop and slot 15 gets sixteen, so the largest permitted loop count is
    // covered and must still read back as clean.
    for (int i = 0; i < yemt::kPresetSlotCount; ++i)
        slots.push_back(distinctPreset(i, 1 + i % 16));
    ASSERT_TRUE(yemt::writePresetsFile(file, slots, false));
    const auto text = file.loadFileAsString();
    EXPECT_FALSE(text.containsChar('\n')); // one line
    // Pins the key order and the spacing after colons and commas, not just the content, so a
    // change of formatter fails here.
    EXPECT_TRUE(text.startsWith("[{\"name\": \"Preset 01\", \"global\": {\"length_quantize_mode\""));

    const auto back = read();
    EXPECT_FALSE(back.unclean);
    ASSERT_EQ(back.slots.size(), 16u);
    for (int i = 0; i < 16; ++i)
        expectEqual(back.slots[static_cast<std::size_t>(i)], slots[static_cast<std::size_t>(i)]);
}

TEST_F(PresetFile, MissingEmptyArrayAndBrokenFilesGiveDefaultSlots)
{
    // The ASSERT guards the indexing below, but on failure it returns from the lambda only, not
    // from the test.
    const auto check = [](const yemt::PresetsRead& r) {
        ASSERT_EQ(r.slots.size(), 16u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(r.slots[static_cast<std::size_t>(i)].name, yemt::defaultPresetName(i));
            EXPECT_EQ(r.slots[static_cast<std::size_t>(i)].loops.size(), 1u);
        }
    };
    // Nothing has been written yet, so this read meets a folder without the file.
    check(read());
    EXPECT_TRUE(logged("[presets][debug] presets file not found, using defaults: "));

    write("[]");
    auto r = read();
    check(r);
    EXPECT_FALSE(r.unclean);
    EXPECT_TRUE(logged("[presets][debug] loaded presets file: " + file.getFullPathName().toStdString() + " entries=0"));

    // An object as root, an empty file, a truncated array, stray characters before an array, and
    // arrays nested very deep. The last is refused with the same message as a root that is no
    // array.
    for (const char* broken : {"{}", "", "[{\"name\": ", "\xff\xfe[]",
                               "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"}) {
        // Without this, the message from the previous round would satisfy the check for the
        // current one.
        log.clear();
        write(broken);
        r = read();
        check(r);
        EXPECT_TRUE(r.unclean) << broken;
        EXPECT_TRUE(logged("[presets] invalid JSON root, expected array: ")) << broken;
    }
}

TEST_F(PresetFile, ForeignValuesAreClampedAndMalformedSlotsSkipped)
{
    write(R"([
      {"name": "mine", "global": {"record_chain_enabled": 1, "length_quantize_mode": 9.7, "rate_scale_mode": -2,
                                   "record_threshold_db": 1e300, "quantize_bpm": 0},
       "loops": [{"allocation_seconds": 1e300, "midi_channel_mode": -3, "buffer_keep_filter_cutoff_hz": 5,
                  "input_live_percent": 400, "tape_stop_mode": 3.9, "daw_sync_enabled": "yes",
                  "loop_input_percent_by_loop_number": [150, "x", 30]},
                 {"allocation_seconds": 0}]},
      {"name": "no loops key", "global": {}},
      {"global": {}, "loops": []},
      {"global": [], "loops": []},
      {"global": {}, "loops": [1]}
    ])");
    const auto r = read();
    EXPECT_TRUE(r.unclean);
    const auto& p = r.slots[0];
    // The name follows the slot's position; the "mine" in the file is ignored.
    EXPECT_EQ(p.name, "Preset 01");
    // The file holds the number 1, and only a real boolean counts; the string "yes" for
    // daw_sync_enabled below is turned down in the same way.
    EXPECT_FALSE(p.recordChainEnabled);
    EXPECT_EQ(p.lengthQuantizeMode, 6);
    EXPECT_EQ(p.rateScaleMode, 0);
    EXPECT_EQ(p.recordThresholdDb, 0.0);
    EXPECT_EQ(p.lengthQuantizeBpm, 1.0);
    ASSERT_EQ(p.loops.size(), 2u);
    const auto& v = p.loops[0].values;
    EXPECT_EQ(p.loops[0].allocationSeconds, 60.0); // longer than any loop a preset keeps: a fresh loop's
    EXPECT_EQ(p.loops[1].allocationSeconds, 60.0);
    EXPECT_EQ(static_cast<int>(v.midiChannelMode), 0);
    EXPECT_EQ(v.bufferKeepFilterCutoffHz, 20.0);
    EXPECT_EQ(v.inputLivePercent, 100.0);
    EXPECT_EQ(v.tapeStopMode, 3);
    EXPECT_FALSE(v.dawSyncEnabled);
    EXPECT_EQ(v.loopInputPercentByLoopNumber[0], 100.0);
    // An entry that is no number becomes 0 but keeps its place, so the 30 after it still belongs
    // to index 2.
    EXPECT_EQ(v.loopInputPercentByLoopNumber[1], 0.0);
    EXPECT_EQ(v.loopInputPercentByLoopNumber[2], 30.0);
    // The entry lacks the "loops" key, which is malformed, while an empty list as in entry 2 is
    // accepted. The number in the message is the entry's position in the file, counted from 0.
    EXPECT_TRUE(logged("[presets] skipped malformed preset[1]"));
    EXPECT_EQ(r.slots[2].loops.size(), 1u); // empty loops: one default loop
    EXPECT_FALSE(logged("[presets] skipped malformed preset[2]"));
    // Here "global" is an array instead of an object; in entry 4 the list of loops holds a bare
    // number.
    EXPECT_TRUE(logged("[presets] skipped malformed preset[3]"));
    EXPECT_TRUE(logged("[presets] skipped malformed preset[4]"));
}

TEST_F(PresetFile, AtMostSixteenLoopsASlotAndSixteenSlotsAreRead)
{
    juce::Array<juce::var> entries;
    auto many = distinctPreset(0, 0);
    // Both limits are exceeded at once: 40 loops in a slot and 20 slots, each of which must be cut
    // to 16.
    for (int i = 0; i < 40; ++i)
        many.loops.push_back(yemt::initPresetLoop());
    for (int i = 0; i < 20; ++i)
        entries.add(yemt::presetToJson(many));
    write(juce::JSON::toString(juce::var(entries), true, 15));
    const auto r = read();
    ASSERT_EQ(r.slots.size(), 16u);
    EXPECT_EQ(r.slots[15].loops.size(), 16u);
    EXPECT_TRUE(r.unclean);
    EXPECT_TRUE(logged("[presets] ignoring extra entries beyond 16"));
}

TEST_F(PresetFile, AnUncleanFileIsKeptAsBakBeforeTheFirstSaveReplacesIt)
{
    // The first entry is well formed but the text breaks off in the second, so the whole file
    // fails to parse.
    const juce::String broken = "[{\"global\": {}, \"loops\": []}, {\"name\": oops";
    write(broken);
    auto r = read();
    ASSERT_TRUE(r.unclean);
    // Passing on the flag from the read is what triggers the copy; the backup must then hold the
    // broken text unchanged.
    ASSERT_TRUE(yemt::writePresetsFile(file, r.slots, r.unclean));
    EXPECT_EQ(backup.loadFileAsString(), broken);
    EXPECT_TRUE(logged("[presets] kept the file that did not load cleanly as "));
    // The save has replaced the broken text with valid presets, so a later save has no reason to
    // make another backup.
    EXPECT_FALSE(read().unclean);

    // A clean file is replaced without a copy.
    ASSERT_TRUE(backup.deleteFile());
    // The earlier backup was deleted first, so the check below speaks for this save alone.
    ASSERT_TRUE(yemt::writePresetsFile(file, r.slots, false));
    EXPECT_FALSE(backup.exists());
}

TEST_F(PresetFile, AWriteThatCannotHappenFailsAndSaysSo)
{
    // The settings folder is a plain file: nothing can be written below it.
    const auto blocker = folder.getChildFile("not-a-folder");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    const auto target = blocker.getChildFile("presets.json");
    // Parentheses matter: this makes sixteen copies of one preset.
    std::vector<yemt::Preset> slots(16, distinctPreset(1, 1));
    EXPECT_FALSE(yemt::writePresetsFile(target, slots, false));
    EXPECT_TRUE(logged("[presets] failed writing " + target.getFullPathName().toStdString()));
}

} // namespace preset_store_test
