/*
 * Keeps the loop list ordered by loop number and answers lookups on it by handle, by number or by
 * position among the other loops. Adding and removing end in sort, since the positional lookups
 * and the published order rely on list order. None of them publishes: after changing the list, the
 * caller runs publishOrder so that loadOrder returns the new order. Parameter calls go to a
 * separate store, so erasing a record leaves its stored parameters until eraseParameters.
 */
#include "processor/loops/LoopRegistry.h"

#include <algorithm>

namespace yemt {

LoopRegistry::LoopRegistry()
{
    // With room for 16 records up front, adding up to that many never reallocates the list.
    loops.reserve(kLoopSlotCount);
}

// The generation must match too, so a handle from an earlier loop in the same slot finds nothing.
// The pointer is good only until the list next changes, as sorting moves records about.
const LoopRecord* LoopRegistry::find(VoiceHandle id) const
{
    for (const auto& record : loops)
        if (loopIdEquals(record.id, id))
            return &record;
    return nullptr;
}

LoopRecord* LoopRegistry::findMutable(VoiceHandle id)
{
    return const_cast<LoopRecord*>(static_cast<const LoopRegistry*>(this)->find(id));
}

std::optional<int> LoopRegistry::loopNumber(VoiceHandle id) const
{
    if (const auto* record = find(id))
        return record->loopNumber;
    return std::nullopt;
}

std::optional<VoiceHandle> LoopRegistry::findByNumber(int number) const
{
    // Also keeps a record still at the default number 0 from being found.
    if (number < kFirstLoopNumber || number > kLastLoopNumber)
        return std::nullopt;
    for (const auto& record : loops)
        if (record.loopNumber == number)
            return record.id;
    return std::nullopt;
}

int LoopRegistry::lowestFreeNumber() const
{
    for (int candidate = kFirstLoopNumber; candidate <= kLastLoopNumber; ++candidate)
        if (!isNumberInUse(candidate))
            return candidate;
    return 0;
}

std::optional<int> LoopRegistry::inputSlotLoopNumber(VoiceHandle id, int slot) const
{
    if (slot < 0 || slot > 14)
        return std::nullopt;
    const auto* own = find(id);
    if (own == nullptr)
        return std::nullopt;
    // With loops 1, 2 and 4, loop 2 gets loop 1 at slot 0, loop 4 at slot 1 and nothing from slot
    // 2 on.
    int position = 0;
    for (const auto& record : loops) {
        if (record.loopNumber == own->loopNumber)
            continue;
        if (position++ == slot)
            return record.loopNumber;
    }
    return std::nullopt;
}

const LoopSamples* LoopRegistry::buffer(VoiceHandle id, int channel) const
{
    const auto* record = find(id);
    if (record == nullptr)
        return nullptr;
    return channel == 0 ? &record->left : &record->right;
}

void LoopRegistry::add(LoopRecord&& record)
{
    loops.push_back(std::move(record));
    sort();
}

void LoopRegistry::erase(VoiceHandle id)
{
    loops.erase(
        std::remove_if(loops.begin(), loops.end(), [id](const LoopRecord& r) { return loopIdEquals(r.id, id); }),
        loops.end());
    sort();
}

LoopRecord LoopRegistry::remove(VoiceHandle id)
{
    LoopRecord taken;
    for (auto& record : loops)
        if (loopIdEquals(record.id, id)) {
            taken = std::move(record);
            break;
        }
    // The move took the buffers but left the handle behind, so this still matches the emptied
    // record and frees no samples of the taken one.
    erase(id);
    return taken;
}

void LoopRegistry::sort()
{
    std::sort(loops.begin(), loops.end(), [](const LoopRecord& a, const LoopRecord& b) {
        if (a.loopNumber != b.loopNumber)
            return a.loopNumber < b.loopNumber;
        return a.id.slot < b.id.slot;
    });
}

std::optional<LoopParameters> LoopRegistry::storedParameters(VoiceHandle id) const
{
    return parameters.load(id);
}

void LoopRegistry::assignParameters(VoiceHandle id, const LoopParameters& values)
{
    parameters.assign(id, values);
}

void LoopRegistry::eraseParameters(VoiceHandle id)
{
    parameters.erase(id);
}

void LoopRegistry::clearParameters()
{
    parameters.clear();
}

void LoopRegistry::patchParameters(VoiceHandle id, const LoopParametersPatch& patch)
{
    // The loop record keeps its own copy of the modes that route MIDI.
    const bool modesOnRecord = patch.has(ControlParamId::midiChannelMode) || patch.has(ControlParamId::noteMode);
    // When either mode is in the patch, both are copied to the record, the other with its stored
    // value.
    editParameters(id, modesOnRecord, [&patch](LoopParameters* p) { patch.applyTo(*p); });
}

void LoopRegistry::publishOrder()
{
    VoiceHandleList list;
    for (const auto& record : loops) {
        // The published array has 16 places, so a further record is left out rather than written
        // past its end.
        if (list.count == kLoopSlotCount)
            break;
        list.handles[list.count++] = record.id;
    }
    // Writers are the message thread with processing suspended and the audio
    // thread itself, never both at once: the sequence lock's single writer.
    publishedOrder.write(list);
}

VoiceHandleList LoopRegistry::loadOrder() const
{
    VoiceHandleList list;
    publishedOrder.read(list);
    return list;
}

} // namespace yemt
