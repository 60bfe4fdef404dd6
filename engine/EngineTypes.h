#pragma once
// Value types through which every user of the loop engine talks to it: the handle
// that names a loop, the one-byte status of every call, argument records, query
// results and the entries of the command and event rings. Plain records only.

#include <cstdint>
#include <vector>

namespace yemt {

struct VoiceHandle {
    uint32_t slot = 0xFFFFFFFFu;
    uint32_t generation = 0;

    static constexpr VoiceHandle invalid() { return VoiceHandle{0xFFFFFFFFu, 0}; }
    // Packed form: slot in the low half, generation in the high half.
    uint64_t packed() const { return uint64_t(slot) | (uint64_t(generation) << 32); }
    static VoiceHandle fromPacked(uint64_t v) { return VoiceHandle{uint32_t(v), uint32_t(v >> 32)}; }
    friend bool operator==(VoiceHandle a, VoiceHandle b) { return a.slot == b.slot && a.generation == b.generation; }
    friend bool operator!=(VoiceHandle a, VoiceHandle b) { return !(a == b); }
};

enum class EngineStatus : uint8_t {
    ok = 0,
    invalid_argument = 1,
    invalid_voice_id = 2,
    capacity_exceeded = 3,
    null_pointer = 4,
    queue_overflow = 5,
    invalid_state = 6,
};

const char* engineStatusName(EngineStatus status);

struct HandleResult {
    EngineStatus status = EngineStatus::ok;
    VoiceHandle handle = VoiceHandle::invalid();
};

struct ScalarResult {
    EngineStatus status = EngineStatus::ok;
    double value = 0.0;
};

struct CountResult {
    EngineStatus status = EngineStatus::ok;
    uint64_t value = 0;
};

struct FlagResult {
    EngineStatus status = EngineStatus::ok;
    uint8_t flag = 0;
};

struct LoopWindowResult {
    EngineStatus status = EngineStatus::ok;
    double start = 0.0;
    double end = 0.0;
};

struct PositionResult {
    EngineStatus status = EngineStatus::ok;
    double positionSeconds = 0.0;
    uint64_t sampleTime = 0;
};

// A loop's buffer as a save sees it: which buffer it is (new for every buffer a
// loop is given, never reused in the process), how often it was written since,
// and its layout in frames as a copy of it reports it (LoopCopyLayout).
struct LoopBufferState {
    EngineStatus status = EngineStatus::ok;
    uint64_t identity = 0;
    uint64_t writes = 0;
    uint32_t frames = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t contentStart = 0;
    uint32_t contentEnd = 0;
};

struct LoopState {
    EngineStatus status = EngineStatus::ok;
    uint8_t playing = 0;
    uint8_t recording = 0;
    double positionSeconds = 0.0;
    double windowLengthSeconds = 0.0;
    double bufferSeconds = 0.0;
    double windowPhase = 0.0;
    double contentStartSeconds = 0.0;
    double contentEndSeconds = 0.0;
    double contentPhase = 0.0;
    double rateMultiplier = 1.0;
    double rate = 1.0;
    // The rate the loop was set to: without the source-rate multiplier, the
    // tape-stop ramp or a rate ramp in progress.
    double setRate = 1.0;
    double pan = 0.0;
    double targetPan = 0.0;
    double volumeDb = 0.0;
    double targetVolumeDb = 0.0;
};

enum class HeadState : uint8_t { Stopped = 0, FadeIn = 1, Playing = 2, FadeOut = 3 };
const char* headStateName(HeadState state);
const char* headStateName(uint8_t state);

enum HeadKind : uint8_t { kActivePlayHead = 0, kInactivePlayHead = 1, kNoteHead = 2 };

struct HeadSnapshot {
    uint8_t kind = 0;
    uint8_t state = 0;
    double positionSeconds = 0.0;
    double windowPhase = 0.0;
    double rate = 0.0;
    double level = 0.0;
    uint8_t note = 0;
    uint8_t releasing = 0;
};

struct HeadSnapshotList {
    EngineStatus status = EngineStatus::ok;
    std::vector<HeadSnapshot> heads;
};

enum class TransportAction : uint8_t {
    TogglePlay = 0,
    ToggleRecord = 1,
    Play = 2,
    Stop = 3,
    PlayAndRecord = 4,
    StopRecording = 5,
};

enum class TapeStopMode : uint8_t { None = 0, Start = 1, Stop = 2, StartAndStop = 3 };

// Where a note head starts: at the window's bound (its end in reverse), or
// where the last note head was (the play position for the first note).
enum class NoteStartMode : uint8_t { WindowBound = 0, PlayPosition = 1 };

// A received start mode byte: anything else counts as the window bound.
inline NoteStartMode noteStartModeFromByte(uint8_t mode)
{
    return mode == uint8_t(NoteStartMode::PlayPosition) ? NoteStartMode::PlayPosition : NoteStartMode::WindowBound;
}

// A stored or received mode byte: anything above 3 counts as none.
inline TapeStopMode tapeStopModeFromByte(uint8_t mode)
{
    return mode <= uint8_t(TapeStopMode::StartAndStop) ? TapeStopMode(mode) : TapeStopMode::None;
}

struct NoteParams {
    double attackSeconds = 0.005;
    double decaySeconds = 0.05;
    double sustainLevel = 1.0;
    double releaseSeconds = 0.1;
    uint8_t startMode = uint8_t(NoteStartMode::PlayPosition); // a NoteStartMode
    double startSpreadPercent = 0.0;
    double resetEverySeconds = 0.0;
    double resetToPercent = 0.0;
};

struct EngineConfig {
    double sampleRate = 48000.0;
    uint32_t voiceCapacity = 16;
    uint32_t maxBlockFrames = 1024;
};

struct EngineAudioBlock {
    const double* inputLeft = nullptr;
    const double* inputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    uint32_t frames = 0;
};

struct LoopCreateParams {
    double* left = nullptr;
    double* right = nullptr;
    uint32_t bufferFrames = 0;
    double lengthSeconds = 0.0;
    double fadeSeconds = 0.01;
    double liveInputGainLeft = 0.0;
    double liveInputGainRight = 0.0;
    double writeGain = 1.0;
    double keepGain = 1.0;
    double startSeconds = 0.0;
    NoteParams note;
    uint8_t tapeStopMode = 0;
    double keepFilterCutoffHz = 0.0;
};

struct LoopAudio {
    const double* left = nullptr;
    const double* right = nullptr;
    uint32_t frames = 0;
    double sourceSampleRate = 0.0;
};

struct LoopSnapshotImport {
    const double* left = nullptr;
    const double* right = nullptr;
    uint32_t frames = 0;
    uint32_t loopStartFrame = 0;
    uint32_t loopEndFrame = 0;
    uint32_t contentStartFrame = 0;
    uint32_t contentEndFrame = 0;
    uint32_t sampleRateHz = 0;
    uint32_t sourceSampleRateHz = 0;
};

// Arrays a control thread allocated and filled, handed to a loop whole: the loop
// plays and records into them from the next block on, and its old arrays are no
// longer touched once the call returns (the caller frees them). Both must be as
// long as the loop's buffer. A zero loopEndFrame means the whole buffer is window
// and content (as a loaded file); otherwise window and content are given, as in
// LoopSnapshotImport.
struct LoopBufferAdoption {
    double* left = nullptr;
    double* right = nullptr;
    uint32_t frames = 0;
    uint32_t loopStartFrame = 0;
    uint32_t loopEndFrame = 0;
    uint32_t contentStartFrame = 0;
    uint32_t contentEndFrame = 0;
    double sourceSampleRate = 0.0; // the audio's own rate; 0 plays it at the engine's
};

struct LoopSnapshot {
    EngineStatus status = EngineStatus::ok;
    std::vector<double> left;
    std::vector<double> right;
    uint32_t offset = 0;
    uint32_t frames = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t contentStart = 0;
    uint32_t contentEnd = 0;
};

struct VoiceParameterUpdate {
    double liveInputGainLeft = 0.0;
    uint8_t hasLiveInputGainLeft = 0;
    double liveInputGainRight = 0.0;
    uint8_t hasLiveInputGainRight = 0;
    double writeGain = 0.0;
    uint8_t hasWriteGain = 0;
    double keepGain = 0.0;
    uint8_t hasKeepGain = 0;
    double keepFilterCutoffHz = 0.0;
    uint8_t hasKeepFilterCutoffHz = 0;
    double pan = 0.0;
    double panRampSeconds = 0.0;
    uint8_t hasPan = 0;
    double volumeDb = 0.0;
    double volumeRampSeconds = 0.0;
    uint8_t hasVolumeDb = 0;
    NoteParams note;
    uint8_t hasNote = 0;
    uint8_t tapeStopMode = 0;
    uint8_t hasTapeStopMode = 0;
};

// Window changes are the only commands that need the sample clock; every other
// operation travels through the voice operation queue.
enum class EngineCommandKind : uint8_t {
    None = 0,
    SetLoopWindow = 6,
};

struct EngineCommand {
    uint8_t kind = 0;
    uint32_t slot = 0xFFFFFFFFu;
    // The handle's generation when the command was queued: a command whose loop was
    // released (and whose slot may since hold another loop) is skipped.
    uint32_t generation = 0;
    // Loading or importing audio replaces the loop's window at once; window changes
    // queued before it carry an older epoch and are skipped (and counted as
    // superseded), so they can never apply over the new audio (and clear its
    // pre-roll as "newly exposed").
    uint32_t windowEpoch = 0;
    uint64_t sampleTime = 0;
    uint64_t sequence = 0;
    double windowStartSeconds = 0.0;
    double windowEndSeconds = 0.0;
};

enum class EngineEventKind : uint8_t {
    LoopCycled = 0,
    LoopWindowApplied = 1,
    RecordTailStarted = 2,
    RecordFinished = 3,
    TransportAcknowledged = 4,
    QueueOverflow = 5,
    // A queued command could not be carried out (its loop is gone or its window no
    // longer fits); the block was rendered without it.
    CommandFailed = 6,
};

struct EngineEvent {
    uint8_t kind = 0;
    uint32_t slot = 0xFFFFFFFFu;
    uint32_t frameOffset = 0;
    uint64_t sampleTime = 0;
};

constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

} // namespace yemt
