// The stand-alone app's settings file through real files: what JUCE's own
// properties file wrote is read back whole and what this reader writes JUCE
// reads; every write keeps the saved state byte for byte, even once the file
// it came from is gone; broken and hostile files start with defaults or the
// value JUCE would take, and whatever they held is kept beside them; a large
// file replaced in mid-session is freed beside the save, nothing left behind.
#include "app/SettingsFileState.h"
#include "processor/state/StateBase64.h"
#include "tests/app/support/SavedStateText.h"
#include "tests/support/FileSizeLimit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace settings_file_test {

constexpr const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
constexpr const char* kAudioSetup =
    "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioDeviceRate=\"48000.0\"/>";

// A valid saved-state text of `bytes` random bytes, as the codec writes it.
std::string randomState(std::size_t bytes, unsigned seed)
{
    static const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::mt19937 random(seed);
    std::string text = std::to_string(bytes) + ".";
    for (std::size_t i = 0; i < (bytes * 8 + 5) / 6; ++i)
        text += alphabet[random() % 64];
    return text;
}

std::string bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block) || block.getSize() == 0)
        return {};
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

class SettingsFileTest : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder{juce::File::createTempFile("yemt-settings-test")};
    const juce::File file{folder.getChildFile("YEMT.settings")};

    SettingsFileTest() { folder.createDirectory(); }
    ~SettingsFileTest() override { folder.deleteRecursively(); }

    void write(const std::string& bytes) { ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size())); }
};

TEST_F(SettingsFileTest, ReadsWhatJuceWroteAndWritesWhatJuceReads)
{
    // A state over a few read blocks, and values that need XML entities.
    const auto state = randomState(3 << 20, 1);
    const juce::String path = "/home/a&b/<\"take\">'s.yemtstate";
    for (const auto format : {juce::PropertiesFile::storeAsXML, juce::PropertiesFile::storeAsBinary}) {
        SCOPED_TRACE(format);
        file.deleteFile();
        {
            juce::PropertiesFile::Options options;
            options.storageFormat = format;
            juce::PropertiesFile older(file, options);
            older.setValue("audioSetup", juce::parseXML(kAudioSetup).get());
            older.setValue("filterState", juce::String(state));
            older.setValue("lastStateFile", path);
            older.setValue("windowX", 12);
            ASSERT_TRUE(older.save());
        }
        yemt::SettingsFile settings(file);
        EXPECT_TRUE(settings.getLoadProblem().isEmpty()) << settings.getLoadProblem();
        EXPECT_EQ(yemt::test::savedStateText(settings), state);
        EXPECT_FALSE(settings.containsKey("filterState"));
        EXPECT_EQ(settings.getValue("lastStateFile"), path);
        EXPECT_EQ(settings.getIntValue("windowX"), 12);
        ASSERT_NE(settings.getXmlValue("audioSetup"), nullptr);
        EXPECT_EQ(settings.getXmlValue("audioSetup")->getStringAttribute("deviceType"), "JACK");

        settings.setValue("windowY", 34);
        EXPECT_TRUE(settings.needsToBeSaved());
        juce::String error;
        ASSERT_TRUE(settings.save(&error)) << error;
        juce::PropertiesFile::Options options;
        options.doNotSave = true;
        juce::PropertiesFile juceView(file, options);
        EXPECT_EQ(juceView.getValue("filterState").toStdString(), state);
        EXPECT_EQ(juceView.getValue("lastStateFile"), path);
        EXPECT_EQ(juceView.getIntValue("windowY"), 34);
        ASSERT_NE(juceView.getXmlValue("audioSetup"), nullptr);
        EXPECT_FALSE(folder.getChildFile("YEMT.settings.bak").exists());
    }
}

// A saved state is kept as it is and turned into text only as the file is
// written, a few megabytes at a time: the file holds JUCE's text of it,
// which JUCE reads, and the state decoded from the file (also read a few
// megabytes at a time) is the state saved, in every size around the blocks.
TEST_F(SettingsFileTest, AStateSavedWholeIsWrittenAsJuceTextAndReadBackFromTheFile)
{
    constexpr std::size_t kBlock = 3u << 20;
    for (const std::size_t size : {std::size_t{1}, std::size_t{5}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 2}) {
        SCOPED_TRACE(size);
        juce::MemoryBlock chunk(size);
        std::mt19937 random(static_cast<unsigned>(size));
        for (std::size_t i = 0; i < size; ++i)
            static_cast<std::uint8_t*>(chunk.getData())[i] = static_cast<std::uint8_t>(random());
        const auto text = yemt::encodeStateBase64(chunk.getData(), size);
        file.deleteFile();
        juce::String error;
        {
            yemt::SettingsFile settings(file);
            settings.setValue("windowX", 5);
            settings.setSavedStateChunk(chunk);
            EXPECT_EQ(settings.getSavedState()->size(), static_cast<juce::int64>(text.size()));
            EXPECT_EQ(yemt::test::savedStateText(settings), text);
            ASSERT_TRUE(settings.save(&error)) << error;
        }
        {
            juce::PropertiesFile::Options options;
            options.doNotSave = true;
            juce::PropertiesFile juceView(file, options);
            EXPECT_EQ(juceView.getValue("filterState").toStdString(), text);
            EXPECT_EQ(juceView.getIntValue("windowX"), 5);
        }
        // Read from the file, and from the file it was copied into by a later write.
        yemt::SettingsFile reread(file);
        for (int pass = 0; pass < 2; ++pass) {
            juce::MemoryBlock back;
            ASSERT_TRUE(reread.getSavedState()->decodeChunk(back, error)) << error;
            EXPECT_TRUE(back == chunk) << pass;
            reread.setValue("windowY", pass);
            ASSERT_TRUE(reread.save(&error)) << error;
        }
        yemt::SettingsFile copied(file);
        EXPECT_EQ(yemt::test::savedStateText(copied), text);
    }
}

// A damaged state in the file, anywhere in its text, is refused with a
// reason when it is decoded; the file stays as it was.
TEST_F(SettingsFileTest, ADamagedStateInTheFileIsRefusedWhereverTheDamageIs)
{
    constexpr std::size_t size = (7u << 20) + 1; // three blocks of text
    const auto state = randomState(size, 9);
    const auto damagedAt = [&state](std::size_t at, char with) {
        auto text = state;
        text[at] = with;
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a bad character in the first block", damagedAt(20, '!')},
        {"a bad character in the second block", damagedAt((4u << 20) + 17, '-')},
        {"a bad character as the last", damagedAt(state.size() - 1, '=')},
        {"a count larger than the text", "9" + state},
        {"a count smaller than the text", state.substr(1)},
        {"no count", state.substr(state.find('.'))},
        {"cut short", state.substr(0, state.size() - 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = std::string(kHeader) + "  <VALUE name=\"filterState\" val=\"" + c.text
                           + "\"/>\n  <VALUE name=\"windowX\" val=\"7\"/>\n</PROPERTIES>\n";
        write(bytes);
        yemt::SettingsFile settings(file);
        ASSERT_TRUE(settings.getLoadProblem().isEmpty()) << settings.getLoadProblem();
        ASSERT_NE(settings.getSavedState(), nullptr);
        juce::MemoryBlock chunk;
        juce::String error;
        EXPECT_FALSE(settings.getSavedState()->decodeChunk(chunk, error));
        EXPECT_EQ(chunk.getSize(), 0u);
        EXPECT_TRUE(error.isNotEmpty());
        EXPECT_EQ(bytesOf(file), bytes);
    }
}

// The wrapper writes the file whenever an audio setting or the window
// position changes: the saved session must outlive every such write, also
// when the file it was read from has been replaced or removed meanwhile,
// until a new state is saved.
TEST_F(SettingsFileTest, EveryWriteKeepsTheSavedStateUntilANewOneIsSaved)
{
    const auto state = randomState(5 << 20, 2);
    write(std::string(kHeader) + "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n  <VALUE name=\"filterState\" val=\""
          + state + "\"/>\n  <VALUE name=\"windowX\" val=\"7\"/>\n</PROPERTIES>\n");
    yemt::SettingsFile settings(file);
    ASSERT_TRUE(settings.getLoadProblem().isEmpty()) << settings.getLoadProblem();
    juce::String error;
    for (int write = 0; write < 3; ++write) {
        settings.setValue("windowX", write);
        ASSERT_TRUE(settings.save(&error)) << error;
        {
            yemt::SettingsFile again(file);
            EXPECT_EQ(yemt::test::savedStateText(again), state);
            EXPECT_EQ(again.getIntValue("windowX"), write);
            EXPECT_EQ(again.getValue("shouldMuteInput"), "0");
        }
        if (write == 1)
            ASSERT_TRUE(file.deleteFile()); // the file is gone, not only replaced
    }
    yemt::SettingsFile reread(file);
    EXPECT_EQ(yemt::test::savedStateText(reread), state);
    juce::MemoryBlock chunk;
    ASSERT_TRUE(reread.getSavedState()->decodeChunk(chunk, error)) << error;
    EXPECT_EQ(chunk.getSize(), std::size_t{5 << 20});

    // A new state replaces it; a state set the way JUCE's wrapper sets it too.
    settings.setSavedState("3.ABCD");
    ASSERT_TRUE(settings.save(&error)) << error;
    {
        yemt::SettingsFile replaced(file);
        EXPECT_EQ(yemt::test::savedStateText(replaced), "3.ABCD");
    }
    settings.setValue("filterState", "1.AB");
    ASSERT_TRUE(settings.save(&error)) << error;
    yemt::SettingsFile last(file);
    EXPECT_EQ(yemt::test::savedStateText(last), "1.AB");
    EXPECT_FALSE(last.containsKey("filterState"));

    // The destructor writes what is pending, as JUCE's properties file does.
    {
        yemt::SettingsFile pending(file);
        pending.setValue("windowY", 99);
    }
    yemt::SettingsFile afterDestructor(file);
    EXPECT_EQ(afterDestructor.getIntValue("windowY"), 99);
    EXPECT_EQ(yemt::test::savedStateText(afterDestructor), "1.AB");
}

// A large file replaced by a save in mid-session (the window moved) is freed
// beside the save, not while the window waits; the one the saved state is
// still read from stays aside until the next start, which frees it. The last
// write holds the state and the new setting, and nothing is left behind.
TEST_F(SettingsFileTest, ALargeFileReplacedInMidSessionIsFreedAndNothingIsLeftBehind)
{
    const auto state = randomState(13 << 20, 4); // a file over 16 MB
    write(std::string(kHeader) + "  <VALUE name=\"filterState\" val=\"" + state + "\"/>\n</PROPERTIES>\n");
    const auto hiddenFiles = [this] {
        return folder.getNumberOfChildFiles(juce::File::findFiles, "*") - 1; // all but the settings file
    };
    juce::String error;
    {
        yemt::SettingsFile settings(file);
        ASSERT_TRUE(settings.getLoadProblem().isEmpty()) << settings.getLoadProblem();
        // No other reader meanwhile: its start would free what is kept aside.
        for (int save = 0; save < 3; ++save) {
            settings.setValue("windowX", save);
            ASSERT_TRUE(settings.save(&error)) << error;
        }
    }
    EXPECT_EQ(hiddenFiles(), 1); // the file the state was read from
    {
        yemt::SettingsFile next(file);
        EXPECT_EQ(yemt::test::savedStateText(next), state);
        EXPECT_EQ(next.getIntValue("windowX"), 2);
    }
    EXPECT_EQ(hiddenFiles(), 0);
}

TEST_F(SettingsFileTest, BrokenAndHostileFilesStartWithDefaultsAndLoseNothing)
{
    const auto state = randomState(2000, 3);
    const std::string stateValue = "  <VALUE name=\"filterState\" val=\"" + state + "\"/>\n";
    const std::string whole = std::string(kHeader) + "  <VALUE name=\"windowX\" val=\"5\"/>\n" + stateValue
                              + "  <VALUE name=\"windowY\" val=\"6\"/>\n</PROPERTIES>\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool problem;      // told to the user; the file is kept as .bak at the first write
        std::string state; // the state used
        juce::String windowY;
    };
    const std::vector<Case> cases{
        {"a 0-byte file", "", false, "", ""},
        {"no saved state", std::string(kHeader) + "  <VALUE name=\"windowY\" val=\"6\"/>\n</PROPERTIES>\n", false, "",
         "6"},
        {"cut inside the state", whole.substr(0, whole.find(state) + 1000), true, "", ""},
        {"cut after the state", whole.substr(0, whole.size() - 20), true, "", ""},
        {"a value without its closing quote",
         std::string(kHeader) + "  <VALUE name=\"filterState\" val=\"" + state.substr(0, 100)
             + "/>\n  <VALUE name=\"windowY\" val=\"6\"/>\n</PROPERTIES>\n",
         true, "", ""},
        {"a count longer than the value",
         std::string(kHeader) + "  <VALUE name=\"filterState\" val=\"99999999.ABC\"/>\n"
             + "  <VALUE name=\"windowY\" val=\"6\"/>\n</PROPERTIES>\n",
         false, "99999999.ABC", "6"},
        {"a count shorter than the value",
         std::string(kHeader) + "  <VALUE name=\"filterState\" val=\"1.ABCDEFGH\"/>\n"
             + "  <VALUE name=\"windowY\" val=\"6\"/>\n</PROPERTIES>\n",
         false, "1.ABCDEFGH", "6"},
        {"two saved states (the last one counts)",
         std::string(kHeader) + stateValue + "  <VALUE name=\"filterState\" val=\"3.ABCD\"/>\n"
             + "  <VALUE name=\"windowY\" val=\"6\"/>\n</PROPERTIES>\n",
         true, "3.ABCD", "6"},
        {"entities in other values",
         std::string(kHeader) + "  <VALUE name=\"lastStateFile\" val=\"&lt;a&amp;b&quot;&#65;&gt;\"/>\n" + stateValue
             + "  <VALUE name=\"windowY\" val=\"&#54;\"/>\n</PROPERTIES>\n",
         false, state, "6"},
        {"the value before the name (parsed whole)",
         std::string(kHeader) + "  <VALUE val=\"" + state + "\" name=\"filterState\"/>\n"
             + "  <VALUE name=\"windowY\" val=\"6\"/>\n</PROPERTIES>\n",
         false, state, "6"},
        {"the name only in a comment",
         std::string(kHeader) + "  <!-- name=\"filterState\" val=\"3.ABCD\" -->\n"
             + "  <VALUE name=\"windowY\" val=\"6\"/>\n</PROPERTIES>\n",
         true, "", ""},
        {"not XML", std::string("\x01\x02 name=\"filterState\" val=\"1.AB\" \xff\xfe garbage"), true, "", ""},
        {"another root element", "<SOMETHING><VALUE name=\"windowY\" val=\"6\"/></SOMETHING>", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.deleteRecursively();
        folder.createDirectory();
        write(c.bytes);
        {
            yemt::SettingsFile settings(file);
            EXPECT_EQ(settings.getLoadProblem().isNotEmpty(), c.problem) << settings.getLoadProblem();
            EXPECT_EQ(yemt::test::savedStateText(settings), c.state);
            EXPECT_EQ(settings.getValue("windowY"), c.windowY);
            if (c.what == std::string("entities in other values"))
                EXPECT_EQ(settings.getValue("lastStateFile"), "<a&b\"A>");
            settings.setValue("windowX", 42);
            juce::String error;
            ASSERT_TRUE(settings.save(&error)) << error;
        }
        const auto backup = folder.getChildFile("YEMT.settings.bak");
        EXPECT_EQ(backup.exists(), c.problem);
        if (c.problem)
            EXPECT_EQ(bytesOf(backup), c.bytes);
        yemt::SettingsFile written(file);
        EXPECT_TRUE(written.getLoadProblem().isEmpty()) << written.getLoadProblem();
        EXPECT_EQ(yemt::test::savedStateText(written), c.state);
        EXPECT_EQ(written.getIntValue("windowX"), 42);
        EXPECT_EQ(written.getValue("windowY"), c.windowY);
    }
}

// Another program cut the file short in place after it was opened: the state
// can't be copied whole, so nothing is written over the file, and the
// failure says why.
TEST_F(SettingsFileTest, AStateThatCannotBeCopiedWholeIsNotWrittenHalf)
{
    const auto state = randomState(100000, 4);
    write(std::string(kHeader) + "  <VALUE name=\"filterState\" val=\"" + state + "\"/>\n</PROPERTIES>\n");
    yemt::SettingsFile settings(file);
    ASSERT_EQ(yemt::test::savedStateText(settings), state);
    {
        std::ofstream cut(file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
        cut << "cut";
    }
    settings.setValue("windowX", 1);
    juce::String error;
    EXPECT_FALSE(settings.save(&error));
    EXPECT_TRUE(error.contains("could not be read back")) << error;
    EXPECT_TRUE(settings.needsToBeSaved());
    EXPECT_EQ(bytesOf(file), "cut");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              1);
}

// A disk that fills while the file is written, wherever: in the settings
// before the state, in the state's text copied across from the file as it
// was, in a new state's text encoded while it is written, after it. The file
// stays as it was and nothing is left beside it; the next write, with room,
// writes it all.
TEST_F(SettingsFileTest, ADiskThatFillsWhileTheStateIsWrittenKeepsTheFileAsItWas)
{
    const auto state = randomState(5 << 20, 6);
    const std::string original = std::string(kHeader) + "  <VALUE name=\"filterState\" val=\"" + state
                                 + "\"/>\n  <VALUE name=\"windowX\" val=\"7\"/>\n</PROPERTIES>\n";
    juce::MemoryBlock chunk(7 << 20);
    std::mt19937 random(8);
    for (std::size_t i = 0; i < chunk.getSize(); ++i)
        static_cast<std::uint8_t*>(chunk.getData())[i] = static_cast<std::uint8_t>(random());
    const auto chunkText = yemt::encodeStateBase64(chunk.getData(), chunk.getSize());

    for (const bool newState : {false, true}) {
        const auto expected = newState ? chunkText : state;
        const auto changed = [&](yemt::SettingsFile& settings) {
            settings.setValue("windowX", 8);
            if (newState)
                settings.setSavedStateChunk(chunk);
        };
        juce::int64 fullSize = 0;
        {
            write(original);
            yemt::SettingsFile settings(file);
            changed(settings);
            ASSERT_TRUE(settings.save());
            fullSize = file.getSize();
        }
        for (const rlim_t room : {rlim_t{20}, rlim_t{300}, rlim_t{1u << 20}, rlim_t{(4u << 20) + 3},
                                  static_cast<rlim_t>(fullSize - 20), static_cast<rlim_t>(fullSize - 1)}) {
            SCOPED_TRACE(std::to_string(room) + (newState ? " bytes of room, a new state" : " bytes of room, copied"));
            write(original);
            yemt::SettingsFile settings(file);
            ASSERT_TRUE(settings.getLoadProblem().isEmpty()) << settings.getLoadProblem();
            changed(settings);
            {
                yemt::test::ScopedFileSizeLimit disk(room);
                ASSERT_TRUE(disk.isActive());
                juce::String error;
                EXPECT_FALSE(settings.save(&error));
                EXPECT_EQ(error, "File too large");
            }
            EXPECT_TRUE(bytesOf(file) == original);
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
            EXPECT_TRUE(settings.needsToBeSaved());

            juce::String error;
            ASSERT_TRUE(settings.save(&error)) << error;
            yemt::SettingsFile written(file);
            EXPECT_TRUE(yemt::test::savedStateText(written) == expected);
            EXPECT_EQ(written.getIntValue("windowX"), 8);
        }
    }
}

} // namespace settings_file_test
