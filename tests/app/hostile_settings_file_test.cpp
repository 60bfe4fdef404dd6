// The stand-alone app's settings file when it is hostile: each start reads it
// as the app does (the settings, then the audio setup as XML), in a child
// process, since the faults it guards against crashed the start (a stack
// overflow in JUCE's XML parser), held it forever (a FIFO) or for minutes
// (tens of thousands of settings), or filled the memory (a value that inflates
// without end). Each must start with default settings and a message saying
// why, and keep the file as it was beside the new one at the first write.
// The time and memory each case took are printed.
#include "app/SettingsFileState.h"
#include "tests/support/ChildProcess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <iostream>

namespace hostile_settings_file_test {

using yemt::test::runInChild;

constexpr const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    text.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

std::string manySettings(int count)
{
    std::string text = kHeader;
    for (int i = 0; i < count; ++i)
        text += "  <VALUE name=\"key" + std::to_string(i) + "\" val=\"" + std::to_string(i) + "\"/>\n";
    return text + "</PROPERTIES>\n";
}

// JUCE's binary form: a magic, a count, then zero-ended keys and values.
std::string binarySettings(int count, const std::string& value)
{
    juce::MemoryOutputStream out;
    out.writeInt(count);
    for (int i = 0; i < count; ++i) {
        out.writeString("key" + juce::String(i));
        out.writeString(value);
    }
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

std::string withMagic(const char* magic, const std::string& body)
{
    return std::string(magic, 4) + body;
}

std::string compressed(const std::string& body)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zip(out, 9);
        zip.write(body.data(), body.size());
    }
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

enum class Kind { regular, fifo, link, directory };

Kind kindOf(const juce::File& file)
{
    struct stat info {};
    if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return Kind::regular;
    if (S_ISFIFO(info.st_mode))
        return Kind::fifo;
    if (S_ISLNK(info.st_mode))
        return Kind::link;
    if (S_ISDIR(info.st_mode))
        return Kind::directory;
    return Kind::regular;
}

class HostileSettingsFile : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder{juce::File::createTempFile("yemt-hostile-settings")};
    const juce::File file{folder.getChildFile("YEMT.settings")};
    const juce::File backup{folder.getChildFile("YEMT.settings.bak")};

    HostileSettingsFile() { folder.createDirectory(); }
    ~HostileSettingsFile() override { folder.deleteRecursively(); }
};

TEST_F(HostileSettingsFile, StartsWithDefaultsAMessageAndTheFileKept)
{
    struct Case {
        const char* what;
        Kind kind;
        std::string bytes;  // of a regular file
        const char* reason; // in the message
    };
    const std::string pastTheLimit(20 << 20, 'x');
    const std::vector<Case> cases{
        {"200,000 nested elements", Kind::regular, kHeader + repeat("<a>", 200000), "it holds XML nested deeper than"},
        {"a value of 100,000 character references (the audio setup is parsed as XML)", Kind::regular,
         kHeader + ("  <VALUE name=\"audioSetup\" val=\"" + repeat("&lt;a&gt;", 100000) + "\"/>\n</PROPERTIES>\n"),
         "it holds XML of more than 1024 character references"},
        {"deeply nested XML as the text of a value", Kind::regular,
         kHeader + ("  <VALUE name=\"audioSetup\"><![CDATA[" + repeat("<a>", 200000) + "]]></VALUE>\n</PROPERTIES>\n"),
         "the setting \"audioSetup\" holds XML"},
        {"20,000 settings", Kind::regular, manySettings(20000), "it holds XML of more than"},
        {"a document type declaration", Kind::regular,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES [<!ENTITY x \"6\">]>\n<PROPERTIES>\n"
         "  <VALUE name=\"windowY\" val=\"&x;\"/>\n</PROPERTIES>\n",
         "it holds an XML document type declaration"},
        {"a 20 MB value", Kind::regular,
         kHeader + ("  <VALUE name=\"lastStateFile\" val=\"" + pastTheLimit + "\"/>\n</PROPERTIES>\n"),
         "it is too large"},
        {"JUCE's binary form with 20,000 settings", Kind::regular, withMagic("PROP", binarySettings(20000, "1")),
         "it holds more than"},
        {"JUCE's compressed form inflating past the limit", Kind::regular,
         withMagic("CPRP", compressed(binarySettings(1, pastTheLimit))), "it is too large"},
        {"a FIFO", Kind::fifo, {}, "it is not a regular file"},
        {"a link to /dev/zero", Kind::link, {}, "it is not a regular file"},
        {"a directory", Kind::directory, {}, "it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory());
        switch (c.kind) {
        case Kind::regular: ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size())); break;
        case Kind::fifo: ASSERT_EQ(::mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0); break;
        case Kind::link: ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(file, true)); break;
        case Kind::directory: ASSERT_TRUE(file.getChildFile("inside").create()); break;
        }

        // As the app starts: the settings, then the audio setup as XML; then
        // its first write.
        const auto outcome = runInChild([this] {
            yemt::SettingsFile settings(file);
            const auto problem = settings.getLoadProblem();
            const bool audioSetup = settings.getXmlValue("audioSetup") != nullptr;
            settings.setValue("windowX", 42);
            juce::String error;
            const bool saved = settings.save(&error);
            return (problem + (audioSetup ? "|audio setup" : "|no audio setup")
                    + (saved ? "|saved" : "|not saved: " + error))
                .toStdString();
        });
        std::cout << "[figures] " << c.what << ": " << outcome.seconds << " s, peak memory +"
                  << outcome.peakGrowthKb / 1024 << " MB: " << outcome.describe() << "\n";
        if (!outcome.exitedCleanly) {
            ADD_FAILURE() << outcome.describe();
            continue;
        }

        EXPECT_NE(outcome.report.find("could not be read (" + std::string(c.reason)), std::string::npos)
            << outcome.report;
        EXPECT_NE(outcome.report.find("|no audio setup|saved"), std::string::npos) << outcome.report;
        // The file as it was, beside a new one with the defaults and the change.
        EXPECT_EQ(kindOf(backup), c.kind);
        if (c.kind == Kind::regular) {
            juce::MemoryBlock kept;
            EXPECT_TRUE(backup.loadFileAsData(kept) && kept.matches(c.bytes.data(), c.bytes.size()));
        }
        yemt::SettingsFile written(file);
        EXPECT_TRUE(written.getLoadProblem().isEmpty()) << written.getLoadProblem();
        EXPECT_EQ(written.getAllProperties().size(), 1);
        EXPECT_EQ(written.getIntValue("windowX"), 42);
    }
}

// The limits leave room for every file the app and JUCE write: a file of as
// many settings as fit, nested as deep as allowed, loads whole.
TEST_F(HostileSettingsFile, FilesWithinTheLimitsLoadWhole)
{
    const std::string deepAudioSetup =
        "  <VALUE name=\"audioSetup\">" + repeat("<DEVICESETUP>", 60) + repeat("</DEVICESETUP>", 60) + "</VALUE>\n";
    std::string text = manySettings(4000);
    text.insert(text.size() - std::string("</PROPERTIES>\n").size(), deepAudioSetup);
    ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
    yemt::SettingsFile settings(file);
    EXPECT_TRUE(settings.getLoadProblem().isEmpty()) << settings.getLoadProblem();
    EXPECT_EQ(settings.getAllProperties().size(), 4001);
    EXPECT_EQ(settings.getValue("key3999"), "3999");
    EXPECT_NE(settings.getXmlValue("audioSetup"), nullptr);

    const auto binary = withMagic("PROP", binarySettings(4000, "v"));
    ASSERT_TRUE(file.replaceWithData(binary.data(), binary.size()));
    yemt::SettingsFile fromBinary(file);
    EXPECT_TRUE(fromBinary.getLoadProblem().isEmpty()) << fromBinary.getLoadProblem();
    EXPECT_EQ(fromBinary.getAllProperties().size(), 4000);
}

} // namespace hostile_settings_file_test
