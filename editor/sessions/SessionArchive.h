#pragma once
// Session archives: one ".zip" holding every loop as a 32-bit float stereo WAV
// with its JSON (engine ranges and settings), the editor's global state and a
// manifest. Any audio editor opens the WAVs; any zip tool opens the archive.
//
// The WAV entries are stored, the JSON ones deflated.
//
// Saving copies each loop's buffers at a block boundary (a short processing
// suspension per loop, no longer than one copy) and, after resuming, writes
// its WAV straight into the archive: a temporary file beside the target that
// replaces it only when the whole archive is written.
//
// Loading checks everything before the session changes: entries that share
// compressed bytes are refused; every entry is bounded (declared and counted
// sizes, frames by the entry's bytes and a hard cap) and all a load inflates is
// bounded by what 16 loops can hold; each loop's header is checked as a dropped
// file's is, and the memory its loops need, beside the session they replace, is
// checked before any audio is decoded. The loops are then decoded straight into
// the buffers they will play from, allocated while the old session plays on. The
// current loops are replaced, in one suspension, only when all that succeeded
// and at least one entry is usable (or the archive holds no loops at all);
// otherwise the session stays as it was and the load fails.
// A loop saved while recording comes back stopped with its audio intact.
//
// Message thread, but for prepareLoad: the reading, checking and decoding of
// a load touch nothing of the looper, so the I hold runs them on a thread of
// their own and only the replacement on the message thread.

#include "engine/EngineTypes.h"
#include "processor/control/LoopModes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace yemt {
class Looper;
}

class SessionArchive {
public:
    struct SaveRequest {
        juce::var globalUi;
        juce::var loopUi; // loopIdKey as decimal text -> "ui" object
        // The loops (loopIdKey) whose "ui" window is the musician's change in
        // the editor, not yet taken in by the processor; every other loop's
        // is the processor's, read with its audio.
        std::vector<std::uint64_t> editedWindows;
        std::uint64_t selectedLoopKey = 0;
    };

    struct LoadResult {
        int requestedLoopCount = 0;
        int loadedLoopCount = 0;
        juce::StringArray errors;
        juce::String error;
        juce::var globalUi;
        juce::var loopUi;
        std::optional<yemt::VoiceHandle> selectedLoopId;
        // What the load unpacked from the archive, in bytes.
        std::uint64_t inflatedBytes = 0;
    };

    // Bounds of what a load accepts (tests lower them).
    struct Limits {
        // The longest loop an archive may hold: 20 minutes at 48 kHz.
        std::uint32_t maxLoopFrames = 20u * 60u * 48000u;
        std::size_t maxJsonEntryBytes = 4u * 1024u * 1024u;
        // The memory a load may take for the new loops and the old ones it
        // replaces; 0: the part of physical memory a dropped file may take.
        std::uint64_t memoryBytes = 0;
    };

    // A loop's input levels by loop number, as the archive and the editor's
    // loop state store them.
    static juce::var percentArray(const std::array<double, 16>& values);

    static bool save(yemt::Looper& looper, const juce::File& targetFile, const SaveRequest& request,
                     juce::String* errorText);
    // prepareLoad, then completeLoad.
    static bool load(yemt::Looper& looper, const juce::File& archiveFile, LoadResult& result);
    static bool load(yemt::Looper& looper, const juce::File& archiveFile, LoadResult& result, const Limits& limits);

    // What a load needs to know of the session it would replace, read on the
    // message thread before the archive is.
    struct SessionNow {
        bool engineReady = false;
        std::uint64_t loopBytes = 0; // of the current loops' buffers
        // The most frames of loops a saved state carries.
        std::int64_t savableFrames = std::numeric_limits<std::int64_t>::max();
    };
    static SessionNow describeSession(const yemt::Looper& looper);

    // A load read, checked and decoded, waiting to replace the session.
    struct PreparedLoad;
    struct PreparedLoadDelete {
        void operator()(PreparedLoad* load) const;
    };
    using PreparedLoadPtr = std::unique_ptr<PreparedLoad, PreparedLoadDelete>;

    // Any thread. Null when nothing of the archive can be used (result.error
    // says why), or once cancelled turns true (checked between entries).
    static PreparedLoadPtr prepareLoad(const juce::File& archiveFile, const SessionNow& session, LoadResult& result,
                                       const Limits& limits, const std::atomic<bool>* cancelled = nullptr);
    // Message thread: replaces the session's loops with the prepared ones.
    static bool completeLoad(yemt::Looper& looper, PreparedLoad& prepared, LoadResult& result);

    static bool readUInt32(const juce::var& value, std::uint32_t& out);
    static juce::var makeLoopUiJson(const std::optional<yemt::LoopState>& loopState,
                                    yemt::MidiChannelMode midiChannelMode, int loopNumber);
};
