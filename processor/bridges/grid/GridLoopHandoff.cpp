/*
 * Passes loop buffers between two threads through fixed slots, each with an atomic that says whose
 * turn it is. A creation goes from idle to requested on the audio side, to ready once service has
 * allocated, and back to idle when taken. Discarded pairs go the other way, filled by the audio
 * side and emptied by service. Whoever changes a slot's atomic does so last, so the other side
 * finds the rest complete.
 */
#include "processor/bridges/grid/GridLoopHandoff.h"

#include <juce_core/juce_core.h>

#include <new>

namespace yemt::grid {

bool GridLoopHandoff::request(const GridCreateRequest& wanted)
{
    if (wanted.frames == 0)
        return false;
    // The search goes on past the first idle slot, because a later one may already hold this loop
    // number.
    CreateSlot* free = nullptr;
    for (auto& slot : creates) {
        const int stage = slot.stage.load(std::memory_order_acquire);
        if (stage == idle) {
            if (free == nullptr)
                free = &slot;
        } else if (slot.request.loopNumber == wanted.loopNumber) {
            // On its way already: the newer press decides where it goes,
            // and its assignment comes after those asked for before it.
            slot.request.tile = wanted.tile;
            slot.request.timeSeconds = wanted.timeSeconds;
            slot.order = nextOrder++;
            return true;
        }
    }
    if (free == nullptr)
        return false;
    free->request = wanted;
    free->order = nextOrder++;
    // Frames and loop number are copied out of the request because service reads them while the
    // audio thread may still re-aim the request itself.
    free->frames = wanted.frames;
    free->loopNumber = wanted.loopNumber;
    free->stage.store(requested, std::memory_order_release);
    return true;
}

bool GridLoopHandoff::take(GridCreateRequest& request, LoopSamples& left, LoopSamples& right)
{
    CreateSlot* oldest = nullptr;
    int oldestStage = idle;
    // Slots still being made count too: with loop 3 asked for before loop 5, a ready loop 5 is
    // held back until loop 3 is ready.
    for (auto& slot : creates) {
        const int stage = slot.stage.load(std::memory_order_acquire);
        if (stage != idle && (oldest == nullptr || slot.order < oldest->order)) {
            oldest = &slot;
            oldestStage = stage;
        }
    }
    if (oldest == nullptr || oldestStage != ready)
        return false;
    request = oldest->request;
    // The swap leaves the caller's empty vectors in the slot, so nothing is freed here.
    left.swap(oldest->left);
    right.swap(oldest->right);
    oldest->stage.store(idle, std::memory_order_release);
    return true;
}

bool GridLoopHandoff::discard(LoopSamples& left, LoopSamples& right)
{
    for (auto& slot : trash) {
        if (slot.full.load(std::memory_order_acquire))
            continue;
        slot.left.swap(left);
        slot.right.swap(right);
        slot.full.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

bool GridLoopHandoff::canDiscard() const
{
    for (const auto& slot : trash)
        if (!slot.full.load(std::memory_order_acquire))
            return true;
    return false;
}

void GridLoopHandoff::service()
{
    for (auto& slot : trash) {
        if (!slot.full.load(std::memory_order_acquire))
            continue;
        // The guard lives for one pair only, so a thread waiting for that lock gets a chance
        // between pairs.
        std::unique_lock<std::mutex> guard;
        if (freeLock != nullptr)
            guard = std::unique_lock<std::mutex>(*freeLock);
        // Swapping with a temporary gives the memory back here, while the guard is held; clearing
        // the vector would keep its capacity.
        LoopSamples().swap(slot.left);
        LoopSamples().swap(slot.right);
        slot.full.store(false, std::memory_order_release);
    }
    for (auto& slot : creates) {
        if (slot.stage.load(std::memory_order_acquire) != requested)
            continue;
        try {
            LoopSamples(slot.frames).swap(slot.left);
            LoopSamples(slot.frames).swap(slot.right);
            slot.stage.store(ready, std::memory_order_release);
        } catch (const std::bad_alloc&) {
            // Nothing to create the loop with, as when the engine refuses
            // one: the press is dropped, but not without a word.
            LoopSamples().swap(slot.left);
            // The first buffer may have been allocated before the second failed, so both are
            // released before the slot turns idle.
            LoopSamples().swap(slot.right);
            juce::Logger::writeToLog("[monome] loop " + juce::String(slot.loopNumber)
                                     + " not created: no memory for its buffers");
            slot.stage.store(idle, std::memory_order_release);
        }
    }
}

} // namespace yemt::grid
