/*
 * Keeps one record per slot saying where a loop's audio lies and which frames are its window and
 * its content. attach fills a record, and every later change copies that record, alters the copy
 * and publishes it whole, so readers don't see half a change. Two writers at once could still undo
 * each other's change, so a slot needs one writer at a time. The audio arrays belong to the caller
 * and are never freed here.
 */
#include "engine/LoopBufferStore.h"

#include <algorithm>

namespace yemt {

LoopBufferStore::LoopBufferStore(uint32_t n) : capacity(n), records(new SeqlockValue<LoopBufferRecord>[n]) {}

// A bad slot yields a default record, whose attached is 0, so callers that test attached refuse it
// too.
LoopBufferRecord LoopBufferStore::record(uint32_t slot) const
{
    LoopBufferRecord r;
    if (validSlot(slot))
        records[slot].read(r);
    return r;
}

EngineStatus LoopBufferStore::attach(uint32_t slot, double* left, double* right, uint32_t frames)
{
    if (!validSlot(slot))
        return EngineStatus::invalid_voice_id;
    if (left == nullptr || right == nullptr)
        return EngineStatus::null_pointer;
    if (frames == 0)
        return EngineStatus::invalid_argument;
    LoopBufferRecord r;
    r.left = left;
    r.right = right;
    r.frames = frames;
    r.loopStart = 0;
    r.loopEnd = frames;
    r.contentStart = 0;
    r.contentEnd = frames;
    r.attached = 1;
    records[slot].write(r);
    return EngineStatus::ok;
}

EngineStatus LoopBufferStore::setLoopWindow(uint32_t slot, uint32_t start, uint32_t end)
{
    if (!validSlot(slot))
        return EngineStatus::invalid_voice_id;
    LoopBufferRecord r = record(slot);
    if (!r.attached)
        return EngineStatus::invalid_state;
    if (start >= end || end > r.frames)
        return EngineStatus::invalid_argument;
    r.loopStart = start;
    r.loopEnd = end;
    records[slot].write(r);
    return EngineStatus::ok;
}

EngineStatus LoopBufferStore::setContentRange(uint32_t slot, uint32_t start, uint32_t end)
{
    if (!validSlot(slot))
        return EngineStatus::invalid_voice_id;
    LoopBufferRecord r = record(slot);
    if (!r.attached)
        return EngineStatus::invalid_state;
    // An empty content range (start equal to end) is accepted, unlike an empty window.
    if (end < start || end > r.frames)
        return EngineStatus::invalid_argument;
    // The engine calls this for each active loop after every block; skipping an unchanged range
    // spares readers needless retries.
    if (r.contentStart == start && r.contentEnd == end)
        return EngineStatus::ok;
    r.contentStart = start;
    r.contentEnd = end;
    records[slot].write(r);
    return EngineStatus::ok;
}

WindowFramesResult LoopBufferStore::loopWindowFrames(uint32_t slot) const
{
    if (!validSlot(slot))
        return WindowFramesResult{EngineStatus::invalid_voice_id, 0, 0};
    const LoopBufferRecord r = record(slot);
    if (!r.attached)
        return WindowFramesResult{EngineStatus::invalid_voice_id, 0, 0};
    return WindowFramesResult{EngineStatus::ok, r.loopStart, r.loopEnd};
}

EngineStatus LoopBufferStore::applyLoopWindow(uint32_t slot, uint32_t start, uint32_t end, ExposedFrames* exposed)
{
    if (!validSlot(slot))
        return EngineStatus::invalid_voice_id;
    LoopBufferRecord r = record(slot);
    if (!r.attached)
        return EngineStatus::invalid_state;
    if (start >= end || end > r.frames)
        return EngineStatus::invalid_argument;
    // Only frames outside both the old window and the old content are reported. With window
    // 1000-2000, content 800-2200 and a new window 500-2500, that gives 500-800 and 2200-2500;
    // audio already at 800-1000 and 2000-2200 is kept.
    ExposedFrames x;
    if (start < r.loopStart) {
        const uint32_t b = std::min(r.loopStart, r.contentStart);
        if (start < b) {
            x.beforeStart = start;
            x.beforeEnd = b;
        }
    }
    if (end > r.loopEnd) {
        const uint32_t a = std::max(r.loopEnd, r.contentEnd);
        if (a < end) {
            x.afterStart = a;
            x.afterEnd = end;
        }
    }
    r.loopStart = start;
    r.loopEnd = end;
    // Content grows to cover the window but doesn't shrink with it, so audio outside a narrowed
    // window is not reported for clearing when the window widens again.
    r.contentStart = std::min(r.contentStart, start);
    r.contentEnd = std::max(r.contentEnd, end);
    records[slot].write(r);
    if (exposed != nullptr)
        *exposed = x;
    return EngineStatus::ok;
}

LoopSnapshot LoopBufferStore::snapshot(uint32_t slot) const
{
    LoopSnapshot s;
    if (!validSlot(slot)) {
        s.status = EngineStatus::invalid_voice_id;
        return s;
    }
    const LoopBufferRecord r = record(slot);
    if (!r.attached) {
        s.status = EngineStatus::invalid_voice_id;
        return s;
    }
    if (r.contentStart > r.contentEnd || r.contentEnd > r.frames || r.loopStart >= r.loopEnd || r.loopEnd > r.frames) {
        s.status = EngineStatus::invalid_state;
        return s;
    }
    // Copies the whole buffer, hence offset 0. The sequence lock covers the record, not the
    // samples, so the audio is from one moment only if nothing writes it meanwhile.
    s.left.assign(r.left, r.left + r.frames);
    s.right.assign(r.right, r.right + r.frames);
    s.offset = 0;
    s.frames = r.frames;
    s.loopStart = r.loopStart;
    s.loopEnd = r.loopEnd;
    s.contentStart = r.contentStart;
    s.contentEnd = r.contentEnd;
    return s;
}

} // namespace yemt
