#pragma once
// The stand-alone app's settings file: JUCE's properties file format (XML, one
// VALUE element per key, read and written as JUCE's PropertiesFile does), with
// the host state chunk under "filterState" in JUCE's base-64 form, written and
// read with this program's 64-bit-safe codec (JUCE's own corrupts chunks over
// 256 MiB).
//
// A saved session makes up nearly all of a large file (655 MB of text for 491
// MB of loops), and parsing it as XML kept the window from showing for
// seconds. So the state's value is found with a byte search and never parsed:
// the small rest of the file is parsed at once, and the value itself is read
// only when the session is restored or the file is written again. Every write
// keeps the saved state byte for byte until a new one is saved, and a file
// that can't be read is moved aside, not written over.
// Message thread.

#include "processor/state/StateFingerprint.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class YEMTProcessor;

namespace yemt {

class DurableFileWriter;

constexpr const char* kSettingsStateKey = "filterState";

// The saved state's base-64 text: either where it lies in the settings file
// as it was opened (the file stays open, so the text outlives the file being
// replaced), in memory as text (set as text), or, once a new state is saved,
// as the state itself, turned into text a few megabytes at a time as it is
// written: a large session's text (4/3 of it) is never held whole. Its reads
// may run on a worker thread while the message thread writes the settings
// file: each holds the text's lock while it reads.
class SavedStateText {
public:
    static std::shared_ptr<SavedStateText> inFile(std::unique_ptr<juce::InputStream> file, juce::int64 offset,
                                                  juce::int64 length);
    static std::shared_ptr<SavedStateText> inMemory(std::string text);
    static std::shared_ptr<SavedStateText> ofChunk(juce::MemoryBlock chunk);
    // A chunk of `chunkSize` bytes still being made: `next` fills its next
    // bytes (YEMTProcessor::streamStateChunk). It can only be written, once,
    // while `next` is valid.
    using ChunkPieces = std::function<bool(std::uint8_t* into, std::size_t bytes)>;
    static std::shared_ptr<SavedStateText> beingMade(std::uint64_t chunkSize, const ChunkPieces& next);

    juce::int64 size() const { return length; }
    // Whether it is read from the settings file as it was opened (which then
    // stays open).
    bool readsFromFile() const { return file != nullptr; }
    // The whole text, or false with the reason.
    bool read(std::string& text, juce::String& error);
    // Into the settings file being written: a text in the file copied across
    // by the system, a chunk encoded by a few threads while it is written.
    bool writeTo(DurableFileWriter& out, juce::String& error);
    // Read and decoded; false with the reason when it is not a state.
    bool decodeChunk(juce::MemoryBlock& decoded, juce::String& error);

private:
    SavedStateText() = default;
    bool readLocked(std::string& text, juce::String& error);

    std::mutex lock;
    std::unique_ptr<juce::InputStream> file;
    juce::int64 offset = 0;
    juce::int64 length = 0;
    std::string text;
    std::optional<juce::MemoryBlock> chunk;
    const ChunkPieces* made = nullptr;
    std::uint64_t madeSize = 0;
};

// The settings the stand-alone wrapper reads and writes ("audioSetup",
// "shouldMuteInput", "windowX", "windowY", "lastStateFile"...) as a property
// set, saved 3 s after a change and when asked; the saved state is kept
// apart from them, out of reach of JUCE's wrapper, which would decode it with
// its own codec.
class SettingsFile final : public juce::PropertySet, private juce::Timer {
public:
    explicit SettingsFile(const juce::File& file);
    ~SettingsFile() override;

    const juce::File& getFile() const { return file; }
    // Empty when the file was read as it was (or did not exist); otherwise
    // why not: the app started with default settings and no saved state, and
    // the file is moved to getBackupFile() before it is first written over.
    const juce::String& getLoadProblem() const { return loadProblem; }
    juce::File getBackupFile() const { return file.withFileExtension(file.getFileExtension() + ".bak"); }

    std::shared_ptr<SavedStateText> getSavedState() const { return savedState; }
    void setSavedState(std::string text);
    // `fingerprint`: what the chunk is made of (StateFingerprint.h), when known.
    void setSavedStateChunk(juce::MemoryBlock chunk, std::optional<StateFingerprint> fingerprint = std::nullopt);
    // Whether the saved state is the chunk `now` stands for: the one last set
    // with its fingerprint, or the one the file held when it was opened when
    // that is what `readAtStart` (the restored start-up session's) stands for.
    bool holdsState(const StateFingerprint& now, const StateFingerprint* readAtStart) const;

    // False (logged, the file on disk as it was) when the file could not be
    // written; `error` says why.
    bool save(juce::String* error = nullptr);
    // save() as the last write before the app quits: the file it replaces is
    // not freed now but at the next start, beside it (freeing a large file's
    // blocks held the quit for a third of a second).
    bool saveBeforeQuitting(juce::String* error = nullptr);
    // saveBeforeQuitting with a new saved state whose chunk is made as it is
    // written (SavedStateText::beingMade). Once the file holds it, the saved
    // state is its text there, with `fingerprint` when given; otherwise the
    // settings and the file are as they were.
    bool saveBeforeQuitting(const std::shared_ptr<SavedStateText>& beingMade, juce::String* error);
    void setSavedStateFingerprint(StateFingerprint fingerprint);
    bool saveIfNeeded();
    bool needsToBeSaved() const { return needsWriting; }
    // The session the file holds did not come back (too little memory, a
    // chunk this build refuses, loops skipped): what the looper saves next is
    // not it, so the file as it is moves to getBackupFile() before it is
    // first written over.
    void keepSavedSessionBesideTheNextWrite();
    // Leaves the file as it is: changes not written are dropped.
    void discardUnsavedChanges()
    {
        stopTimer();
        needsWriting = false;
    }

private:
    void propertyChanged() override;
    void timerCallback() override;
    void readFromDisk();
    void loadBinary(juce::InputStream& in, bool compressed);
    bool loadXml(const juce::String& xml, const std::shared_ptr<SavedStateText>& splitState);
    void loadFailed(const juce::String& why);
    bool write(const std::shared_ptr<SavedStateText>& newState, juce::String* error);
    // Frees a file a write replaced on the sweeper's thread, once the one
    // before it is done.
    void freeInBackground(const juce::File& replaced);

    juce::File file;
    std::shared_ptr<SavedStateText> savedState;
    // Each describes savedState only while it is still the same object.
    std::shared_ptr<SavedStateText> stateReadAtStart;
    std::shared_ptr<SavedStateText> fingerprintedState;
    std::optional<StateFingerprint> savedFingerprint;
    juce::String loadProblem;
    bool keepOriginal = false;
    bool needsWriting = false;
    // The file on the disk is the one the saved state is read from: it stays
    // open, so replacing it frees nothing until the app ends, and then the
    // exit waits for it. Replaced, it is kept aside to be freed at the next
    // start like the file the quit replaces.
    bool fileHeldOpen = false;
    bool quitting = false;
    // Frees, beside the start, the files earlier runs kept aside; later, a
    // large file a save in mid-session replaced.
    std::thread sweeper;
};

// Saves the processor's state into the settings. On failure the value saved
// before stays as it was, and `error` says why. A state the settings hold
// already (SettingsFile::holdsState) is not saved again: the settings stay
// as they are. While the last session waits to be restored nothing is
// written: the value saved before is that session; after it failed to come
// back whole, the file as it was is kept beside.
bool saveStateToSettings(YEMTProcessor& processor, SettingsFile& settings, juce::String* error);

// The quit's saveStateToSettings and SettingsFile::saveBeforeQuitting at
// once: the state is turned into the file's text as its loops are copied,
// never made whole in memory. False when that was not done (nothing new to
// save, the last session not restored or not whole, a loop that changed
// meanwhile, a write that failed): the settings and the file are then as
// they were, for the usual way.
bool saveStateIntoSettingsFileForQuit(YEMTProcessor& processor, SettingsFile& settings);

// Hands the saved state, if any, to the next processor the plug-in factory
// makes. It is read and decoded when that processor first asks for it (once
// the window has painted), on a worker thread, so that the window stays live
// meanwhile; the processor's restore makes its loops on a thread of its own
// too and swaps them in on the message thread.
void handSavedStateToNextProcessor(const SettingsFile& settings);

// Loads a state file chosen by the user; files larger than any state this
// program writes are refused before they are read.
bool readStateFile(const juce::File& file, juce::MemoryBlock& chunk, juce::String* error);

// What "Save current state..." and "Load a saved state..." tell the user.
struct StateFileOutcome {
    bool ok = false;
    juce::String title;
    juce::String message;
};
// A session still waiting to be restored is restored first: until then the
// looper holds nothing of it. When it can't be, nothing is saved.
StateFileOutcome saveStateToFile(YEMTProcessor& processor, const juce::File& file);
StateFileOutcome loadStateFromFile(YEMTProcessor& processor, const juce::File& file);
// loadStateFromFile with the file read and the state decoded beside the
// message thread (YEMTProcessor::restoreStateInBackground); `done` gets the
// outcome on the message thread, unless the processor goes first. False,
// with nothing started, while another state is being restored.
bool loadStateFromFileInBackground(YEMTProcessor& processor, const juce::File& file,
                                   std::function<void(const StateFileOutcome&)> done);

// "YEMT state 2026-12-12 1830.yemtstate" in the given folder.
juce::File defaultStateFile(const juce::File& folder, juce::Time now);

} // namespace yemt
