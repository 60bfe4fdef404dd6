// The saved session is read and decoded on a worker thread while the message
// thread goes on writing the settings file (the wrapper saves the window
// position and the audio setup whenever they change): both read the same
// saved text, the file gets it whole every time, and the chunk the worker
// hands over is the saved one. A reader dropped while it reads (the app quit)
// waits for its worker.
#include "app/SettingsFileState.h"
#include "processor/state/StartupState.h"
#include "processor/state/StateBase64.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <random>

namespace settings_file_concurrency_test {

class SettingsFileConcurrency : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder{juce::File::createTempFile("yemt-settings-concurrency")};
    const juce::File file{folder.getChildFile("YEMT.settings")};
    juce::MemoryBlock chunk;
    std::string text;

    SettingsFileConcurrency()
    {
        folder.createDirectory();
        std::mt19937 random(7);
        chunk.setSize(6 << 20);
        for (std::size_t i = 0; i < chunk.getSize(); ++i)
            chunk[i] = static_cast<char>(random());
        text = yemt::encodeStateBase64(chunk.getData(), chunk.getSize());
        const auto xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\"" + text
            + "\"/>\n</PROPERTIES>\n";
        file.replaceWithData(xml.data(), xml.size());
    }
    ~SettingsFileConcurrency() override { folder.deleteRecursively(); }

    yemt::StartupStateReader handedOn(const yemt::SettingsFile& settings)
    {
        yemt::handSavedStateToNextProcessor(settings);
        auto reader = yemt::takeStateForNewProcessor();
        EXPECT_TRUE(reader && reader->ready && reader->read);
        return reader ? std::move(*reader) : yemt::StartupStateReader{};
    }
};

TEST_F(SettingsFileConcurrency, TheFileIsWrittenWhileTheSessionIsReadInTheBackground)
{
    yemt::SettingsFile settings(file);
    auto reader = handedOn(settings);
    ASSERT_FALSE(reader.ready(false)); // the first question starts the worker
    int writes = 0;
    do {
        settings.setValue("windowX", ++writes);
        juce::String error;
        ASSERT_TRUE(settings.save(&error)) << error;
    } while (!reader.ready(false) && writes < 1000);
    juce::MemoryBlock decoded;
    juce::String error;
    ASSERT_TRUE(reader.read(decoded, error)) << error;
    EXPECT_TRUE(decoded == chunk);

    yemt::SettingsFile written(file);
    std::string saved;
    ASSERT_TRUE(written.getSavedState()->read(saved, error)) << error;
    EXPECT_TRUE(saved == text);
    EXPECT_EQ(written.getIntValue("windowX"), writes);
}

TEST_F(SettingsFileConcurrency, AReaderDroppedWhileItReadsWaitsForItsWorker)
{
    for (int round = 0; round < 3; ++round) {
        yemt::SettingsFile settings(file);
        {
            auto reader = handedOn(settings);
            reader.ready(false);
        }
        // The saved text is whole and the file can still be written.
        juce::String error;
        settings.setValue("windowY", round);
        ASSERT_TRUE(settings.save(&error)) << error;
        yemt::SettingsFile written(file);
        std::string saved;
        ASSERT_TRUE(written.getSavedState()->read(saved, error)) << error;
        EXPECT_TRUE(saved == text);
    }
}

} // namespace settings_file_concurrency_test
