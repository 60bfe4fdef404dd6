// What musicians have saved must keep loading, unchanged: the fixtures in
// fixtures/stored/ were written by the looper itself (the state JSON of every
// schema version, the host state chunk of every version, a settings file
// holding a saved session), and each is read back and written again byte for
// byte. A restructuring of the readers and writers that changes a key, the
// order of keys, a default or a number's text shows up here.
#include "app/SettingsFileState.h"
#include "processor/state/StateBase64.h"
#include "processor/state/StateChunk.h"
#include "processor/state/StateJson.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/StoredFixtures.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstring>

namespace stored_formats_test {

using namespace yemt;
using namespace yemt::test;
namespace Id = ControlParamId;

const juce::File kFixtures = juce::File(yemt::test::sourceFolder()).getChildFile("tests/processor/fixtures/stored");

// A file that can't be read fails the test but still returns the block, so the caller runs on and
// its own comparison fails too. EXPECT is used because gtest's ASSERT macros only compile in
// functions returning void.
juce::MemoryBlock fixtureBytes(const juce::String& name)
{
    juce::MemoryBlock block;
    EXPECT_TRUE(kFixtures.getChildFile(name).loadFileAsData(block)) << name;
    return block;
}

std::string fixtureText(const juce::String& name)
{
    // MemoryBlock::toString reads the bytes as UTF-8, so this suits the JSON fixtures; the binary
    // chunks are compared as raw bytes.
    return fixtureBytes(name).toString().toStdString();
}

// Compares bytes written today with the fixture, or writes the fixture.
void expectFixture(const juce::String& name, const void* data, std::size_t size)
{
    const auto file = kFixtures.getChildFile(name);
    if (writingStoredFixtures()) {
        ASSERT_TRUE(kFixtures.createDirectory());
        ASSERT_TRUE(file.replaceWithData(data, size)) << name;
        return;
    }
    const auto expected = fixtureBytes(name);
    // The sizes must match before memcmp, which reads `size` bytes from both sides and would run
    // past the end of a shorter fixture. ASSERT leaves only this function; the calling test goes
    // on.
    ASSERT_EQ(size, expected.getSize()) << name;
    EXPECT_EQ(std::memcmp(data, expected.getData(), size), 0) << name;
}

void expectFixture(const juce::String& name, const std::string& text)
{
    expectFixture(name, text.data(), text.size());
}

// ---- the values the fixtures hold: none of them a default ----

ControlBlock richGlobals()
{
    ControlBlock g;
    g.inputDb = -3.0;
    g.dryDb = -9.5;
    g.wetDb = -1.25;
    g.lengthQuantizeMode = 2;
    g.rateScaleMode = 1;
    g.lengthQuantizeBpm = 97.0;
    g.reverbPredelayMs = 12.5;
    g.reverbInputAmountPercent = 40.0;
    g.reverbInputLowpassHz = 9000.0;
    g.reverbInputHighpassHz = 80.0;
    g.reverbDampingHz = 5000.0;
    g.reverbModFrequencyHz = 0.75;
    g.reverbModDepthMs = 2.0;
    g.reverbShimmerPercent = 25.0;
    g.recordChainEnabled = true;
    g.autoTruncationEnabled = true;
    g.recordThresholdDb = -40.0;
    g.lfos[Id::pan] = {true, true, -0.5, 0.5, 3.0, 0.125};
    g.lfos[Id::wetDb] = {true, true, -12.0, -3.0, 4.0, 0.5};
    // The two leading flags are {false, true} here and {true, false} in the next entry, so a
    // writer or reader that swapped them would change the text.
    g.lfos[Id::reverbModDepthMs] = {false, true, 1.0, 5.0, 8.0, 0.0};
    g.lfos[Id::reverbShimmerPercent] = {true, false, 0.0, 50.0, 16.0, 2.0};
    return g;
}

// Loop n's values, each a little different, all inside a window of
// bufferSeconds.
LoopControlState richLoop(int n, double bufferSeconds)
{
    LoopControlState s;
    const double k = static_cast<double>(n);
    s.pan = -0.75 + 0.25 * k;
    s.volumeDb = -6.5 - k;
    s.inputWriteGain = 0.75;
    s.bufferKeepGain = 0.5 + 0.05 * k;
    s.bufferKeepFilterCutoffHz = 1200.0 * k;
    // The window covers the middle half of the buffer: with 80 seconds it starts at 20 and ends at
    // 60. fillProcessor replaces both values with whole frame positions.
    s.loopLengthSeconds = bufferSeconds * 0.5;
    s.loopStartSeconds = bufferSeconds * 0.25;
    s.playbackRate = n % 2 == 0 ? -0.5 : 1.5;
    s.fadeTimeSeconds = 0.02 * k;
    s.sendBus1 = 0.35;
    // Steps of a tenth have no exact binary form, so the stored text also depends on how many
    // digits are written for a number.
    s.tapeBias = 0.4 - 0.1 * k;
    s.tapePregain = 2.5;
    s.tapeBassFrequency = 110.0;
    s.tapeBassBoost = 3.0 * k;
    s.tapeBassQ = 1.25;
    s.tapeStopMode = n % 4;
    s.postLowpassFrequencyHz = 12000.0;
    s.postLowpassQ = 0.45;
    s.postHighpassFrequencyHz = 120.0;
    s.postHighpassQ = 0.85;
    s.noteAttackSeconds = 0.5;
    s.noteDecaySeconds = 0.25;
    s.noteSustainLevel = 0.65;
    s.noteReleaseSeconds = 1.5;
    s.noteStartPercent = 12.0;
    s.resetEverySeconds = 4.5;
    s.resetToPercent = 33.0;
    s.midiChannelMode = static_cast<yemt::MidiChannelMode>(2 + n);
    // The note mode and the record mode are always opposite: loop 1 gets 1 and 0, loop 2 gets 0
    // and 1. Swapping the two fields would therefore show.
    s.noteMode = static_cast<yemt::NoteMode>(n % 2);
    s.recordMode = static_cast<yemt::RecordMode>((n + 1) % 2);
    s.inputLivePercent = 80.0 - k;
    s.dawSyncEnabled = n % 2 == 1;
    // Loops 1 to 3 fill entries 1 to 3, so each loop has its own pattern; the modulo keeps a
    // larger n inside the array. Entry 15 is set as well, so the end of the list is covered.
    s.loopInputPercentByLoopNumber[static_cast<std::size_t>(n % 16)] = 37.5;
    s.loopInputPercentByLoopNumber[15] = 100.0;
    s.lfos[Id::pan] = {true, true, -0.5, 0.5, 1.0 + k, 0.25};
    s.lfos[Id::tapeBias] = {false, true, -1.0, 1.0, 6.0, 1.5};
    s.lfos[Id::inputLivePercent] = {n % 2 == 0, true, 10.0, 90.0, 2.0, 3.0};
    return s;
}

// ---- the state JSON ----

constexpr double kJsonBufferSeconds = 80.0;

std::vector<StateJsonLoop> jsonLoops()
{
    // The second values, 2, 5 and 16, equal neither the loops' places in this list nor anything in
    // their own handles, so code that took one for the other would change the text.
    return {{VoiceHandle{0, 1}, 2, kJsonBufferSeconds},
            {VoiceHandle{3, 7}, 5, kJsonBufferSeconds},
            {VoiceHandle{1, 2}, 16, kJsonBufferSeconds}};
}

std::string readAndWrite(const std::string& text)
{
    StateJsonReadContext context;
    context.loops = jsonLoops();
    juce::String error;
    const auto state = readStateJson(text, context, &error);
    EXPECT_NE(state, nullptr) << error;
    if (state == nullptr)
        return {};
    // The loops used for reading are used for writing too, because the caller compares the result
    // with text written for the same list. A failed read returns an empty string, which fails that
    // comparison as well.
    return writeStateJson(*state, context.loops).toStdString();
}

// Version 5's global LFO slots as an older version numbered them.
int olderGlobalLfoSlot(int slot, int schemaVersion)
{
    // Inverts migrateGlobalLfoSlot by trying older numbers in turn and returning the first that
    // maps to `slot`. The search goes 20 past the present count because an older numbering may
    // reach higher. The result is -1 when that version had no number for the slot.
    for (int older = 0; older < Id::count + 20; ++older)
        if (migrateGlobalLfoSlot(older, schemaVersion) == slot)
            return older;
    return -1;
}

TEST(StoredFormats, TheStateJsonOfEverySchemaVersionReadsAndWritesAsVersionFive)
{
    PublishedControlState snapshot;
    snapshot.globals = richGlobals();
    const auto loops = jsonLoops();
    snapshot.loopStates.assign(loops[0].id, richLoop(1, kJsonBufferSeconds));
    snapshot.loopStates.assign(loops[2].id, richLoop(2, kJsonBufferSeconds)); // the middle loop has no state
    // The active loop is the one without a stored state, so that combination is held in the
    // fixture too.
    snapshot.activeLoopId = loops[1].id;
    snapshot.activeLoopValid = true;
    const auto written = writeStateJson(snapshot, loops).toStdString();
    expectFixture("state-schema5.json", written);

    if (writingStoredFixtures()) {
        // The older versions: the same state with their own global LFO numbers.
        for (int version = 1; version <= 4; ++version) {
            // Parsed afresh for each version, so the renumbering starts from version 5 numbers and
            // not from those the previous pass put in.
            auto root = juce::JSON::parse(juce::String(written));
            root.getDynamicObject()->setProperty("schemaVersion", version);
            for (auto& lfo : *root["global"]["lfos"].getArray()) {
                const int older = olderGlobalLfoSlot(static_cast<int>(lfo["index"]), version);
                // Every global LFO that richGlobals sets must have a number in versions 1 to 4;
                // one known only to version 5 would stop the writing here.
                ASSERT_GE(older, 0);
                lfo.getDynamicObject()->setProperty("index", older);
            }
            // The layout of this text need not match writeStateJson's: the older files are only
            // read, and what is compared is their version 5 rewrite.
            const auto text = juce::JSON::toString(root, false, 15).toStdString();
            expectFixture("state-schema" + juce::String(version) + ".json", text);
        }
        return;
    }
    for (int version = 1; version <= 5; ++version) {
        SCOPED_TRACE(version);
        EXPECT_EQ(readAndWrite(fixtureText("state-schema" + juce::String(version) + ".json")), written);
    }
}

// ---- the host state chunk and the settings file, through a real processor ----

struct FixtureLoop {
    int number;
    std::uint32_t frames;
    std::uint32_t ws, we;
    bool playing;
};

// Loop 2's window is its whole content and it is stopped; the other two have a window inside their
// content and play. Each number is the loop's index plus one, which fillProcessor relies on when
// it passes i + 1 to richLoop.
constexpr FixtureLoop kChunkLoops[] = {{1, 2400, 200, 1800, true}, {2, 1200, 0, 1200, false}, {3, 960, 96, 480, true}};

void fillProcessor(YEMTProcessor& processor)
{
    processor.suspendProcessing(true);
    // Only the three loops made below may exist, since the handles are later matched to
    // kChunkLoops by index; a fourth would read past the array.
    processor.removeAllLoops();
    for (const auto& l : kChunkLoops) {
        juce::String status;
        const auto id = processor.createLoop(l.frames, &status, std::nullopt, std::nullopt, l.number);
        ASSERT_TRUE(id) << status;
        // Values a float holds exactly, so the chunk's audio is the same at each pass.
        std::vector<double> left(l.frames), right(l.frames);
        for (std::uint32_t i = 0; i < l.frames; ++i) {
            // The inner cast comes before the subtraction because i is unsigned: at i = 0, 0 - 32
            // would wrap to a huge number instead of giving -32 / 64 = -0.5. The right channel
            // follows another pattern, so swapped channels show.
            left[i] = static_cast<double>(static_cast<int>(i % 64) - 32) / 64.0;
            right[i] = static_cast<double>(static_cast<int>((i * 7) % 128) - 64) / 128.0;
        }
        LoopSnapshotImport import;
        import.left = left.data();
        import.right = right.data();
        import.frames = l.frames;
        import.contentStartFrame = 0;
        import.contentEndFrame = l.frames;
        import.loopStartFrame = l.ws;
        import.loopEndFrame = l.we;
        import.sampleRateHz = 48000;
        import.sourceSampleRateHz = l.number == 2 ? 44100 : 48000;
        // `import` only points at `left` and `right`, so the call must come while both are alive,
        // within this pass.
        ASSERT_EQ(processor.getEngine().importLoopSnapshot(*id, import), EngineStatus::ok);
        if (l.playing)
            processor.getEngine().applyTransport(*id, TransportAction::Play);
    }
    processor.drainAndPublishControlState();
    processor.suspendProcessing(false);

    processor.setGlobalControlState(richGlobals());
    const auto handles = processor.getVoiceHandles();
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const double seconds = static_cast<double>(kChunkLoops[i].frames) / 48000.0;
        auto state = richLoop(static_cast<int>(i) + 1, seconds);
        // Replaces richLoop's window with the imported one, so the control state and the engine
        // agree. For loop 1 that is 200 / 48000 as the start and 1600 / 48000 as the length.
        state.loopStartSeconds = static_cast<double>(kChunkLoops[i].ws) / 48000.0;
        state.loopLengthSeconds = static_cast<double>(kChunkLoops[i].we - kChunkLoops[i].ws) / 48000.0;
        processor.setLoopControlState(handles[i], state);
    }
    processor.setActiveLoop({handles[1], true});
    // No block is rendered in this function, so the changes made above are published by hand
    // before the caller saves the chunk.
    processor.drainAndPublishControlState();
}

juce::MemoryBlock saveChunk(YEMTProcessor& processor)
{
    juce::MemoryBlock block;
    juce::String error;
    EXPECT_TRUE(processor.saveStateChunk(block, &error)) << error;
    return block;
}

// A chunk of an older version: the same texts and loops as `v4`, laid out
// as that version did.
juce::MemoryBlock olderChunk(const juce::MemoryBlock& v4, int version)
{
    DecodedState d;
    EXPECT_TRUE(decodeStateChunk(v4.getData(), v4.getSize(), d));
    juce::MemoryOutputStream out;
    // A text is its byte count followed by its bytes, with no terminating zero.
    const auto text = [&](const std::string& t) {
        out.writeInt(static_cast<int>(t.size()));
        out.write(t.data(), t.size());
    };
    out.write(StateChunkFormat::kMagic, 8);
    out.writeInt(version);
    text(d.mainJson);
    text(d.gridPatternsJson);
    out.writeInt(static_cast<int>(d.loops.size()));
    for (const auto& loop : d.loops) {
        const auto& h = loop.header;
        // The order of these seven numbers is the file layout. With the playing byte, a loop's
        // header takes 29 bytes in version 2 and 33 in version 3, which adds the loop number
        // before that byte.
        for (std::int32_t v : {static_cast<std::int32_t>(h.frameCount), h.sampleRateHz, h.sourceSampleRateHz,
                               h.loopStartFrame, h.loopEndFrame, h.contentStartFrame, h.contentEndFrame})
            out.writeInt(v);
        if (version >= 3)
            out.writeInt(h.loopNumber);
        out.writeByte(h.playing ? 1 : 0);
        out.write(loop.audio, StateChunkFormat::kBytesPerFrame * h.frameCount);
    }
    return out.getMemoryBlock();
}

class StoredState : public ::testing::Test {
protected:
    // Declared first, so JUCE is running and the settings folder is set before the runner exists.
    // The tests keep their processors in local variables, which end before the harness deletes the
    // folder.
    ProcessorHarness harness;
    BlockRunner runner{256};
};

TEST_F(StoredState, ChunksOfEveryVersionRestoreAndSaveAsTheyWereWritten)
{
    if (writingStoredFixtures()) {
        auto processor = ProcessorHarness::makePrepared(256);
        fillProcessor(*processor);
        const auto v4 = saveChunk(*processor);
        expectFixture("chunk-v4.bin", v4.getData(), v4.getSize());
        for (int version : {2, 3}) {
            const auto older = olderChunk(v4, version);
            expectFixture("chunk-v" + juce::String(version) + ".bin", older.getData(), older.getSize());
        }
        return;
    }
    const auto v4 = fixtureBytes("chunk-v4.bin");
    // Version 2 numbered loops by their place and neither version kept the
    // grid's tile assignments, which the fixture leaves empty: all three
    // come back as the same session.
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        const auto chunk = fixtureBytes("chunk-v" + juce::String(version) + ".bin");
        // A new processor for each version, so nothing restored from one chunk can make the next
        // one pass.
        auto processor = ProcessorHarness::makePrepared(256);
        const auto result = processor->restoreStateChunk(chunk.getData(), chunk.getSize());
        EXPECT_EQ(result.restored, 3) << result.message;
        // The restored control values must be published before saving, or the chunk could hold
        // older ones. The number of blocks this takes varies, so nothing saved may depend on how
        // far a loop has played.
        ASSERT_TRUE(runUntilQueuedPublished(*processor, runner));
        const auto saved = saveChunk(*processor);
        ASSERT_EQ(saved.getSize(), v4.getSize());
        EXPECT_TRUE(saved == v4);
        // Decoded only to show which text differs. When all three agree, the difference lies
        // elsewhere in the chunk, such as a loop's header or audio.
        if (!(saved == v4)) {
            DecodedState a, b;
            ASSERT_TRUE(decodeStateChunk(saved.getData(), saved.getSize(), a));
            ASSERT_TRUE(decodeStateChunk(v4.getData(), v4.getSize(), b));
            EXPECT_EQ(a.mainJson, b.mainJson);
            EXPECT_EQ(a.gridPatternsJson, b.gridPatternsJson);
            EXPECT_EQ(a.tileAssignmentsJson, b.tileAssignmentsJson);
        }
    }
}

TEST_F(StoredState, ASettingsFileIsWrittenBackAsItWasRead)
{
    const auto folder = harness.settingsFolder.getChildFile("settings-round-trip");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("YEMT.settings");
    if (writingStoredFixtures()) {
        // Reads the fixture that the chunk test writes, so that test must run first in writing
        // mode. It does in gtest's normal order, as it is defined earlier in the same suite.
        const auto chunk = fixtureBytes("chunk-v4.bin");
        SettingsFile settings(file);
        settings.setValue("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>");
        settings.setValue("shouldMuteInput", false);
        settings.setValue("windowX", 120);
        settings.setValue("windowY", 80);
        // The space and the ampersand here, like the quotes and angle brackets in audioSetup,
        // check that special characters survive the round trip.
        settings.setValue("lastStateFile", "/home/player/YEMT sessions/rehearsal & gig.yemtstate");
        settings.setSavedState(encodeStateBase64(chunk.getData(), chunk.getSize()));
        ASSERT_TRUE(settings.save());
        juce::MemoryBlock written;
        ASSERT_TRUE(file.loadFileAsData(written));
        expectFixture("YEMT.settings", written.getData(), written.getSize());
        return;
    }
    const auto fixture = fixtureBytes("YEMT.settings");
    ASSERT_TRUE(file.replaceWithData(fixture.getData(), fixture.getSize()));
    {
        SettingsFile settings(file);
        EXPECT_TRUE(settings.getLoadProblem().isEmpty()) << settings.getLoadProblem();
        EXPECT_EQ(settings.getIntValue("windowX"), 120);
        juce::MemoryBlock chunk;
        juce::String error;
        ASSERT_NE(settings.getSavedState(), nullptr);
        ASSERT_TRUE(settings.getSavedState()->decodeChunk(chunk, error)) << error;
        // The session inside the settings file must decode to the very chunk that the host state
        // test uses, not just to a readable one.
        EXPECT_TRUE(chunk == fixtureBytes("chunk-v4.bin"));
        ASSERT_TRUE(settings.save());
    }
    juce::MemoryBlock written;
    ASSERT_TRUE(file.loadFileAsData(written));
    EXPECT_TRUE(written == fixture) << written.toString();
}

} // namespace stored_formats_test
