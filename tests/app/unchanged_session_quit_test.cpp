// A quit with a session the settings file holds already writes nothing: the
// session restored from the file and played, or saved into it by the last
// quit, and changed in nothing the state chunk is made of. Anything that
// changes the chunk (the audio of a loop, a loop's layout, the loops there
// are, the texts) makes the quit write the file, which then holds the change.
#include "app/QuitSave.h"
#include "app/SettingsFileState.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/processor/support/StateFixtures.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace unchanged_session_quit_test {

using namespace yemt::test;

constexpr int kBlockFrames = 256;

class UnchangedSessionQuit : public ::testing::Test {
public: // the table of changes below reaches the fixture through a reference
    void SetUp() override
    {
        folder.createDirectory();
        auto first = ProcessorHarness::makePrepared(kBlockFrames);
        fillSession(*first, 3);
        yemt::SettingsFile written(settingsFile);
        juce::String error;
        ASSERT_TRUE(yemt::saveStateToSettings(*first, written, &error)) << error;
        ASSERT_TRUE(written.save(&error)) << error;
    }
    // Two loops of random audio; loop 2's content is part of its buffer and
    // its window part of that. Every global value is set, as a restore sets
    // them: a session saved without them comes back with them.
    static void fillSession(YEMTProcessor& processor, unsigned seed)
    {
        setEveryGlobalValue(processor);
        fillLoops(processor,
                  {{1, 24000, 0, 24000, 0, 24000, 48000, true}, {2, 30000, 2000, 20000, 4000, 16000, 48000, false}},
                  seed);
        processor.setMonomeLoopAssignmentsFromVar(juce::JSON::parse(R"({"4": 1, "9": 2})"));
    }
    void TearDown() override
    {
        processor.reset();
        settings.reset();
        folder.deleteRecursively();
    }

    // The app's start: the settings file read, its session restored whole
    // into the next processor, then played for a while.
    void start()
    {
        settings = std::make_unique<yemt::SettingsFile>(settingsFile);
        ASSERT_TRUE(settings->getLoadProblem().isEmpty()) << settings->getLoadProblem();
        yemt::handSavedStateToNextProcessor(*settings);
        processor = YEMTProcessor::createForWrapper({});
        processor->setRateAndBufferSizeDetails(48000.0, kBlockFrames);
        processor->prepareToPlay(48000.0, kBlockFrames);
        ASSERT_FALSE(processor->runPendingStartupRestore());
        processor->waitForPendingStartupState();
        ASSERT_TRUE(processor->runPendingStartupRestore());
        const auto restored = processor->peekStartupRestoreResult();
        ASSERT_TRUE(restored && restored->changed && restored->skipped == 0);
        ASSERT_EQ(processor->getLoopCount(), 2);
        play(20);
        markFileOld();
    }

    // Blocks of the callback, the input at a steady level.
    void play(int blocks, float input = 0.0f)
    {
        juce::AudioBuffer<float> buffer(2, kBlockFrames);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i) {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), input, kBlockFrames);
            processor->processBlock(buffer, midi);
        }
    }

    // Any write gives the file the time of now.
    void markFileOld()
    {
        ASSERT_TRUE(settingsFile.setLastModificationTime(juce::Time(2001, 0, 1, 0, 0)));
        before = fileBytes(settingsFile);
        beforeTime = settingsFile.getLastModificationTime();
    }
    bool fileUntouched() const
    {
        return fileBytes(settingsFile) == before && settingsFile.getLastModificationTime() == beforeTime;
    }

    bool quit()
    {
        const auto decision = yemt::saveForQuit(processor.get(), *settings);
        EXPECT_TRUE(decision.quit) << decision.problem;
        return decision.quit;
    }

    // The chunk the settings file holds now.
    juce::MemoryBlock chunkInFile() const
    {
        yemt::SettingsFile reread(settingsFile);
        juce::MemoryBlock chunk;
        juce::String error;
        const auto state = reread.getSavedState();
        EXPECT_TRUE(state != nullptr && state->decodeChunk(chunk, error)) << error;
        return chunk;
    }

    yemt::VoiceHandle loop(int number) const { return *processor->findLoopIdByNumber(number); }

    ProcessorHarness harness;
    const juce::File folder = juce::File::createTempFile("yemt-unchanged-quit");
    const juce::File settingsFile = folder.getChildFile("YEMT.settings");
    std::unique_ptr<yemt::SettingsFile> settings;
    std::unique_ptr<YEMTProcessor> processor;
    std::string before;
    juce::Time beforeTime;
};

TEST_F(UnchangedSessionQuit, ARestoredSessionPlayedAndQuitLeavesTheFileAsItWasAndSoDoesASecondQuit)
{
    start();
    ASSERT_TRUE(quit());
    EXPECT_TRUE(fileUntouched());
    EXPECT_FALSE(settings->needsToBeSaved());

    // A take, then two quits (the close button and the system's request):
    // the first writes, the second finds the file holding what it wrote.
    processor->getEngine().applyTransport(loop(1), yemt::TransportAction::PlayAndRecord);
    play(20, 0.25f);
    processor->getEngine().applyTransport(loop(1), yemt::TransportAction::StopRecording);
    play(60); // and its tail
    ASSERT_TRUE(quit());
    EXPECT_FALSE(fileUntouched());
    markFileOld();
    play(20);
    ASSERT_TRUE(quit());
    EXPECT_TRUE(fileUntouched());
}

// The quit's save saw the take under way; it goes on (steady recording, the
// record writer's runs) and the next quit saves it again.
TEST_F(UnchangedSessionQuit, ATakeGoingOnPastAQuitIsWrittenByTheNextQuit)
{
    start();
    processor->getEngine().applyTransport(loop(1), yemt::TransportAction::PlayAndRecord);
    play(20, 0.25f);
    ASSERT_TRUE(quit());
    EXPECT_FALSE(fileUntouched());
    markFileOld();
    play(20, -0.5f);
    ASSERT_TRUE(quit());
    EXPECT_FALSE(fileUntouched());
    expectSameSession(save(*processor), chunkInFile());
}

TEST_F(UnchangedSessionQuit, AParameterChangedAndChangedBackNeedsNoWrite)
{
    start();
    const auto id = loop(2);
    const auto original = *processor->getPublishedLoopControlState(id);
    auto changed = original;
    changed.pan = original.pan + 0.5;
    processor->setLoopControlState(id, changed);
    play(4);
    processor->setLoopControlState(id, original);
    play(4);
    ASSERT_TRUE(quit());
    EXPECT_TRUE(fileUntouched());
}

// Each change alone, on a session just restored: the quit writes the file,
// and the file then holds the looper's state with the change.
TEST_F(UnchangedSessionQuit, EveryChangeOfTheSessionIsWrittenAtTheQuit)
{
    using Fixture = UnchangedSessionQuit;
    const juce::File wav = folder.getChildFile("import.wav");
    // `shown`: the file then holds the change. A change still on its way to
    // the audio thread is written too, but this test's save (no callback
    // running) copies the loops before it arrives.
    const struct {
        const char* name;
        bool shown;
        std::function<void(Fixture&)> change;
    } cases[] = {
        {"a take over the loop's audio", true,
         [](Fixture& f) {
             auto& engine = f.processor->getEngine();
             engine.setKeepGain(f.loop(1), 0.0);
             engine.applyTransport(f.loop(1), yemt::TransportAction::PlayAndRecord);
             f.play(20, 0.25f);
             engine.applyTransport(f.loop(1), yemt::TransportAction::StopRecording);
             f.play(20);
         }},
        {"an overdub", true,
         [](Fixture& f) {
             auto& engine = f.processor->getEngine();
             engine.applyTransport(f.loop(1), yemt::TransportAction::PlayAndRecord);
             f.play(20, 0.25f);
             engine.applyTransport(f.loop(1), yemt::TransportAction::StopRecording);
             f.play(20);
         }},
        {"a loop cleared and quit before the next block", false,
         [](Fixture& f) { ASSERT_EQ(f.processor->getEngine().clearLoop(f.loop(1)), yemt::EngineStatus::ok); }},
        {"a loop cleared and zeroed over the blocks after", true,
         [](Fixture& f) {
             ASSERT_EQ(f.processor->getEngine().clearLoop(f.loop(1)), yemt::EngineStatus::ok);
             f.play(20);
         }},
        {"other audio copied into a loop's buffer, its layout as before", true,
         [](Fixture& f) {
             const std::vector<double> left(24000, 0.5), right(24000, -0.25);
             yemt::LoopAudio audio;
             audio.left = left.data();
             audio.right = right.data();
             audio.frames = 24000;
             audio.sourceSampleRate = 48000.0;
             f.processor->suspendProcessing(true);
             ASSERT_EQ(f.processor->getEngine().loadLoopAudio(f.loop(1), audio), yemt::EngineStatus::ok);
             f.processor->suspendProcessing(false);
             f.processor->getEngine().applyTransport(f.loop(1), yemt::TransportAction::Play);
             f.play(4);
         }},
        {"a window widened over frames beyond the content, which it zeroes", true,
         [](Fixture& f) {
             ASSERT_EQ(f.processor->getEngine().scheduleLoopWindow(f.loop(2), 0.0, 28000.0 / 48000.0),
                       yemt::EngineStatus::ok);
             f.play(20);
         }},
        {"a window change not applied yet", false,
         [](Fixture& f) {
             ASSERT_EQ(f.processor->getEngine().scheduleLoopWindow(f.loop(2), 0.1, 0.2), yemt::EngineStatus::ok);
         }},
        {"a loop stopped", true,
         [](Fixture& f) { f.processor->getEngine().applyTransport(f.loop(1), yemt::TransportAction::Stop); }},
        {"a loop's parameter", true,
         [](Fixture& f) {
             auto state = *f.processor->getPublishedLoopControlState(f.loop(1));
             state.pan = -0.75;
             f.processor->setLoopControlState(f.loop(1), state);
         }},
        {"an LFO", true,
         [](Fixture& f) {
             auto state = *f.processor->getPublishedLoopControlState(f.loop(1));
             state.lfos[yemt::ControlParamId::pan] = {true, true, -0.5, 0.5, 2.0, 0.25};
             f.processor->setLoopControlState(f.loop(1), state);
         }},
        {"a global value", true,
         [](Fixture& f) {
             YEMTProcessor::ControlBlock globals;
             globals.wetDb = -17.0;
             f.processor->setGlobalControlState(globals);
         }},
        {"the active loop", true,
         [](Fixture& f) {
             f.processor->setActiveLoop({f.loop(2), true});
         }},
        {"the grid's tile assignments", true,
         [](Fixture& f) { f.processor->setMonomeLoopAssignmentsFromVar(juce::JSON::parse(R"({"4": 2})")); }},
        {"the grid's recorded patterns", true,
         [](Fixture& f) {
             f.processor->setGridPatternsFromVar(juce::JSON::parse(R"({"4": {"durationSeconds": 2.5, "events": [
                 {"timeSeconds": 0.5, "type": 1, "midiNote": 60, "normalizedA": 0.25, "normalizedB": 0.75}]}})"));
         }},
        {"a loop created", true, [](Fixture& f) { ASSERT_TRUE(f.processor->createNewLoop()); }},
        {"a loop deleted", true, [](Fixture& f) { ASSERT_TRUE(f.processor->deleteLoop(f.loop(2))); }},
        {"a loop deleted and made again under its number", true,
         [](Fixture& f) {
             ASSERT_TRUE(f.processor->deleteLoop(f.loop(2)));
             f.processor->suspendProcessing(true);
             ASSERT_TRUE(f.processor->createLoop(30000, nullptr, std::nullopt, std::nullopt, 2));
             f.processor->suspendProcessing(false);
         }},
        {"a loop duplicated", true, [](Fixture& f) { ASSERT_TRUE(f.processor->duplicateLoop(f.loop(1))); }},
        {"the session replaced by one that differs only in its audio", true,
         [](Fixture& f) {
             auto other = ProcessorHarness::makePrepared(kBlockFrames);
             f.fillSession(*other, 4);
             const auto file = f.folder.getChildFile("other.yemtstate");
             ASSERT_TRUE(yemt::saveStateToFile(*other, file).ok);
             // As the app loads it: the new loops are made on buffers filled
             // beside the message thread, and swapped in.
             bool loaded = false;
             ASSERT_TRUE(yemt::loadStateFromFileInBackground(*f.processor, file,
                                                             [&loaded](const auto& outcome) { loaded = outcome.ok; }));
             f.processor->finishStateRestore();
             ASSERT_TRUE(loaded);
             f.play(4);
         }},
        {"a file imported into a loop", true,
         [&wav](Fixture& f) {
             juce::String error;
             yemt::VoiceHandle made;
             ASSERT_TRUE(f.processor->importAudioFile(wav, f.loop(2), &made, nullptr, &error)) << error;
         }},
    };

    {
        juce::AudioBuffer<float> tone(2, 12000);
        for (int i = 0; i < tone.getNumSamples(); ++i) {
            tone.setSample(0, i, 0.5f * std::sin(0.01f * static_cast<float>(i)));
            tone.setSample(1, i, 0.125f);
        }
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(wav), 48000.0, 2, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples()));
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        const auto original = chunkInFile();
        c.change(*this);
        ASSERT_TRUE(quit());
        EXPECT_FALSE(fileUntouched());
        if (c.shown) {
            const auto written = chunkInFile();
            EXPECT_NE(written, original);
            // What the file holds is the looper as it is now.
            expectSameSession(save(*processor), written);
        }
        processor.reset();
        settings.reset();
        // The next case starts from the session the fixture saved.
        SetUp();
    }
}

} // namespace unchanged_session_quit_test
