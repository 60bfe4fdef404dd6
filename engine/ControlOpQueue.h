#pragma once
// Operations that change several fields of a voice at once (transport, cuts and
// seeks, clear, buffer replacement, notes, content range), carried from the
// threads that call the engine to the audio thread, which applies them at the start
// of its next block. Fixed size, never allocates.
//
// Threads: push from any number of threads at once; pop only from the audio thread.

#include "engine/BoundedQueue.h"

#include <cstdint>

namespace yemt {

enum class VoiceOpKind : uint8_t {
    SetPlayback = 1,
    SetRecord,
    CutToFrames, // a = target frame, b = rate (NaN: keep the active head's rate)
    SeekSeconds, // a = seconds, b = rate (NaN: keep the active head's rate)
    SetLooping,
    ClearBuffer,
    BufferReplaced, // frames = loaded length: the caller already copied the audio
    NoteOn,
    NoteOff,
    SetContentRange, // frames = start, frames2 = end
};

struct VoiceOp {
    VoiceOpKind kind = VoiceOpKind::SetPlayback;
    uint8_t flag = 0;
    uint8_t note = 0;
    uint32_t slot = 0xFFFFFFFFu;
    uint32_t generation = 0;
    uint32_t frames = 0;
    uint32_t frames2 = 0;
    uint64_t ticket = 0;        // position ticket this operation answers (0: none)
    uint64_t recordRequest = 0; // SetRecord: the number of the request it carries
    double a = 0.0;
    double b = 0.0;
};

using ControlOpQueue = BoundedQueue<VoiceOp, 4096>;

} // namespace yemt
