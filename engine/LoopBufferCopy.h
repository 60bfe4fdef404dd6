#pragma once
// A copy of one loop's buffers made while the audio thread keeps rendering, equal
// to the buffers as they stood at one block boundary (see LoopEngine::copyLoopBuffers).
//
// The copying thread asks the audio thread, at a block boundary, to mark every
// chunk the loop's voice writes from then on (record writer, overdub, tail and
// seam, clearing); copies the whole buffer while the audio runs; then asks the
// audio thread to copy the marked chunks again at its next block boundary, inside
// that one block. Chunks never marked held the same frames all the while, so the
// copy is the buffer at that second boundary. When the marked part exceeds one
// block's budget the audio thread hands the marks back instead, the copying thread
// copies those chunks itself and asks again (a few passes), and only then runs
// the last pass while the audio thread is kept out.

#include "engine/BufferWriteMap.h"
#include "engine/EngineTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace yemt {

// At most this much audio is copied again inside one block: 2 MB of frames
// take a fraction of a millisecond, far below a 256-frame block's 5.3 ms.
constexpr uint64_t kLoopRecopyBudgetFrames = (2u << 20) / (2 * sizeof(double));

// The loop's layout at the block boundary the copy stands for.
struct LoopCopyLayout {
    uint32_t frames = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t contentStart = 0;
    uint32_t contentEnd = 0;
    uint64_t sampleClock = 0; // the boundary, in engine samples
};

struct LoopCopyHooks {
    // Runs its argument while process() does not run (the host's callback lock
    // held for that long). Used only when no block boundary comes in time or the
    // marked part stays too large for a block.
    std::function<void(const std::function<void()>&)> exclusive;
    // Whether the audio thread renders blocks at all; while it does not, a
    // request is served at once with the audio thread kept out. Empty: it runs.
    std::function<bool()> audioRunning;
    // How long to wait for the audio thread to answer a request.
    double blockWaitMilliseconds = 100.0;
    // Frames the audio thread copies again inside one block at most.
    uint64_t recopyBudgetFrames = kLoopRecopyBudgetFrames;
};

struct LoopCopyResult {
    LoopCopyLayout layout;
    uint32_t passes = 0;         // requests to copy again (1 when the first block could)
    uint64_t recopiedFrames = 0; // frames copied again at the boundary
    bool keptAudioOut = false;   // the last pass ran with the audio thread kept out
};

// The request the copying thread and the audio thread share; one copy at a time.
struct LoopCopyChannel {
    enum Phase : uint32_t { Idle, StartRequested, Tracking, RecopyRequested, Recopied, HandedBack, Failed };

    std::atomic<uint32_t> busy{0};
    std::atomic<uint32_t> phase{Idle};
    // Set by the copying thread before a request, read by the audio thread after it.
    VoiceHandle handle;
    const double* sourceLeft = nullptr;
    const double* sourceRight = nullptr;
    uint32_t frames = 0;
    uint32_t windowEpoch = 0;
    double* destinationLeft = nullptr;
    double* destinationRight = nullptr;
    uint64_t budgetFrames = 0;
    // Written by the audio thread before it answers a recopy request.
    LoopCopyLayout layout;
    uint64_t recopiedFrames = 0;
    // The frames of a clear or a widened window not zeroed yet at the boundary:
    // the loop plays them as silence, so the copy holds zeros there, not the
    // old audio a save would otherwise bring back. As many ranges as a voice
    // keeps pending.
    static constexpr uint32_t kMaxSilentRanges = 8;
    struct FrameRange {
        uint32_t low = 0;
        uint32_t high = 0;
    };
    FrameRange silentRanges[kMaxSilentRanges];
    uint32_t silentRangeCount = 0;
    BufferWriteMap written;
    BufferWriteMap handedBack;
};

struct LoopCopyCounts {
    uint64_t copies = 0;
    uint64_t keptAudioOut = 0; // copies whose last pass kept the audio thread out
};

// Copies frames [from, to) of both channels while another thread may write other
// frames of the source; see the definition for why that is sound.
void copyLoopFramesBesideWriter(const double* sourceLeft, const double* sourceRight, double* left, double* right,
                                uint32_t from, uint32_t to);

} // namespace yemt
