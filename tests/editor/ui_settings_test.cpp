// "ui-settings.json": good, missing, broken and hostile files through the
// shared bounded reader; the read-modify-write that keeps other keys; the
// broken file kept as ".bak" before it is replaced.
#include "editor/settings/UiSettings.h"
#include "tests/processor/support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ui_settings_test {

using yemt::test::LogCapture;

// Checks how the interface settings are read from and written to real files, each test in a
// temporary folder that is made before it and deleted after it. A test puts bytes on disk, reads
// them with readUiSettingsFile, and takes typed values out through the From functions, which
// supply the default when a key is missing or unusable. Writes go through writeUiSettingsKey and
// are judged by reading the file again. The captured log is part of the result, so tests that loop
// over cases clear it before each one; otherwise the counts would add up.
class UiSettingsFile : public ::testing::Test {
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    // The two false flags give UTF-8 without a BOM, and nullptr leaves line endings as given, so
    // the file holds the text unchanged. A failed ASSERT here leaves only this helper; the calling
    // test goes on.
    void write(const juce::String& text) { ASSERT_TRUE(file.replaceWithText(text, false, false, nullptr)); }
    // Drops the unreadable flag; tests that need it call readUiSettingsFile themselves.
    juce::DynamicObject::Ptr read() { return yemt::readUiSettingsFile(file).settings; }

    // Must stay declared before file and backup, which are built from it in declaration order.
    const juce::File folder = juce::File::createTempFile("yemt-ui-settings");
    const juce::File file = folder.getChildFile("ui-settings.json");
    const juce::File backup = folder.getChildFile("ui-settings.json.bak");
    LogCapture log;
};

TEST_F(UiSettingsFile, MissingFileGivesDefaultsSilentlyAndTheFirstWriteCreatesIt)
{
    const auto read = yemt::readUiSettingsFile(file);
    ASSERT_NE(read.settings, nullptr);
    // A missing file is not an unreadable one: it gives the defaults without a log line.
    EXPECT_FALSE(read.unreadable);
    EXPECT_EQ(yemt::lastPresetIndexFrom(*read.settings), -1);
    EXPECT_TRUE(yemt::showHelpOnStartupFrom(*read.settings));
    EXPECT_EQ(yemt::themeFrom(*read.settings), yemt::kSmileTheme);
    EXPECT_TRUE(log.lines().empty());

    // The folder "new" does not exist yet, so the write has to create it as well.
    const auto nested = folder.getChildFile("new/ui-settings.json");
    ASSERT_TRUE(yemt::writeUiSettingsKey(nested, "theme", "dark"));
    EXPECT_EQ(yemt::themeFrom(*yemt::readUiSettingsFile(nested).settings), yemt::kDarkTheme);
}

TEST_F(UiSettingsFile, WritesKeepEveryOtherKeyAndUseCrLfWithoutBom)
{
    write("{\"custom\": [1, 2], \"theme\": \"light\", \"last_preset_index\": 4}");
    ASSERT_TRUE(yemt::writeUiSettingsKey(file, "theme", "dark"));
    ASSERT_TRUE(yemt::writeUiSettingsKey(file, "show_help_on_startup", false));
    const auto settings = read();
    EXPECT_EQ(yemt::themeFrom(*settings), yemt::kDarkTheme);
    EXPECT_FALSE(yemt::showHelpOnStartupFrom(*settings));
    EXPECT_EQ(yemt::lastPresetIndexFrom(*settings), 4);
    EXPECT_EQ(settings->getProperty("custom").size(), 2);
    // Key order survives too.
    EXPECT_EQ(settings->getProperties().getName(0).toString(), "custom");

    // Looks at the raw bytes, since parsing the JSON would hide both line endings and a BOM.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE(text.contains("\r\n"));
    // With each CR LF pair taken out, any LF still there would be a bare one.
    EXPECT_FALSE(text.replace("\r\n", "").contains("\n"));
    // 0xef is the first byte of a UTF-8 BOM.
    EXPECT_NE(static_cast<unsigned char>(text.toRawUTF8()[0]), 0xef);
    // Both writes found a readable file, so neither had anything to back up.
    EXPECT_FALSE(backup.exists());
}

TEST_F(UiSettingsFile, ValuesOfTheWrongKindFallBackFieldByField)
{
    struct Case {
        const char* json;
        int preset;
        bool help;
        EditorTheme theme;
        const char* logLine; // expected line, or empty for none
    };
    // The raw strings pass \t on as a JSON escape, so the first theme is " Dark" plus a tab, and
    // matches after trimming and ignoring case. Halves round away from zero: 2.5 gives 3 and -2.5
    // gives -3. 1e300 fits no int and gives -1, while 16 passes through without a range check. A
    // bad preset index is silent; a bad theme or help flag logs one line.
    const Case cases[] = {
        {R"({"theme": " Dark\t"})", -1, true, 0, ""},
        {R"({"theme": "blue"})", -1, true, 2, "[theme] unknown theme 'blue', defaulting to smile mode."},
        {R"({"theme": 1})", -1, true, 2, "[theme] unknown theme '1', defaulting to smile mode."},
        {R"({"last_preset_index": 2.5})", 3, true, 2, ""},
        {R"({"last_preset_index": -2.5})", -3, true, 2, ""},
        {R"({"last_preset_index": "2"})", -1, true, 2, ""},
        {R"({"last_preset_index": 1e300})", -1, true, 2, ""},
        {R"({"last_preset_index": 16})", 16, true, 2, ""},
        {R"({"show_help_on_startup": 0})", -1, true, 2,
         "[ui-settings] invalid show_help_on_startup value, defaulting to true."},
        {R"({"show_help_on_startup": false, "theme": "SMILE"})", -1, false, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        log.clear();
        write(c.json);
        const auto settings = read();
        EXPECT_EQ(yemt::lastPresetIndexFrom(*settings), c.preset);
        EXPECT_EQ(yemt::showHelpOnStartupFrom(*settings), c.help);
        EXPECT_EQ(yemt::themeFrom(*settings), c.theme);
        if (*c.logLine != '\0')
            EXPECT_EQ(log.count(c.logLine), 1);
        else
            EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(UiSettingsFile, BrokenAndHostileFilesGiveDefaultsAndAreKeptBeforeTheyAreReplaced)
{
    // Nesting this deep could exhaust the stack of a recursive parser, though the text is only
    // 200,000 bytes.
    const juce::String deep = juce::String::repeatedString("[", 100000) + juce::String::repeatedString("]", 100000);
    juce::MemoryOutputStream huge;
    // Well-formed JSON with a valid theme, so only its size of just over 2 MiB can make it
    // unreadable.
    huge << "{\"theme\": \"dark\", \"pad\": \"" << juce::String::repeatedString("x", 2 * 1024 * 1024) << "\"}";
    const juce::MemoryBlock badUtf8("{\"theme\": \"\xff\xfe\"}", 17);
    // The array and the number are valid JSON, but their top level is not an object and so can't
    // hold keys.
    const juce::MemoryBlock cases[] = {
        juce::MemoryBlock("{\"theme\": \"dark\"", 16), // cut short
        juce::MemoryBlock("", 0),
        juce::MemoryBlock("[1, 2, 3]", 9),
        juce::MemoryBlock("42", 2),
        juce::MemoryBlock(deep.toRawUTF8(), deep.getNumBytesAsUTF8()),
        huge.getMemoryBlock(),
        badUtf8,
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.getSize());
        log.clear();
        // Without this, a backup from the previous case could pass for this one's.
        backup.deleteFile();
        // FileOutputStream appends to an existing file, so the old one has to go first.
        file.deleteFile();
        {
            juce::FileOutputStream out(file); // (replaceWithData deletes the file for no bytes)
            ASSERT_TRUE(out.openedOk());
            out.write(bytes.getData(), bytes.getSize());
        }
        // The stream was closed at the end of its block, so the bytes are on disk before this
        // read.
        const auto read = yemt::readUiSettingsFile(file);
        EXPECT_TRUE(read.unreadable);
        // Even an unreadable file yields a settings object, an empty one, so callers need no null
        // check here.
        EXPECT_EQ(read.settings->getProperties().size(), 0);
        EXPECT_EQ(log.countStartingWith("[ui-settings] invalid JSON, using defaults."), 1);

        ASSERT_TRUE(yemt::writeUiSettingsKey(file, "theme", "light"));
        juce::MemoryBlock kept;
        ASSERT_TRUE(backup.loadFileAsData(kept));
        EXPECT_EQ(kept, bytes) << "the broken file must survive as .bak";
        EXPECT_EQ(log.countStartingWith("[ui-settings] kept the unreadable file as "), 1);
        const auto now = yemt::readUiSettingsFile(file);
        EXPECT_FALSE(now.unreadable);
        // Only the key just written is there: nothing of the broken content is carried over.
        EXPECT_EQ(now.settings->getProperties().size(), 1);
        EXPECT_EQ(yemt::themeFrom(*now.settings), yemt::kLightTheme);
    }
}

TEST_F(UiSettingsFile, AFifoUnderTheNameIsNeitherReadNorCopied)
{
    ASSERT_EQ(mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_TRUE(yemt::readUiSettingsFile(file).unreadable); // a plain read would block
    // Opening a FIFO to write waits for a reader, so the name has to be replaced rather than
    // written into. Reading "dark" back below shows that an ordinary file now stands there.
    EXPECT_TRUE(yemt::writeUiSettingsKey(file, "theme", "dark"));
    EXPECT_FALSE(backup.exists());
    EXPECT_EQ(yemt::themeFrom(*read()), yemt::kDarkTheme);
}

TEST_F(UiSettingsFile, AFailedWriteIsReportedAndLogged)
{
    const auto blocked = folder.getChildFile("dir-not-file");
    ASSERT_TRUE(blocked.createDirectory());
    const auto target = blocked.getChildFile("sub");
    // create() also makes the missing parent, which turns target itself into a folder. The file
    // inside matters because JUCE's deleteFile can remove an empty folder, which would clear the
    // way for the write.
    ASSERT_TRUE(target.getChildFile("keep").create()); // a folder that is not empty where the file should be
    EXPECT_FALSE(yemt::writeUiSettingsKey(target, "theme", "dark"));
    EXPECT_EQ(log.countStartingWith("[ui-settings] failed writing "), 1);
}

} // namespace ui_settings_test
