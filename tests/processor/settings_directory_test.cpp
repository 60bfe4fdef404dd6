// Where the program's JSON files go, and the first-run marker in that folder:
// good, missing, wrongly typed and hostile marker files.
#include "processor/files/FirstRunMarker.h"
#include "processor/files/SettingsDirectory.h"
#include "tests/processor/support/LogCapture.h"

#include <gtest/gtest.h>

namespace settings_directory_test {

using yemt::test::LogCapture;
using yemt::test::ScopedEnv;

// Gives each test its own temporary folder as root. The tests point environment variables or the
// working directory into it, so what they create lands below root and goes away with it.
class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name and creates nothing, so the folder has to be
        // made in a second step.
        root = juce::File::createTempFile("yemt-settings");
        ASSERT_TRUE(root.createDirectory());
    }
    void TearDown() override { root.deleteRecursively(); }

    juce::File root;
};

TEST_F(SettingsFolder, EnvironmentVariableNamesTheFolderAndItIsCreated)
{
    // None of the three levels exists yet, so the lookup passes only if it creates the missing
    // parents as well.
    const auto nested = root.getChildFile("a/b/c");
    const ScopedEnv env("YEMT_SETTINGS_DIR", nested.getFullPathName().toRawUTF8());
    EXPECT_EQ(yemt::getSettingsDirectory(), nested);
    EXPECT_TRUE(nested.isDirectory());
}

TEST_F(SettingsFolder, EmptyVariableCountsAsUnsetAndAppDataIsUsed)
{
    // With XDG_CONFIG_HOME unset, the application data folder is derived from HOME, which is why
    // .config/YEMT is expected directly below root.
    const ScopedEnv home("HOME", root.getFullPathName().toRawUTF8());
    const ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    const ScopedEnv env("YEMT_SETTINGS_DIR", "");
    const auto folder = yemt::getSettingsDirectory();
    EXPECT_EQ(folder, root.getChildFile(".config/YEMT"));
    EXPECT_TRUE(folder.isDirectory());
}

TEST_F(SettingsFolder, RelativeVariableCountsFromTheWorkingDirectory)
{
    // The working directory belongs to the whole process, so it is remembered here and put back
    // once the lookup is done.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(root.setAsCurrentWorkingDirectory());
    const ScopedEnv env("YEMT_SETTINGS_DIR", "relative/settings");
    const auto folder = yemt::getSettingsDirectory();
    // Switching back before the checks is fine because a juce::File holds an absolute path. It
    // also has to happen before TearDown deletes the folder that is still the working directory.
    previous.setAsCurrentWorkingDirectory();
    EXPECT_EQ(folder, root.getChildFile("relative/settings"));
    EXPECT_TRUE(folder.isDirectory());
}

TEST_F(SettingsFolder, UncreatableFoldersFallBackAsDocumented)
{
    // A plain file where a parent folder should be: nothing can be created below it.
    const auto blocker = root.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("x"));

    {
        // The named folder is returned even though it can't be created.
        const ScopedEnv env("YEMT_SETTINGS_DIR", blocker.getChildFile("settings").getFullPathName().toRawUTF8());
        const auto folder = yemt::getSettingsDirectory();
        EXPECT_EQ(folder, blocker.getChildFile("settings"));
        EXPECT_FALSE(folder.isDirectory());
    }
    {
        // Application data unusable: "YEMT" in the working directory.
        const ScopedEnv env("YEMT_SETTINGS_DIR", nullptr);
        // HOME is a plain file here, so .config can't be created below it and the application data
        // folder fails.
        const ScopedEnv home("HOME", blocker.getFullPathName().toRawUTF8());
        const ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        const auto previous = juce::File::getCurrentWorkingDirectory();
        // The last fallback is created in the working directory, so moving to root keeps it inside
        // the folder that TearDown removes.
        ASSERT_TRUE(root.setAsCurrentWorkingDirectory());
        const auto folder = yemt::getSettingsDirectory();
        previous.setAsCurrentWorkingDirectory();
        EXPECT_EQ(folder, root.getChildFile("YEMT"));
        EXPECT_TRUE(folder.isDirectory());
    }
}

TEST_F(SettingsFolder, MarkerContentsAreReadStrictly)
{
    const ScopedEnv env("YEMT_SETTINGS_DIR", root.getFullPathName().toRawUTF8());
    const auto marker = root.getChildFile("first_run_bootstrap.json");
    // The three messages separate three stages: the text is refused as JSON, it parses but holds
    // no object, or the object lacks a boolean under the expected key.
    const std::string invalidJson = "[YEMT] First-run bootstrap marker invalid JSON; will retry import.";
    const std::string missingObject = "[YEMT] First-run bootstrap marker missing object; will retry import.";
    const std::string invalidValue =
        "[YEMT] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import.";
    // The brackets balance, so this is well-formed JSON. The row expects it to be refused for its
    // nesting depth alone.
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    // Apart from its size this is a good marker holding true. The padding alone is 10 * 1024 *
    // 1024 = 10485760 characters, so a result of false shows that the length was what ruled it
    // out.
    const std::string big = "{\"default_flute_loaded\": true, \"pad\": \"" + std::string(10 * 1024 * 1024, 'x') + "\"}";
    const struct {
        const char* name;
        std::string content;
        bool loaded;
        std::string logLine; // empty: no line expected
    } cases[] = {
        {"good", R"({"default_flute_loaded": true})", true, ""},
        {"false", R"({"default_flute_loaded": false})", false, ""},
        {"string true", R"({"default_flute_loaded": "true"})", false, invalidValue},
        {"number", R"({"default_flute_loaded": 1})", false, invalidValue},
        {"missing key", R"({"other": true})", false, invalidValue},
        // juce::var counts an array as an object, but it holds no DynamicObject.
        {"array", "[true]", false, missingObject},
        {"empty file", "", false, invalidJson},
        {"deep nesting", deep, false, invalidJson},
        {"invalid UTF-8", "{\"default_flute_loaded\": true, \"k\": \"\xFF\"}", false, invalidJson},
        {"10 MB", big, false, invalidJson},
    };
    for (const auto& c : cases) {
        // (replaceWithData deletes the file when given no bytes)
        ASSERT_TRUE(c.content.empty() ? marker.deleteFile() && marker.create().wasOk()
                                      : marker.replaceWithData(c.content.data(), c.content.size()))
            << c.name;
        // An empty marker and a missing one both read as false, but only the empty one logs a
        // line. The file must therefore really exist for the "empty file" row to test what it
        // says.
        ASSERT_TRUE(marker.existsAsFile()) << c.name;
        // A new capture for each row, started after the file is in place, so the lines counted
        // below come from this one read.
        LogCapture log;
        EXPECT_EQ(yemt::readFirstRunMarker(), c.loaded) << c.name;
        const auto lines = log.lines();
        if (c.logLine.empty()) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            // This has to be an ASSERT because lines[0] is read next. A wrong count ends the whole
            // test, and the row's name in the message tells which one it was.
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0], c.logLine) << c.name;
        }
    }

    // A marker that is absent is the normal state on a first run: it reads as false without
    // logging, unlike the damaged files above.
    ASSERT_TRUE(marker.deleteFile());
    LogCapture log;
    EXPECT_FALSE(yemt::readFirstRunMarker());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettingsFolder, WrittenMarkerReadsBackAndReplacesAFalseOne)
{
    const auto folder = root.getChildFile("not/yet/there");
    const ScopedEnv env("YEMT_SETTINGS_DIR", folder.getFullPathName().toRawUTF8());
    // Only the parent "not/yet" is made here. The last level, "there", is left for the code under
    // test to create.
    ASSERT_TRUE(folder.getParentDirectory().createDirectory());
    ASSERT_TRUE(folder.getParentDirectory().getChildFile("x").existsAsFile() == false);

    EXPECT_TRUE(yemt::writeFirstRunMarker());
    EXPECT_TRUE(yemt::readFirstRunMarker());
    const auto text = folder.getChildFile("first_run_bootstrap.json").loadFileAsString();
    // loadFileAsString leaves line endings as they are, so this checks the bytes on disk: the
    // marker spans several lines and uses CR LF.
    EXPECT_TRUE(text.contains("\r\n")) << text;
    EXPECT_TRUE(text.contains("\"default_flute_loaded\": true")) << text;

    // A valid marker that says false is put in place, and the read after it proves that. The final
    // true can then only come from the second write replacing an existing file.
    ASSERT_TRUE(folder.getChildFile("first_run_bootstrap.json").replaceWithText(R"({"default_flute_loaded": false})"));
    EXPECT_FALSE(yemt::readFirstRunMarker());
    EXPECT_TRUE(yemt::writeFirstRunMarker());
    EXPECT_TRUE(yemt::readFirstRunMarker());
}

TEST_F(SettingsFolder, MarkerThatCannotBeWrittenIsReportedWithItsPath)
{
    const auto blocker = root.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    // The lookup returns this folder although it can't be created, as the fallback test shows, so
    // the write gets as far as the marker's path and fails there.
    const ScopedEnv env("YEMT_SETTINGS_DIR", blocker.getChildFile("settings").getFullPathName().toRawUTF8());
    LogCapture log;
    EXPECT_FALSE(yemt::writeFirstRunMarker());
    // The line must appear exactly once and carry the full path of the marker, including the
    // "settings" level that was never created.
    EXPECT_EQ(log.count("[YEMT] First-run bootstrap marker write failed: "
                        + blocker.getChildFile("settings/first_run_bootstrap.json").getFullPathName().toStdString()),
              1);
}

} // namespace settings_directory_test
