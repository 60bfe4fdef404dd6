// Every file the app saves, saved again through the app's own path when the
// disk is full: the file saved before survives byte for byte, the save says
// it failed (its return, status line, message or log line, as that path
// reports), and no temporary file is left beside it. The disk fills up
// before the new content is written (a small file) or just before its end
// (the session archive, whose last bytes sit in a buffer until the stream is
// flushed), which is where a writer that checks only some writes loses the
// file.
#include "app/QuitSave.h"
#include "app/SettingsFileState.h"
#include "editor/YEMTEditor.h"
#include "editor/presets/PresetStore.h"
#include "editor/settings/UiSettings.h"
#include "processor/YEMTProcessor.h"
#include "processor/files/FirstRunMarker.h"
#include "processor/files/SettingsDirectory.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <functional>

namespace full_disk_saves_test {

using namespace yemt::test;

// Files a crashed or failed writer could leave beside its target.
int leftovers(const juce::File& folder)
{
    int count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        count += entry.getFile().getFileName().contains("temp") || entry.getFile().getFileName().endsWith(".tmp");
    return count;
}

// The cases below reach into the fixture.
class FullDiskSaves : public ::testing::Test {
public:
    void SetUp() override
    {
        processor = ProcessorHarness::makePrepared();
        // Loops of a second: the saves stay small and quick.
        processor->removeAllLoops();
        addLoop();
        editor = std::make_unique<YEMTEditor>(*processor);
        sessions.createDirectory();
    }
    void TearDown() override
    {
        editor.reset();
        processor.reset();
        sessions.deleteRecursively();
    }

    void addLoop()
    {
        ASSERT_TRUE(processor->createLoop(48000, nullptr, 0.5, std::nullopt, std::nullopt).has_value());
        processor->drainAndPublishControlState();
    }

    // The bytes one save writes where nothing stops it.
    std::int64_t sizeWritten(const std::function<bool(const juce::File&)>& save, const juce::String& name)
    {
        const auto scratch = juce::File::createTempFile("yemt-full-disk-scratch");
        scratch.createDirectory();
        const auto file = scratch.getChildFile(name);
        const auto size = save(file) ? file.getSize() : -1;
        scratch.deleteRecursively();
        return size;
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor;
    std::unique_ptr<YEMTEditor> editor;
    const juce::File sessions = juce::File::createTempFile("yemt-full-disk-sessions");
    LogCapture log;
};

struct Case {
    const char* what;
    // The file, and a save of it that works (the content to keep).
    std::function<juce::File(FullDiskSaves&)> file;
    std::function<bool(FullDiskSaves&, const juce::File&)> saveBefore;
    // The same save on a full disk; true when it reported the failure.
    std::function<bool(FullDiskSaves&, const juce::File&)> saveOnFullDisk;
    // Bytes the disk still takes, or 0 for all but a few of what the save writes.
    rlim_t room;
};

TEST_F(FullDiskSaves, EverySaveKeepsTheFileSavedBeforeAndSaysItFailed)
{
    const std::vector<Case> cases = {
        {"presets.json (holding Z)", [](FullDiskSaves&) { return yemt::presetsFile(); },
         [](FullDiskSaves& t, const juce::File&) { return t.editor->getPresets().saveCurrentPreset(); },
         [](FullDiskSaves& t, const juce::File&) {
             const bool saved = t.editor->getPresets().saveCurrentPreset();
             return !saved && t.editor->getStatusKind() == YEMTEditor::StatusKind::error
                    && t.editor->getStatusText().isNotEmpty();
         },
         1024},
        {"ui-settings.json", [](FullDiskSaves&) { return yemt::uiSettingsFile(); },
         [](FullDiskSaves&, const juce::File& f) { return yemt::writeUiSettingsKey(f, "theme", "dark"); },
         [](FullDiskSaves& t, const juce::File& f) {
             const bool saved = yemt::writeUiSettingsKey(f, "last_preset_index", 12);
             return !saved
                    && t.log.countStartingWith("[ui-settings] failed writing " + f.getFullPathName().toStdString())
                           == 1;
         },
         8},
        {"saved state file (Save current state...)",
         [](FullDiskSaves& t) { return t.sessions.getChildFile("take.yemtstate"); },
         [](FullDiskSaves& t, const juce::File& f) { return yemt::saveStateToFile(*t.processor, f).ok; },
         [](FullDiskSaves& t, const juce::File& f) {
             const auto outcome = yemt::saveStateToFile(*t.processor, f);
             return !outcome.ok && outcome.title != "State saved" && outcome.message.startsWith("Couldn't write to ");
         },
         4096},
        {"settings file (quit)", [](FullDiskSaves& t) { return t.sessions.getChildFile("YEMT.settings"); },
         [](FullDiskSaves& t, const juce::File& f) {
             yemt::SettingsFile settings(f);
             return yemt::saveForQuit(t.processor.get(), settings).quit;
         },
         [](FullDiskSaves& t, const juce::File& f) {
             yemt::SettingsFile settings(f);
             const auto decision = yemt::saveForQuit(t.processor.get(), settings);
             const bool reported = !decision.quit && decision.problem.contains(f.getFullPathName());
             settings.discardUnsavedChanges(); // (its own destructor would try again)
             return reported;
         },
         4096},
        {"first-run marker",
         [](FullDiskSaves&) { return yemt::getSettingsDirectory().getChildFile("first_run_bootstrap.json"); },
         // One this program never writes: the user asked for the import again.
         [](FullDiskSaves&, const juce::File& f) { return f.replaceWithText("{\"default_flute_loaded\": false}"); },
         [](FullDiskSaves& t, const juce::File& f) {
             const bool saved = yemt::writeFirstRunMarker();
             return !saved
                    && t.log.count("[YEMT] First-run bootstrap marker write failed: "
                                   + f.getFullPathName().toStdString())
                           == 1;
         },
         8},
        {"session archive (holding O)", [](FullDiskSaves& t) { return t.sessions.getChildFile("set.zip"); },
         [](FullDiskSaves& t, const juce::File& f) { return t.editor->getSessions().saveSessionArchive(f); },
         [](FullDiskSaves& t, const juce::File& f) {
             const bool saved = t.editor->getSessions().saveSessionArchive(f);
             return !saved && t.editor->getStatusKind() == YEMTEditor::StatusKind::error
                    && t.editor->getStatusText().contains("Failed to write zip archive");
         },
         0},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        const auto file = c.file(*this);
        ASSERT_TRUE(c.saveBefore(*this, file));
        const auto before = fileBytes(file);
        ASSERT_FALSE(before.empty());
        // More to save now than then.
        addLoop();
        log.clear();

        auto room = c.room;
        if (room == 0) {
            const auto full =
                sizeWritten([&](const juce::File& f) { return c.saveBefore(*this, f); }, file.getFileName());
            ASSERT_GT(full, 64);
            room = static_cast<rlim_t>(full - 32);
            log.clear();
        }
        bool reported = false;
        {
            ScopedFileSizeLimit disk(room);
            ASSERT_TRUE(disk.isActive());
            reported = c.saveOnFullDisk(*this, file);
        }
        EXPECT_TRUE(reported);
        EXPECT_EQ(fileBytes(file), before) << "the file saved before was changed";
        EXPECT_EQ(leftovers(file.getParentDirectory()), 0);
    }
}

// A file that did not load (hand-edited, say) is kept as ".bak" before the
// program writes its own over it. On a full disk that copy fails: the file
// and the ".bak" kept from an earlier time stay byte for byte, and nothing is
// written over the file. (JUCE's copy deleted the old ".bak" first and
// reported success with half of the file copied, and then the file was
// replaced: the only whole copy of the user's file was gone.)
TEST(FullDiskBackups, AFileThatDidNotLoadIsKeptWholeOrNotReplaced)
{
    struct BackupCase {
        const char* what;
        std::function<bool(const juce::File&)> write;
    };
    const std::vector<BackupCase> cases = {
        {"presets.json",
         [](const juce::File& f) { return yemt::writePresetsFile(f, yemt::readPresetsFile(f).slots, true); }},
        {"ui-settings.json", [](const juce::File& f) { return yemt::writeUiSettingsKey(f, "theme", "dark"); }},
    };
    const auto folder = juce::File::createTempFile("yemt-full-disk-backups");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory());
        const auto file = folder.getChildFile(c.what);
        const auto backup = folder.getChildFile(juce::String(c.what) + ".bak");
        // Broken JSON, larger than the room the disk has left.
        ASSERT_TRUE(file.replaceWithText("{\"edited by hand\": [" + juce::String::repeatedString("1, ", 40000)));
        ASSERT_TRUE(backup.replaceWithText("an older backup"));
        const auto before = fileBytes(file);
        const auto backupBefore = fileBytes(backup);
        bool written = true;
        {
            ScopedFileSizeLimit disk(16 * 1024);
            ASSERT_TRUE(disk.isActive());
            written = c.write(file);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(fileBytes(file), before) << "the file that did not load was replaced";
        EXPECT_EQ(fileBytes(backup), backupBefore) << "the earlier backup was lost";
        EXPECT_EQ(leftovers(folder), 0);

        // With room on the disk, the file is kept whole and then replaced.
        ASSERT_TRUE(c.write(file));
        EXPECT_EQ(fileBytes(backup), before);
    }
    folder.deleteRecursively();
}

} // namespace full_disk_saves_test
