#pragma once
// The loop registry: which loops exist, their loop numbers 1..16, their audio
// buffers and the parameters last applied to each loop's voice.
//
// Threads
// * The record list (records, order, buffers) changes on the message thread
//   while processing is suspended, or on the audio thread inside the callback
//   (the grid's create and delete), never on both at once; those two read it.
//   A record's recordArmed flag belongs to the record controller, which writes
//   it under its own lock.
// * The stored parameters are read and edited from any thread (editor and
//   host API on the message thread; host parameters, MIDI and record arming on
//   the audio thread) without a lock: see LoopParameterStore.h. An edit works
//   on a copy and stores the fields it changed.
// * The published loop order is written by the thread that changed the list
//   and read by any thread through a sequence lock (never blocks a reader).
//
// Buffers: a record owns both channels for the loop's whole life; the engine
// renders and records through raw pointers into them. Records move by moving
// their vectors, so the element storage (and the engine's pointers) never moves.

#include "engine/EngineTypes.h"
#include "engine/SeqlockValue.h"
#include "processor/control/LoopParameters.h"
#include "processor/loops/LoopParameterStore.h"
#include "processor/loops/LoopSamples.h"
#include "processor/loops/LoopSlotTable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace yemt {

struct LoopRecord {
    VoiceHandle id = VoiceHandle::invalid();
    std::uint8_t loopNumber = 0;
    LoopSamples left;
    LoopSamples right;
    MidiChannelMode midiChannelMode = MidiChannelMode::none;
    NoteMode noteMode = NoteMode::fromPlayPosition;
    bool recordArmed = false;
    // While the engine's buffers of this loop are the ones with this identity
    // and nothing has written into them, they are still the silence they were
    // allocated as (zero pages no one has touched): 0 when that is not known.
    // The overview then need not read them, which faults pages in.
    std::uint64_t untouchedBufferIdentity = 0;
};

// The loop records' engine handles in loop-list order, as one plain record so it
// can be published without the heap.
struct VoiceHandleList {
    std::uint32_t count = 0;
    std::array<VoiceHandle, kLoopSlotCount> handles{};
};

class LoopRegistry {
public:
    static constexpr int kFirstLoopNumber = 1;
    static constexpr int kLastLoopNumber = 16;

    LoopRegistry();

    // ---- records (see the thread rules above) ----
    const std::vector<LoopRecord>& records() const { return loops; }
    bool empty() const { return loops.empty(); }
    int count() const { return static_cast<int>(loops.size()); }
    const LoopRecord* find(VoiceHandle id) const;
    LoopRecord* findMutable(VoiceHandle id);
    std::optional<int> loopNumber(VoiceHandle id) const;
    std::optional<VoiceHandle> findByNumber(int loopNumber) const;
    bool isNumberInUse(int loopNumber) const { return findByNumber(loopNumber).has_value(); }
    // The lowest loop number no record has; 0 when all 16 are taken.
    int lowestFreeNumber() const;
    // The loop number behind input slot 0..14 of a loop: the other loops in
    // loop order, the loop itself left out.
    std::optional<int> inputSlotLoopNumber(VoiceHandle id, int slot) const;
    // Null when the loop has no record.
    const LoopSamples* buffer(VoiceHandle id, int channel) const;
    // Appends and keeps the list sorted.
    void add(LoopRecord&& record);
    // Erases every record with that handle (freeing its buffers) and re-sorts.
    void erase(VoiceHandle id);
    // Takes the record out of the list (the caller frees its buffers when it
    // sees fit) and re-sorts; an empty record when there is none.
    LoopRecord remove(VoiceHandle id);
    void clear() { loops.clear(); }
    // Moves the buffers of the record at that list position out. The storage
    // moves with the vectors, so the engine's pointers stay valid; the caller
    // releases the loop right after (suspended processing only).
    void takeBuffers(std::size_t index, LoopSamples& left, LoopSamples& right)
    {
        left = std::move(loops[index].left);
        right = std::move(loops[index].right);
    }
    // f(LoopRecord&) for every record in loop order; f must not change the
    // loop number or the buffers.
    template <typename F>
    void forEachRecord(F&& f)
    {
        for (auto& record : loops)
            f(record);
    }
    // Ascending loop number, ties by slot index.
    void sort();

    // ---- stored parameters (any thread) ----
    std::optional<LoopParameters> storedParameters(VoiceHandle id) const;
    void assignParameters(VoiceHandle id, const LoopParameters& parameters);
    void eraseParameters(VoiceHandle id);
    void clearParameters();
    void patchParameters(VoiceHandle id, const LoopParametersPatch& patch);
    // Edits the loop's stored parameters in place (made with the defaults when
    // missing); copies the two MIDI modes to the record when asked.
    template <typename Edit>
    void editParameters(VoiceHandle id, bool copyModesToRecord, Edit&& edit)
    {
        auto before = parameters.load(id);
        if (!before) {
            parameters.assign(id, LoopParameters{});
            before = parameters.load(id);
            if (!before)
                return;
        }
        auto after = *before;
        edit(&after);
        parameters.storeChanges(id, *before, after);
        // The MIDI path reads the two modes from the record on the audio thread,
        // so they are stored as single atomic words.
        if (copyModesToRecord)
            if (auto* record = findMutable(id)) {
                __atomic_store_n(&record->midiChannelMode, after.midiChannelMode, __ATOMIC_RELAXED);
                __atomic_store_n(&record->noteMode, after.noteMode, __ATOMIC_RELAXED);
            }
    }
    // f(const LoopParameters*) with a copy of the loop's record (null when the loop has none).
    template <typename F>
    decltype(auto) readParameters(VoiceHandle id, F&& f) const
    {
        const auto stored = parameters.load(id);
        return f(stored ? &*stored : nullptr);
    }

    // One double of the loop's record alone (empty / false when the loop has none).
    std::optional<double> readParameter(VoiceHandle id, double LoopParameters::*field) const
    {
        return parameters.loadDouble(id, field);
    }
    bool storeParameter(VoiceHandle id, double LoopParameters::*field, double value)
    {
        return parameters.storeDouble(id, field, value);
    }

    // f(LoopParameters*) with a copy of the loop's record (null when the loop
    // has none; nothing is made); the fields f changes are stored after it.
    template <typename F>
    decltype(auto) updateParameters(VoiceHandle id, F&& f)
    {
        const auto before = parameters.load(id);
        if (!before)
            return f(static_cast<LoopParameters*>(nullptr));
        auto after = *before;
        if constexpr (std::is_void_v<decltype(f(&after))>) {
            f(&after);
            parameters.storeChanges(id, *before, after);
        } else {
            auto result = f(&after);
            parameters.storeChanges(id, *before, after);
            return result;
        }
    }

    // ---- published loop order (written as the list changes; any reader) ----
    void publishOrder();
    VoiceHandleList loadOrder() const;

private:
    std::vector<LoopRecord> loops;
    LoopParameterStore parameters;
    SeqlockValue<VoiceHandleList> publishedOrder;
};

} // namespace yemt
