// Quitting the stand-alone app with its state: the settings file is written
// at the quit itself. On a full disk the quit does not go ahead silently: it
// asks, the file keeps the state saved before, the new state stays in the
// settings for a later write, and the answer "save elsewhere" puts the whole
// session into a state file that loads back (or asks again when that disk is
// full too). With room on the disk the quit writes the file and leaves
// nothing for later: the state turned into text as it is made is the file
// the usual way writes, byte for byte, and the file it replaced goes at the
// next start.
#include "app/QuitSave.h"
#include "app/SettingsFileState.h"
#include "processor/files/DurableFile.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

namespace quit_save_test {

using namespace yemt::test;

class QuitSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.createDirectory();
        elsewhere.createDirectory();
        processor = ProcessorHarness::makePrepared();
        processor->removeAllLoops();
        addLoop();
    }
    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
        elsewhere.deleteRecursively();
    }

    void addLoop()
    {
        ASSERT_TRUE(processor->createLoop(48000, nullptr, 0.5, std::nullopt, std::nullopt).has_value());
        processor->drainAndPublishControlState();
    }

    // How many loops the state saved in `file` brings back.
    static int loopsIn(const juce::File& stateFile)
    {
        auto fresh = ProcessorHarness::makePrepared();
        const auto outcome = yemt::loadStateFromFile(*fresh, stateFile);
        return outcome.ok ? static_cast<int>(fresh->getVoiceHandles().size()) : -1;
    }
    static int loopsInSettings(const juce::File& settingsFile)
    {
        yemt::SettingsFile settings(settingsFile);
        juce::MemoryBlock chunk;
        juce::String error;
        const auto state = settings.getSavedState();
        if (state == nullptr || !state->decodeChunk(chunk, error))
            return -1;
        auto fresh = ProcessorHarness::makePrepared();
        const auto result = fresh->restoreStateChunk(chunk.getData(), chunk.getSize());
        return result.changed ? result.restored : -1;
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor;
    const juce::File folder = juce::File::createTempFile("yemt-quit-save");
    const juce::File elsewhere = juce::File::createTempFile("yemt-quit-save-elsewhere");
    const juce::File settingsFile = folder.getChildFile("YEMT.settings");
};

TEST_F(QuitSave, ARoomyDiskWritesTheFileAtTheQuitAndLeavesNothingForLater)
{
    yemt::SettingsFile settings(settingsFile);
    settings.setValue("windowX", 12);
    const auto decision = yemt::saveForQuit(processor.get(), settings);
    EXPECT_TRUE(decision.quit) << decision.problem;
    EXPECT_FALSE(settings.needsToBeSaved());
    EXPECT_EQ(loopsInSettings(settingsFile), 1);
}

TEST_F(QuitSave, TheStateWrittenAsItIsMadeIsTheFileTheUsualWayWrites)
{
    // Loops whose audio ends inside, at and past the text's blocks and the
    // writer's direct blocks, so that the chunk's pieces split frames.
    processor->removeAllLoops();
    for (const int frames : {1, 393215, 393216, 393217, 1048577})
        ASSERT_TRUE(processor->createLoop(frames, nullptr, std::nullopt, std::nullopt, std::nullopt).has_value());
    processor->drainAndPublishControlState();
    // The loops' windows reach the audio side: until then a quit can't tell
    // that the file holds them.
    BlockRunner blocks(256);
    for (int i = 0; i < 4; ++i)
        blocks.run(*processor);

    const auto reference = folder.getChildFile("reference.settings");
    {
        yemt::SettingsFile settings(reference);
        settings.setValue("windowX", 12);
        juce::String error;
        ASSERT_TRUE(yemt::saveStateToSettings(*processor, settings, &error)) << error;
        ASSERT_TRUE(settings.save(&error)) << error;
    }
    {
        // A file there before: replaced, kept aside until the next start.
        ASSERT_TRUE(settingsFile.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES/>\n"));
        yemt::SettingsFile settings(settingsFile);
        settings.setValue("windowX", 12);
        ASSERT_TRUE(yemt::saveStateIntoSettingsFileForQuit(*processor, settings));
        EXPECT_FALSE(settings.needsToBeSaved());
        EXPECT_TRUE(fileBytes(settingsFile) == fileBytes(reference));
        EXPECT_TRUE(yemt::hasReplacedFiles(settingsFile));
        // Held now: the next quit has nothing to write, and a write of the
        // other settings copies the state from the file it went into.
        EXPECT_FALSE(yemt::saveStateIntoSettingsFileForQuit(*processor, settings));
        settings.setValue("windowY", 3);
        ASSERT_TRUE(settings.save());
    }
    EXPECT_EQ(loopsInSettings(settingsFile), 5);
    // The next start frees what was kept aside: nothing is left behind.
    {
        yemt::SettingsFile nextStart(settingsFile);
    }
    EXPECT_FALSE(yemt::hasReplacedFiles(settingsFile));
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 2);
}

TEST_F(QuitSave, AFullDiskAsksKeepsTheFileAndTheSessionSavedElsewhereComesBack)
{
    {
        yemt::SettingsFile settings(settingsFile);
        ASSERT_TRUE(yemt::saveForQuit(processor.get(), settings).quit);
    }
    const auto before = fileBytes(settingsFile);
    addLoop();
    addLoop();

    yemt::SettingsFile settings(settingsFile);
    const auto onFullDisk = elsewhere.getChildFile("full.yemtstate");
    yemt::QuitDecision quit, fullToo;
    {
        ScopedFileSizeLimit disk(4096);
        ASSERT_TRUE(disk.isActive());
        quit = yemt::saveForQuit(processor.get(), settings);
        // The user picks a file on the same full disk.
        fullToo = yemt::saveElsewhereForQuit(*processor, onFullDisk);
    }
    EXPECT_FALSE(quit.quit);
    EXPECT_EQ(quit.title, "The looper's state could not be saved");
    EXPECT_TRUE(quit.problem.contains(settingsFile.getFullPathName())) << quit.problem;
    EXPECT_TRUE(quit.problem.contains("File too large")) << quit.problem; // the system's reason
    EXPECT_EQ(fileBytes(settingsFile), before);
    EXPECT_TRUE(settings.needsToBeSaved());

    EXPECT_FALSE(fullToo.quit);
    EXPECT_TRUE(fullToo.problem.startsWith("Couldn't write to " + onFullDisk.getFullPathName())) << fullToo.problem;
    EXPECT_FALSE(onFullDisk.exists());

    // Another disk: the answer that quits, with all three loops.
    const auto saved = elsewhere.getChildFile("rescued.yemtstate");
    const auto rescued = yemt::saveElsewhereForQuit(*processor, saved);
    EXPECT_TRUE(rescued.quit) << rescued.problem;
    EXPECT_EQ(loopsIn(saved), 3);

    // Room again before the quit: the state held in the settings is written.
    EXPECT_TRUE(settings.save());
    EXPECT_EQ(loopsInSettings(settingsFile), 3);
}

} // namespace quit_save_test
