// The whole state through a real processor: a rich state (loops, control
// values, LFOs, grid texts) saved and restored into a fresh processor comes
// back bit for bit; chunks of older versions restore as they say; hostile
// chunks change nothing and grow no memory; a restore that can't allocate its
// loops keeps the old ones.
#include "app/SettingsFileState.h"
#include "processor/bridges/JuceRuntimeHostApi.h"
#include "processor/state/StateChunk.h"
#include "tests/app/support/SavedStateText.h"
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/processor/support/ProcessorProbe.h"
#include "tests/processor/support/StateFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <numeric>
#include <random>

namespace state_restore_test {

using namespace yemt::test;

long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<long>(sysconf(_SC_PAGESIZE));
}

class StateRestore : public ::testing::Test {
protected:
    ProcessorHarness harness;
    LogCapture log;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);

    // The processor's state as the app's settings file then holds it.
    std::string savedInSettings(const juce::File& file)
    {
        yemt::SettingsFile settings(file);
        juce::String error;
        EXPECT_TRUE(yemt::saveStateToSettings(*processor, settings, &error)) << error;
        return yemt::test::savedStateText(settings);
    }
};

TEST_F(StateRestore, ARichStateComesBackBitForBit)
{
    std::vector<LoopSpec> specs;
    for (int n = 1; n <= 16; ++n) {
        const std::uint32_t frames = 4000 + 331 * static_cast<std::uint32_t>(n);
        specs.push_back(
            {n, frames, 7u * n, frames - 5u * n, 9u * n, frames - 11u * n, n % 3 == 0 ? 44100u : 48000u, n % 2 == 0});
    }
    fillLoops(*processor, specs, 1);

    // Control values, LFOs, every global value and the active loop.
    yemt::ControlBlock globals = everyGlobalValue();
    globals.lfos[yemt::ControlParamId::wetDb] = {true, true, -12.0, -3.0, 4.0, 0.5};
    globals.lfos[yemt::ControlParamId::reverbShimmerPercent] = {false, true, 0.0, 50.0, 8.0, 0.0};
    processor->setGlobalControlState(globals);
    const auto handles = processor->getVoiceHandles();
    for (std::size_t i = 0; i < handles.size(); ++i) {
        auto state = *processor->getPublishedLoopControlState(handles[i]);
        state.pan = -1.0 + 0.125 * static_cast<double>(i);
        state.playbackRate = i % 2 == 0 ? 1.0 : -0.5;
        state.tapeStopMode = static_cast<int>(i % 4);
        state.noteMode = static_cast<yemt::NoteMode>(static_cast<int>(i % 2));
        state.loopInputPercentByLoopNumber[(i + 1) % 16] = 37.5;
        state.lfos[yemt::ControlParamId::pan] = {true, true, -0.5, 0.5, 1.0 + static_cast<double>(i), 0.25};
        state.lfos[yemt::ControlParamId::inputLivePercent] = {i % 3 == 0, true, 10.0, 90.0, 2.0, 3.0};
        processor->setLoopControlState(handles[i], state);
    }
    processor->setActiveLoop({handles[6], true});
    processor->drainAndPublishControlState();
    // The grid's two texts: tiles assigned to loops and a recorded pattern.
    processor->setMonomeLoopAssignmentsFromVar(juce::JSON::parse(R"({"4": 7, "10": 16})"));
    processor->setGridPatternsFromVar(juce::JSON::parse(R"({"4": {"durationSeconds": 2.5, "events": [
        {"timeSeconds": 0.5, "type": 1, "midiNote": 60, "normalizedA": 0.25, "normalizedB": 0.75},
        {"timeSeconds": 1.75, "type": 2, "midiNote": 67, "normalizedA": 0.5, "normalizedB": 0.125}]}})"));

    const auto first = save(*processor);
    ASSERT_GT(first.getSize(), 0u);
    auto restored = ProcessorHarness::makePrepared(256);
    const auto result = restored->restoreStateChunk(first.getData(), first.getSize());
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.restored, 16);
    EXPECT_EQ(result.skipped, 0);
    const auto second = save(*restored);

    expectSameSession(first, second);
    const auto a = decoded(first);
    ASSERT_EQ(a.loops.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.loops[i].header.loopNumber, static_cast<int>(i) + 1);
        EXPECT_EQ(a.loops[i].header.playing, specs[i].playing);
    }
    EXPECT_EQ(a.tileAssignmentsJson, R"({"4": 7, "10": 16})");
    EXPECT_NE(a.gridPatternsJson.find("\"midiNote\": 67"), std::string::npos) << a.gridPatternsJson;
    const auto active = restored->getPublishedActiveLoop();
    ASSERT_TRUE(active.valid);
    EXPECT_EQ(restored->getLoopNumber(active.id), 7);
    EXPECT_EQ(log.countStartingWith("[save] set_state restored=16 skipped=0"), 1);
    EXPECT_FALSE(restored->consumeStartupPresetAutoApply());
}

TEST_F(StateRestore, RestoringOverASessionOfTheSameShapeTakesOverItsBuffers)
{
    fillLoops(*processor, {{1, 5000, 0, 5000, 0, 4000, 48000, true}, {3, 3000, 0, 3000, 0, 3000, 48000, false}}, 3);
    const auto chunk = save(*processor);
    const auto before = fingerprint(*processor, false);
    fillLoops(*processor, {{2, 3000, 0, 3000, 0, 3000, 48000, false}, {5, 5000, 0, 5000, 0, 5000, 48000, true}}, 4);
    std::vector<const double*> other;
    for (const auto id : processor->getVoiceHandles())
        other.push_back(processor->getLoopBuffer(id, 0)->data());

    const auto result = processor->restoreStateChunk(chunk.getData(), chunk.getSize());
    EXPECT_EQ(result.restored, 2);
    EXPECT_EQ(fingerprint(*processor, false), before);
    const auto handles = processor->getVoiceHandles();
    ASSERT_EQ(handles.size(), 2u);
    // Loop 1 (5000 frames) takes loop 5's buffers, loop 3 (3000) loop 2's.
    EXPECT_EQ(processor->getLoopBuffer(handles[0], 0)->data(), other[1]);
    EXPECT_EQ(processor->getLoopBuffer(handles[1], 0)->data(), other[0]);
}

// A chunk built by hand: header, texts, records (positions given as is).
struct HandChunk {
    juce::MemoryOutputStream out;
    explicit HandChunk(int version, const std::string& json = "")
    {
        out.write("YEMTSTV2", 8);
        out.writeInt(version);
        text(json).text("");
        if (version >= 4)
            text("");
    }
    HandChunk& text(const std::string& t)
    {
        out.writeInt(static_cast<int>(t.size()));
        out.write(t.data(), t.size());
        return *this;
    }
    HandChunk& count(std::uint32_t n)
    {
        out.writeInt(static_cast<int>(n));
        return *this;
    }
    HandChunk& record(int version, std::uint32_t frames, int number, std::uint8_t flag, int ws, int we, int cs, int ce,
                      float value = 0.5f)
    {
        out.writeInt(static_cast<int>(frames));
        out.writeInt(48000);
        out.writeInt(48000);
        for (int v : {ws, we, cs, ce})
            out.writeInt(v);
        if (version >= 3)
            out.writeInt(number);
        out.writeByte(static_cast<char>(flag));
        for (std::uint32_t i = 0; i < 2 * frames; ++i)
            out.writeFloat(value);
        return *this;
    }
    juce::MemoryBlock block() const { return out.getMemoryBlock(); }
};

std::vector<int> numbersOf(YEMTProcessor& processor)
{
    std::vector<int> out;
    for (const auto id : processor.getVoiceHandles())
        out.push_back(*processor.getLoopNumber(id));
    return out;
}

TEST_F(StateRestore, GridTileAssignmentsComeBackWithTheirLoops)
{
    fillLoops(*processor, {{1, 100, 0, 100, 0, 100, 48000, false}, {3, 100, 0, 100, 0, 100, 48000, false}}, 2);
    // Names read as the number they start with; values must be numbers above 0
    // and name a loop that exists.
    const auto assignments =
        juce::JSON::parse(R"({"2":3,"7":3.9,"9":1,"x":1,"-1":3,"12":5,"13":0,"14":"3","15":1e300,"01":3})");
    processor->setMonomeLoopAssignmentsFromVar(assignments);
    const auto& grid = processor->getGridController().state();
    EXPECT_EQ(grid.assignedLoop(2), 3u);
    EXPECT_EQ(grid.assignedLoop(7), 3u);
    EXPECT_EQ(grid.assignedLoop(9), 1u);
    EXPECT_EQ(grid.assignedLoop(0), 1u);  // "x"
    EXPECT_EQ(grid.assignedLoop(1), 3u);  // "01"
    EXPECT_EQ(grid.assignedLoop(12), 0u); // no loop 5
    EXPECT_EQ(grid.assignedLoop(13), 0u);
    EXPECT_EQ(grid.assignedLoop(14), 0u);
    EXPECT_EQ(grid.assignedLoop(15), 0u); // past every loop number

    const auto chunk = save(*processor);
    EXPECT_EQ(decoded(chunk).tileAssignmentsJson, R"({"0": 1, "1": 3, "2": 3, "7": 3, "9": 1})");
    processor->setMonomeLoopAssignmentsFromVar({});
    EXPECT_EQ(grid.assignedLoop(2), 0u);
    ASSERT_EQ(processor->restoreStateChunk(chunk.getData(), chunk.getSize()).restored, 2);
    EXPECT_EQ(grid.assignedLoop(2), 3u);
    EXPECT_EQ(grid.assignedLoop(9), 1u);

    // Version 3 chunks carry no assignments: a restore leaves none.
    auto v3 = HandChunk(3).count(1).record(3, 10, 3, 0, 0, 10, 0, 10).block();
    ASSERT_EQ(processor->restoreStateChunk(v3.getData(), v3.getSize()).restored, 1);
    EXPECT_EQ(grid.assignedLoop(2), 0u);
}

TEST_F(StateRestore, OlderVersionsAndOddRecordsRestoreAsTheySay)
{
    // Version 2 has no loop numbers: the first free ones, in record order.
    auto v2 = HandChunk(2).count(2).record(2, 100, 0, 1, 0, 100, 0, 100).record(2, 50, 0, 0, 0, 50, 0, 50).block();
    ASSERT_TRUE(processor->restoreStateChunk(v2.getData(), v2.getSize()).changed);
    EXPECT_EQ(numbersOf(*processor), (std::vector<int>{1, 2}));

    // Version 3 keeps its numbers; the second record asking for 5 again gets the
    // first free number; a window outside the content range is clamped into it.
    auto v3 = HandChunk(3)
                  .count(3)
                  .record(3, 1000, 5, 0, 0, 900, 100, 800)
                  .record(3, 10, 5, 0, 0, 10, 0, 10)
                  .record(3, 10, 16, 1, 50, 20, 30, 20)
                  .block();
    const auto result = processor->restoreStateChunk(v3.getData(), v3.getSize());
    EXPECT_EQ(result.restored, 3);
    EXPECT_EQ(numbersOf(*processor), (std::vector<int>{1, 5, 16}));
    const auto five = processor->getEngine().loopWindowSeconds(*processor->findLoopIdByNumber(5));
    EXPECT_DOUBLE_EQ(five.start, 100.0 / 48000.0);
    EXPECT_DOUBLE_EQ(five.end, 800.0 / 48000.0);
    const auto sixteen = processor->getEngine().loopState(*processor->findLoopIdByNumber(16));
    EXPECT_DOUBLE_EQ(sixteen.contentStartSeconds, 9.0 / 48000.0);
    EXPECT_DOUBLE_EQ(sixteen.contentEndSeconds, 10.0 / 48000.0);

    // Seventeen records: sixteen loops, the last skipped and said so.
    HandChunk many(4);
    many.count(17);
    for (int i = 0; i < 17; ++i)
        many.record(4, 8, i + 1, 0, 0, 8, 0, 8);
    const auto block = many.block();
    log.clear();
    const auto full = processor->restoreStateChunk(block.getData(), block.getSize());
    EXPECT_EQ(full.restored, 16);
    EXPECT_EQ(full.skipped, 1);
    EXPECT_EQ(log.count("[save] set_state skipped loop record 16: no free loop number"), 1);

    // No loops at all: every loop goes.
    auto empty = HandChunk(4).count(0).block();
    EXPECT_TRUE(processor->restoreStateChunk(empty.getData(), empty.getSize()).changed);
    EXPECT_FALSE(processor->hasLoops());
}

TEST_F(StateRestore, ATextThatIsNoObjectRestoresTheLoopsAndKeepsTheControlState)
{
    yemt::ControlBlock globals = processor->getPublishedGlobalControls();
    globals.wetDb = -2.0;
    processor->setGlobalControlState(globals);
    processor->drainAndPublishControlState();
    const std::string hostile[] = {std::string(100000, '[') + std::string(100000, ']'), "{\"global\":\"\xFF\"}",
                                   "[{\"schemaVersion\":5}]"};
    for (const auto& text : hostile) {
        auto chunk = HandChunk(4, text).count(1).record(4, 64, 3, 1, 0, 64, 0, 64).block();
        const auto result = processor->restoreStateChunk(chunk.getData(), chunk.getSize());
        EXPECT_EQ(result.restored, 1);
        EXPECT_EQ(numbersOf(*processor), std::vector<int>{3});
        EXPECT_EQ(*processor->getPublishedGlobalControls().wetDb, -2.0);
    }
    // Modes far out of range are clamped, not converted blindly.
    const std::string modes = R"({"schemaVersion":5,"loops":[{"loopNumber":3,"tapeStopMode":1e300,
        "midiChannelMode":-1e300,"noteMode":1e19,"recordMode":4294967297,"pan":1e999}]})";
    auto chunk = HandChunk(4, modes).count(1).record(4, 64, 3, 1, 0, 64, 0, 64).block();
    ASSERT_EQ(processor->restoreStateChunk(chunk.getData(), chunk.getSize()).restored, 1);
    const auto state = processor->getPublishedLoopControlState(*processor->findLoopIdByNumber(3));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->tapeStopMode, 3);
    EXPECT_EQ(static_cast<int>(state->midiChannelMode), 0);
    EXPECT_EQ(static_cast<int>(state->noteMode), 1);
    EXPECT_EQ(static_cast<int>(state->recordMode), 1);
    EXPECT_EQ(state->pan, 0.0);
}

TEST_F(StateRestore, RefusedChunksChangeNothingAndGrowNoMemory)
{
    fillLoops(*processor, {{2, 3000, 0, 3000, 100, 2000, 48000, true}, {9, 500, 10, 400, 20, 300, 44100, false}}, 5);
    const auto small = save(*processor);
    ASSERT_GT(small.getSize(), 0u);
    const auto before = fingerprint(*processor);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    // Every truncation of a real chunk.
    for (std::size_t n = 0; n < small.getSize(); n += (n < 4096 || n > small.getSize() - 64 ? 1 : 61))
        cases.emplace_back("truncated at " + std::to_string(n), juce::MemoryBlock(small.getData(), n));
    cases.emplace_back("flag byte 2",
                       HandChunk(4).count(2).record(4, 4, 1, 0, 0, 4, 0, 4).record(4, 4, 2, 2, 0, 4, 0, 4).block());
    cases.emplace_back("four billion loops", HandChunk(4).count(0xFFFFFFFFu).record(4, 4, 1, 0, 0, 4, 0, 4).block());
    {
        HandChunk huge(4);
        huge.count(1);
        huge.out.writeInt(-1); // 4,294,967,295 frames, 32 GiB of audio promised
        for (int i = 0; i < 7; ++i)
            huge.out.writeInt(1);
        huge.out.writeByte(0);
        huge.out.writeRepeatedByte(0, 4096);
        cases.emplace_back("largest frame count", huge.block());
    }
    cases.emplace_back("text length past the end", [] {
        juce::MemoryOutputStream out;
        out.write("YEMTSTV2", 8);
        out.writeInt(4);
        out.writeInt(0x7FFFFFFF);
        out.writeRepeatedByte('{', 100);
        return out.getMemoryBlock();
    }());
    cases.emplace_back("version 5", HandChunk(5).count(0).block());
    cases.emplace_back("garbage", juce::MemoryBlock("not a state at all", 18));

    const long rssBefore = residentBytes();
    long worst = 0;
    for (const auto& [name, chunk] : cases) {
        log.clear();
        const auto result = processor->restoreStateChunk(chunk.getData(), chunk.getSize());
        EXPECT_FALSE(result.changed) << name;
        EXPECT_TRUE(result.message.contains("nothing was changed")) << name;
        EXPECT_EQ(log.count("[YEMT] V2 state restore failed."), 1) << name;
        EXPECT_EQ(log.count("[save] set_state decode_failed"), 1) << name;
        worst = std::max(worst, residentBytes() - rssBefore);
    }
    EXPECT_EQ(fingerprint(*processor), before);
    EXPECT_LT(worst, 64l << 20);
    processor->setStateInformation(nullptr, 0);
    processor->setStateInformation(small.getData(), -5);
    EXPECT_EQ(fingerprint(*processor), before);
    EXPECT_FALSE(processor->consumeStartupPresetAutoApply());
}

TEST_F(StateRestore, AChunkOverTheLimitIsRefusedWhenSaved)
{
    ProcessorProbe::setMaxStateChunkBytes(*processor, 4096);
    log.clear();
    juce::MemoryBlock block;
    juce::String error;
    EXPECT_FALSE(processor->saveStateChunk(block, &error));
    EXPECT_EQ(block.getSize(), 0u);
    EXPECT_TRUE(error.contains("over the limit")) << error;
    EXPECT_EQ(log.count("[save] get_state failed"), 1);
    EXPECT_EQ(log.count("[YEMT] V2 state chunk encode failed."), 1);
}

// The app's way: the first ask starts reading the session in the
// background; once it is read the restore is due and runs.
bool restoreWhenRead(YEMTProcessor& processor)
{
    if (processor.runPendingStartupRestore())
        return true;
    if (!processor.hasPendingStartupState())
        return false;
    processor.waitForPendingStartupState();
    EXPECT_TRUE(processor.isStartupRestoreDue());
    return processor.runPendingStartupRestore();
}

TEST_F(StateRestore, TheSettingsFileCarriesTheStateToTheNextProcessor)
{
    fillLoops(*processor, {{4, 2000, 0, 2000, 10, 900, 48000, true}, {11, 700, 5, 600, 5, 300, 32000, false}}, 9);
    const auto before = fingerprint(*processor, false);
    const auto file = harness.settingsFolder.getChildFile("YEMT.settings");
    std::string written;
    {
        yemt::SettingsFile settings(file);
        juce::String error;
        ASSERT_TRUE(yemt::saveStateToSettings(*processor, settings, &error)) << error;
        ASSERT_TRUE(settings.save(&error)) << error;
        written = yemt::test::savedStateText(settings);
    }
    {
        // Where JUCE's own properties file, and so older builds, find it.
        juce::PropertiesFile::Options options;
        options.doNotSave = true;
        juce::PropertiesFile juceView(file, options);
        EXPECT_EQ(juceView.getValue("filterState").toStdString(), written);
    }
    yemt::SettingsFile settings(file);
    EXPECT_TRUE(settings.getLoadProblem().isEmpty()) << settings.getLoadProblem();
    EXPECT_FALSE(settings.containsKey("filterState")); // out of reach of JUCE's own decoder
    EXPECT_EQ(yemt::test::savedStateText(settings), written);
    yemt::handSavedStateToNextProcessor(settings);
    auto next = YEMTProcessor::createForWrapper({});
    ASSERT_NE(next, nullptr);
    // The session waits for the window, then comes back whole, once.
    EXPECT_TRUE(next->hasPendingStartupState());
    EXPECT_EQ(next->getLoopCount(), 1);
    EXPECT_FALSE(next->takeStartupRestoreResult());
    EXPECT_FALSE(next->isStartupRestoreDue());      // nobody asked yet
    EXPECT_FALSE(next->runPendingStartupRestore()); // now being read
    EXPECT_TRUE(next->hasPendingStartupState());
    next->waitForPendingStartupState();
    EXPECT_TRUE(next->isStartupRestoreDue());
    ASSERT_TRUE(next->runPendingStartupRestore());
    EXPECT_FALSE(next->runPendingStartupRestore());
    EXPECT_FALSE(next->isStartupRestoreDue());
    EXPECT_EQ(fingerprint(*next, false), before);
    const auto result = next->takeStartupRestoreResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->restored, 2);
    EXPECT_FALSE(next->consumeStartupPresetAutoApply());
    EXPECT_EQ(yemt::test::savedStateText(settings), written);

    // An unreadable value is found out when the restore reads it: the next
    // processor keeps its start, and the user is told.
    ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                     "  <VALUE name=\"filterState\" val=\"9999.ABC\"/>\n</PROPERTIES>\n"));
    yemt::SettingsFile unreadable(file);
    EXPECT_EQ(yemt::test::savedStateText(unreadable), "9999.ABC");
    yemt::handSavedStateToNextProcessor(unreadable);
    auto fresh = YEMTProcessor::createForWrapper({});
    EXPECT_TRUE(restoreWhenRead(*fresh));
    const auto failed = fresh->takeStartupRestoreResult();
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->changed);
    EXPECT_TRUE(failed->message.startsWith("The saved session could not be read")) << failed->message;
    EXPECT_EQ(fresh->getLoopCount(), 1);
    EXPECT_EQ(log.countStartingWith("[save] the state in the settings file is unreadable; starting without it"), 1);

    // A failed save leaves the value saved before.
    ProcessorProbe::setMaxStateChunkBytes(*processor, 100);
    juce::String error;
    EXPECT_FALSE(yemt::saveStateToSettings(*processor, unreadable, &error));
    EXPECT_EQ(yemt::test::savedStateText(unreadable), "9999.ABC");
}

// A last session that did not come back (a text that cannot be read, a chunk
// this build refuses) is not in the looper: the quit that saves the looper
// writes a new file and keeps the one that held the session beside it, both
// when the quit comes before the window told of the failure and after.
TEST_F(StateRestore, ASessionThatDidNotComeBackIsKeptBesideTheNextSave)
{
    const auto file = harness.settingsFolder.getChildFile("YEMT.settings");
    const char refused[] = "not a state";
    struct Case {
        const char* what;
        std::function<void(yemt::SettingsFile&)> write;
        bool windowToldOfIt;
    };
    const Case cases[] = {
        {"an unreadable text, quit at once", [](yemt::SettingsFile& s) { s.setSavedState("9999.ABC"); }, false},
        {"a refused chunk, quit at once",
         [&](yemt::SettingsFile& s) { s.setSavedStateChunk(juce::MemoryBlock(refused, sizeof refused)); }, false},
        {"a refused chunk, quit after the window told of it",
         [&](yemt::SettingsFile& s) { s.setSavedStateChunk(juce::MemoryBlock(refused, sizeof refused)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        {
            yemt::SettingsFile settings(file);
            c.write(settings);
            juce::String error;
            ASSERT_TRUE(settings.save(&error)) << error;
            text = yemt::test::savedStateText(settings);
        }
        yemt::SettingsFile settings(file);
        settings.getBackupFile().deleteFile();
        yemt::handSavedStateToNextProcessor(settings);
        auto next = YEMTProcessor::createForWrapper({});
        ASSERT_TRUE(restoreWhenRead(*next));
        ASSERT_TRUE(next->peekStartupRestoreResult().has_value());
        EXPECT_FALSE(next->peekStartupRestoreResult()->changed);
        if (c.windowToldOfIt) {
            next->takeStartupRestoreResult();
            settings.keepSavedSessionBesideTheNextWrite();
        }
        juce::String error;
        ASSERT_TRUE(yemt::saveStateToSettings(*next, settings, &error)) << error;
        ASSERT_TRUE(settings.save(&error)) << error;
        yemt::SettingsFile kept(settings.getBackupFile());
        EXPECT_EQ(yemt::test::savedStateText(kept), text);
        yemt::SettingsFile written(file);
        EXPECT_NE(yemt::test::savedStateText(written), text);
    }
}

// The app quits, or the musician loads or saves a state file, before the last
// session has come back: none of it may lose the session's loops.
TEST_F(StateRestore, TheLastSessionSurvivesEverythingThatHappensBeforeItsRestore)
{
    fillLoops(*processor, {{3, 1500, 0, 1500, 0, 1200, 48000, true}, {7, 900, 0, 900, 0, 900, 44100, false}}, 11);
    const auto session = fingerprint(*processor, false);
    const auto sessionChunk = save(*processor);
    fillLoops(*processor, {{5, 600, 0, 600, 0, 600, 48000, true}}, 12);
    const auto other = fingerprint(*processor, false);
    ASSERT_NE(other, session);

    const auto file = harness.settingsFolder.getChildFile("YEMT.settings");
    std::string savedText = savedInSettings(file);
    ASSERT_FALSE(savedText.empty());
    const auto start = [&](yemt::SettingsFile& settings, const std::string& text) {
        settings.setSavedState(text);
        yemt::handSavedStateToNextProcessor(settings);
        return YEMTProcessor::createForWrapper({});
    };

    // A quit before the restore saves nothing over the session, however often,
    // and the session still comes back afterwards.
    {
        yemt::SettingsFile settings(file);
        auto next = start(settings, savedText);
        EXPECT_FALSE(next->consumeStartupPresetAutoApply()); // the session wins over the start-up preset
        log.clear();
        for (int quit = 0; quit < 2; ++quit) {
            if (quit == 1) // the second while the session is being read
                EXPECT_FALSE(next->runPendingStartupRestore());
            juce::String error;
            EXPECT_TRUE(yemt::saveStateToSettings(*next, settings, &error)) << error;
            EXPECT_TRUE(yemt::test::savedStateText(settings) == savedText);
        }
        ASSERT_TRUE(restoreWhenRead(*next));
        EXPECT_EQ(fingerprint(*next, false), other);
        juce::String error;
        ASSERT_TRUE(yemt::saveStateToSettings(*next, settings, &error)) << error; // saved for real now
        EXPECT_EQ(log.count("[save] the last session was not restored yet; the settings file keeps it"), 2);
    }

    // A state loaded before the restore replaces the session for good and is
    // what the quit saves; a load that fails leaves the session waiting.
    {
        yemt::SettingsFile settings(file);
        auto next = start(settings, savedText);
        const char garbage[] = "not a state";
        EXPECT_FALSE(next->restoreStateChunk(garbage, sizeof garbage).changed);
        EXPECT_TRUE(next->hasPendingStartupState());
        ASSERT_TRUE(next->restoreStateChunk(sessionChunk.getData(), sessionChunk.getSize()).changed);
        EXPECT_FALSE(next->runPendingStartupRestore());
        EXPECT_EQ(fingerprint(*next, false), session);
        juce::String error;
        ASSERT_TRUE(yemt::saveStateToSettings(*next, settings, &error)) << error;
        savedText = yemt::test::savedStateText(settings);
        next = start(settings, savedText);
        ASSERT_TRUE(restoreWhenRead(*next));
        EXPECT_EQ(fingerprint(*next, false), session);
    }

    // "Save current state..." before the restore saves the session, not the
    // empty looper; when the session can't be read it saves nothing and says so.
    {
        yemt::SettingsFile settings(file);
        const auto stateFile = harness.settingsFolder.getChildFile("chosen.yemtstate");
        auto next = start(settings, savedText);
        const auto outcome = yemt::saveStateToFile(*next, stateFile);
        EXPECT_TRUE(outcome.ok) << outcome.message;
        EXPECT_FALSE(next->hasPendingStartupState());
        const auto back = ProcessorHarness::makePrepared(256);
        EXPECT_TRUE(yemt::loadStateFromFile(*back, stateFile).ok);
        EXPECT_EQ(fingerprint(*back, false), session);

        ASSERT_TRUE(stateFile.deleteFile());
        auto damaged = start(settings, "12.ABC");
        const auto refused = yemt::saveStateToFile(*damaged, stateFile);
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.message.contains("could not be restored")) << refused.message;
        EXPECT_FALSE(stateFile.exists());
        // The session that could not be read stays in the settings file.
        EXPECT_EQ(yemt::test::savedStateText(settings), "12.ABC");
    }
}

// A loop made before the last session has come back (the N key, a script's
// o.create) was replaced by it a moment later: its audio lost, and a script's
// id for it answering "invalid loop_id" though the script had not deleted it.
// The session comes in first, and the new loop joins it.
TEST_F(StateRestore, ALoopMadeBeforeTheLastSessionComesBackJoinsIt)
{
    fillLoops(*processor, {{3, 1500, 0, 1500, 0, 1200, 48000, true}, {7, 900, 0, 900, 0, 900, 44100, false}}, 11);
    const auto file = harness.settingsFolder.getChildFile("YEMT.settings");
    const std::string savedText = savedInSettings(file);
    ASSERT_FALSE(savedText.empty());
    struct Case {
        const char* name;
        bool script;
    };
    for (const auto& c : {Case{"the N key", false}, Case{"a script's o.create", true}}) {
        SCOPED_TRACE(c.name);
        yemt::SettingsFile settings(file);
        settings.setSavedState(savedText);
        yemt::handSavedStateToNextProcessor(settings);
        auto next = YEMTProcessor::createForWrapper({});
        JuceRuntimeHostApi api(*next, std::make_shared<RuntimeCallCarrier>());
        ASSERT_TRUE(next->hasPendingStartupState());
        std::int32_t scriptId = 0;
        if (c.script) {
            const auto made = api.createLoop(vova::LoopCreateOptions{});
            ASSERT_TRUE(made.ok) << made.error;
            scriptId = made.loopId;
        } else {
            juce::String why;
            ASSERT_TRUE(next->createNewLoop(&why).has_value()) << why;
        }
        // The app's start-up timer brings the session in once it is read
        // (nothing is left for it now), and the restore's own message comes.
        restoreWhenRead(*next);
        EXPECT_FALSE(next->hasPendingStartupState());
        for (int i = 0; i < 20; ++i)
            juce::dispatchNextMessageOnSystemQueue(true);
        EXPECT_EQ(numbersOf(*next), (std::vector<int>{1, 3, 7}));
        if (c.script) {
            const auto got = api.getLoop(scriptId);
            EXPECT_TRUE(got.ok) << got.error;
            const auto listed = api.listLoops().loopIds;
            EXPECT_NE(std::find(listed.begin(), listed.end(), scriptId), listed.end());
        }
    }
}

TEST_F(StateRestore, StateFilesHaveDatedNamesAndUnreadableOnesAreRefused)
{
    const juce::File folder = harness.settingsFolder;
    const auto name = yemt::defaultStateFile(folder, juce::Time(2026, 11, 12, 18, 30)).getFileName();
    EXPECT_EQ(name, "YEMT state 2026-12-12 1830.yemtstate");
    juce::MemoryBlock chunk;
    juce::String error;
    EXPECT_FALSE(yemt::readStateFile(folder.getChildFile("missing.yemtstate"), chunk, &error));
    const auto empty = folder.getChildFile("empty.yemtstate");
    ASSERT_TRUE(empty.create());
    EXPECT_FALSE(yemt::readStateFile(empty, chunk, &error));
    EXPECT_EQ(error, "the file is empty");
    const auto real = folder.getChildFile("real.yemtstate");
    const auto saved = save(*processor);
    ASSERT_TRUE(real.replaceWithData(saved.getData(), saved.getSize()));
    ASSERT_TRUE(yemt::readStateFile(real, chunk, &error));
    EXPECT_EQ(chunk, saved);
}

TEST_F(StateRestore, SavingAndLoadingStateFilesSayWhatWentWrong)
{
    const juce::File folder = harness.settingsFolder;
    const auto file = folder.getChildFile("session.yemtstate");
    auto saved = yemt::saveStateToFile(*processor, file);
    EXPECT_TRUE(saved.ok) << saved.message;
    const auto loaded = yemt::loadStateFromFile(*processor, file);
    EXPECT_TRUE(loaded.ok) << loaded.message;
    EXPECT_EQ(loaded.message, "Restored 1 loop.");

    // A folder that is a file can't take a file.
    const auto blocker = folder.getChildFile("not-a-folder");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    saved = yemt::saveStateToFile(*processor, blocker.getChildFile("session.yemtstate"));
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.title, "The state could not be saved");
    EXPECT_TRUE(saved.message.startsWith("Couldn't write to ")) << saved.message;

    ProcessorProbe::setMaxStateChunkBytes(*processor, 64);
    saved = yemt::saveStateToFile(*processor, file);
    EXPECT_FALSE(saved.ok);
    EXPECT_TRUE(saved.message.contains("over the limit")) << saved.message;

    const auto before = fingerprint(*processor);
    const auto garbage = folder.getChildFile("garbage.yemtstate");
    ASSERT_TRUE(garbage.replaceWithText("YEMTSTV2 but nothing after"));
    const auto refused = yemt::loadStateFromFile(*processor, garbage);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.title, "The state could not be loaded");
    EXPECT_TRUE(refused.message.contains("nothing was changed")) << refused.message;
    EXPECT_FALSE(yemt::loadStateFromFile(*processor, folder.getChildFile("missing.yemtstate")).ok);
    EXPECT_EQ(fingerprint(*processor), before);
}

// State files loaded beside the message thread say what the ones loaded on it
// say: a session comes back whole; a file that is no state, or is missing,
// changes nothing.
TEST_F(StateRestore, StateFilesLoadedInTheBackgroundSayWhatHappened)
{
    const juce::File folder = harness.settingsFolder;
    fillLoops(*processor, {{2, 3000, 0, 3000, 0, 2500, 48000, true}, {6, 1200, 5, 1100, 10, 900, 44100, false}}, 13);
    setEveryGlobalValue(*processor);
    const auto session = fingerprint(*processor);
    const auto file = folder.getChildFile("session.yemtstate");
    ASSERT_TRUE(yemt::saveStateToFile(*processor, file).ok);
    const auto garbage = folder.getChildFile("garbage.yemtstate");
    ASSERT_TRUE(garbage.replaceWithText("YEMTSTV2 but nothing after"));
    struct Case {
        juce::File file;
        bool ok;
        const char* says;
    };
    // A pipe given as a saved state is no regular file, not an empty one.
    const auto fifo = folder.getChildFile("fifo.yemtstate");
    ASSERT_EQ(mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const Case cases[] = {
        {file, true, "Restored 2 loops."},
        {garbage, false, "nothing was changed"},
        {folder.getChildFile("missing.yemtstate"), false, "missing.yemtstate: "},
        {fifo, false,
         "fifo.yemtstate: it is not a regular file that can be opened, so it can't be read as a saved state"}};
    auto into = ProcessorHarness::makePrepared(256);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.getFileName());
        const auto before = fingerprint(*into);
        std::optional<yemt::StateFileOutcome> outcome;
        ASSERT_TRUE(yemt::loadStateFromFileInBackground(*into, c.file, [&](const auto& o) { outcome = o; }));
        ASSERT_TRUE(dispatchMessagesUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->ok, c.ok);
        EXPECT_EQ(outcome->title, c.ok ? "State loaded" : "The state could not be loaded");
        EXPECT_TRUE(outcome->message.contains(c.says)) << outcome->message;
        EXPECT_EQ(fingerprint(*into), c.ok ? session : before);
    }
}

// A state file whose records can't all come back as saved restores what it
// can, and the user reads what came back, what was left out and why; the
// file itself stays as it was, every record in it. Loaded as "Load a saved
// state..." loads it (beside the message thread) and on the message thread.
TEST_F(StateRestore, AStateLoadedInPartSaysWhatItLeftOutAndWhy)
{
    const juce::File folder = harness.settingsFolder;
    HandChunk sevens(4);
    sevens.count(40);
    for (int i = 0; i < 40; ++i)
        sevens.record(4, 8, 7, 0, 0, 8, 0, 8);
    HandChunk odd(4);
    odd.count(3).record(4, 8, 5, 0, 0, 8, 0, 8).record(4, 8, 5, 0, 0, 8, 0, 8).record(4, 8, 99, 0, 0, 8, 0, 8);
    struct Case {
        const char* name;
        juce::MemoryBlock chunk;
        bool ok;
        const char* title;
        const char* message;
        std::vector<int> numbers;
    };
    std::vector<int> all(16);
    std::iota(all.begin(), all.end(), 1);
    const Case cases[] = {
        {"forty loops all numbered 7", sevens.block(), false, "The state was only partly loaded",
         "Restored 16 of 40 loops. 24 were left out because the looper holds 16 loops at most. 15 loops came back "
         "under a free loop number, as the one saved was taken or out of range.",
         all},
        {"a number twice and one out of range",
         odd.block(),
         true,
         "State loaded",
         "Restored 3 loops. 2 loops came back under a free loop number, as the one saved was taken or out of range.",
         {1, 2, 5}},
    };
    for (const bool background : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(juce::String(c.name) + (background ? ", beside the message thread" : ", on it"));
            const auto file = folder.getChildFile("partly.yemtstate");
            ASSERT_TRUE(file.replaceWithData(c.chunk.getData(), c.chunk.getSize()));
            auto into = ProcessorHarness::makePrepared(256);
            std::optional<yemt::StateFileOutcome> outcome;
            if (background) {
                ASSERT_TRUE(yemt::loadStateFromFileInBackground(*into, file, [&](const auto& o) { outcome = o; }));
                ASSERT_TRUE(dispatchMessagesUntil([&] { return outcome.has_value(); }));
            } else {
                outcome = yemt::loadStateFromFile(*into, file);
            }
            EXPECT_EQ(outcome->ok, c.ok);
            EXPECT_EQ(outcome->title, c.title);
            EXPECT_EQ(outcome->message, c.message);
            EXPECT_EQ(numbersOf(*into), c.numbers);
            juce::MemoryBlock kept;
            ASSERT_TRUE(file.loadFileAsData(kept));
            EXPECT_EQ(kept, c.chunk);
        }
    }
}

// In a child process with its address space capped: the chunk's loops can't be
// allocated, so the restore refuses and the old loop stays, whether it
// runs on the message thread or beside it. The cap leaves less room than one
// channel of the loop takes, so its first allocation fails at once: with room
// for one channel, that channel held most of the room until the second one
// failed, and a small allocation of another thread meanwhile (a message, a
// thread's first malloc) could fail with it and end the child.
TEST_F(StateRestore, LoopsThatCannotBeAllocatedLeaveTheOldStateAlone)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto before = fingerprint(*processor);
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "beside the message thread" : "on the message thread");
        EXPECT_EXIT(
            {
                const std::uint32_t frames = 24u << 20; // 192 MiB of chunk, 2 x 192 MiB of loop buffers
                juce::MemoryBlock chunk;
                {
                    juce::MemoryOutputStream out(chunk, false);
                    out.write("YEMTSTV2", 8);
                    out.writeInt(4);
                    for (int i = 0; i < 3; ++i)
                        out.writeInt(0);
                    out.writeInt(1);
                    out.writeInt(static_cast<int>(frames));
                    for (int v : {48000, 48000, 0, 1000, 0, 1000, 4})
                        out.writeInt(v);
                    out.writeByte(1);
                    out.writeRepeatedByte(0, std::size_t(frames) * 8);
                }
                std::ifstream statm("/proc/self/statm");
                long pages = 0;
                statm >> pages;
                struct rlimit limit;
                limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (128l << 20));
                setrlimit(RLIMIT_AS, &limit);
                std::optional<YEMTProcessor::StateRestoreResult> result;
                if (!background) {
                    result = processor->restoreStateChunk(chunk.getData(), chunk.getSize());
                } else if (processor->restoreStateInBackground(
                               [&chunk](juce::MemoryBlock& out, juce::String&) {
                                   out.swapWith(chunk);
                                   return true;
                               },
                               [&result](const auto& r) { result = r; })) {
                    dispatchMessagesUntil([&result] { return result.has_value(); });
                }
                const bool kept = result && !result->changed && result->message.contains("nothing was changed")
                                  && fingerprint(*processor) == before;
                harness.settingsFolder.deleteRecursively(); // the child leaves without its destructors
                std::exit(kept ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace state_restore_test
