#pragma once
// The engine's per-slot record of each loop's audio buffer: where its channel
// arrays are, their length, the loop window in force and the range that holds
// recorded or loaded audio.
//
// Threads: attach runs while the block cycle does not (loop creation). The audio
// thread updates the window (applyLoopWindow) and the content range (after every
// block); loading and importing (processing suspended) set both from their thread.
// Each record is published through a sequence lock, so a control thread that asks
// for the window or exports always gets a window and a content range written
// together.

#include "engine/EngineTypes.h"
#include "engine/SeqlockValue.h"

#include <cstdint>
#include <memory>

namespace yemt {

struct LoopBufferRecord {
    double* left = nullptr;
    double* right = nullptr;
    uint32_t frames = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t contentStart = 0;
    uint32_t contentEnd = 0;
    uint32_t attached = 0;
};

struct WindowFramesResult {
    EngineStatus status = EngineStatus::ok;
    uint32_t start = 0;
    uint32_t end = 0;
};

// Frames a window change newly exposes and the caller must clear (before the old
// window and after it).
struct ExposedFrames {
    uint32_t beforeStart = 0, beforeEnd = 0;
    uint32_t afterStart = 0, afterEnd = 0;
};

class LoopBufferStore {
public:
    explicit LoopBufferStore(uint32_t capacity);

    EngineStatus attach(uint32_t slot, double* left, double* right, uint32_t frames);
    EngineStatus setLoopWindow(uint32_t slot, uint32_t start, uint32_t end);
    EngineStatus setContentRange(uint32_t slot, uint32_t start, uint32_t end);
    WindowFramesResult loopWindowFrames(uint32_t slot) const;
    // Audio thread. Instead of clearing the exposed frames itself it reports them,
    // so the voice can clear them a bounded amount per block ahead of its heads.
    EngineStatus applyLoopWindow(uint32_t slot, uint32_t start, uint32_t end, ExposedFrames* exposed);
    LoopSnapshot snapshot(uint32_t slot) const;
    LoopBufferRecord record(uint32_t slot) const;

private:
    bool validSlot(uint32_t slot) const { return slot != kNoSlot && slot < capacity; }

    uint32_t capacity;
    std::unique_ptr<SeqlockValue<LoopBufferRecord>[]> records;
};

} // namespace yemt
