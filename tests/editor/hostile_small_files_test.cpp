// Hostile files in place of the small JSON files the app reads at start-up
// (the first-run marker, "presets.json", "ui-settings.json") and of a session
// archive chosen to load. Each is read through the function the app calls, in
// a child process where a fault crashes, hangs or takes all the memory (a
// FIFO held the start, a link to /dev/zero read until memory ran out): each
// must end at once with the defaults and a log line, the file left as it was.
// The time and memory each case took are printed.
#include "editor/presets/PresetStore.h"
#include "editor/sessions/SessionArchive.h"
#include "editor/settings/UiSettings.h"
#include "processor/files/FirstRunMarker.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <iostream>

namespace hostile_small_files_test {

using yemt::test::LogCapture;
using yemt::test::ProcessorHarness;
using yemt::test::runInChild;

// The log lines of the body, one per line, as the child's report.
std::string loggedBy(const std::function<void()>& body)
{
    LogCapture log;
    body();
    std::string text;
    for (const auto& line : log.lines())
        text += line + "\n";
    return text;
}

bool isFifo(const juce::File& file)
{
    struct stat info {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO(info.st_mode);
}

TEST(HostileSmallFiles, StartupJsonFilesAreReadOnlyAsSmallRegularFiles)
{
    ProcessorHarness harness;
    const auto folder = harness.settingsFolder;
    struct Reader {
        const char* fileName;
        std::function<void()> read; // as the app reads it at start-up
        const char* line;           // the log line it leaves
    };
    const std::vector<Reader> readers{
        {"first_run_bootstrap.json", [] { (void)yemt::readFirstRunMarker(); },
         "[YEMT] First-run bootstrap marker invalid JSON; will retry import."},
        {"presets.json", [] { (void)yemt::readPresetsFile(yemt::presetsFile()); },
         "[presets] invalid JSON root, expected array: "},
        {"ui-settings.json", [] { (void)yemt::readUiSettingsFile(yemt::uiSettingsFile()); },
         "[ui-settings] invalid JSON, using defaults."},
    };
    struct Hostile {
        const char* what;
        std::function<void(const juce::File&)> make;
    };
    const std::vector<Hostile> hostiles{
        {"a FIFO", [](const juce::File& f) { ASSERT_EQ(::mkfifo(f.getFullPathName().toRawUTF8(), 0600), 0); }},
        {"a link to /dev/zero",
         [](const juce::File& f) { ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(f, true)); }},
        {"a directory", [](const juce::File& f) { ASSERT_TRUE(f.getChildFile("inside").create()); }},
        {"a 40 MB file",
         [](const juce::File& f) {
             const std::string big(40 << 20, ' ');
             ASSERT_TRUE(f.replaceWithData(big.data(), big.size()));
         }},
    };
    for (const auto& reader : readers) {
        for (const auto& hostile : hostiles) {
            SCOPED_TRACE(std::string(reader.fileName) + " as " + hostile.what);
            const auto file = folder.getChildFile(reader.fileName);
            ASSERT_TRUE(file.deleteRecursively());
            hostile.make(file);
            const auto outcome = runInChild([&] { return loggedBy(reader.read); });
            std::cout << "[figures] " << reader.fileName << " as " << hostile.what << ": " << outcome.seconds
                      << " s, peak memory +" << outcome.peakGrowthKb / 1024 << " MB: " << outcome.describe() << "\n";
            if (!outcome.exitedCleanly) {
                ADD_FAILURE() << outcome.describe();
                continue;
            }
            if (std::string(hostile.what) != "a directory") // a directory is no file: silent defaults
                EXPECT_NE(outcome.report.find(reader.line), std::string::npos) << outcome.report;
            if (std::string(hostile.what) == "a FIFO")
                EXPECT_TRUE(isFifo(file));
            ASSERT_TRUE(file.deleteRecursively());
        }
    }
}

// Loading a session archive that is a FIFO: refused at once, the session as
// it was. A load that blocks is unblocked by a writer so that the test ends.
TEST(HostileSmallFiles, ASessionArchiveThatIsAFifoIsRefusedAtOnce)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared();
    const auto loopsBefore = processor->getVoiceHandles().size();
    const auto fifo = harness.settingsFolder.getChildFile("session.zip");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    SessionArchive::LoadResult result;
    auto pending = std::async(std::launch::async, [&] { return SessionArchive::load(*processor, fifo, result); });
    if (pending.wait_for(yemt::test::kHangLimit) != std::future_status::ready) {
        const int writer = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        pending.wait();
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the load blocked on the FIFO";
    }
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(result.error, "Archive file is not a readable regular file");
    EXPECT_EQ(processor->getVoiceHandles().size(), loopsBefore);
}

} // namespace hostile_small_files_test
