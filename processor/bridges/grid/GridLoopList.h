#pragma once
// The loop list as the grid thread sees it: every loop's voice handle with its
// loop number, in ascending loop number, published whole by the thread that
// changed the loops and copied out whole by any reader (sequence lock, no
// heap, no lock a reader could wait on). Readers never touch the processor's
// own loop records, which the audio and message threads erase and sort.
//
// Threads: one writer at a time (the message thread inside the loop
// operations while processing is suspended, or the audio thread itself);
// readers on any thread.

#include "engine/EngineTypes.h"
#include "engine/SeqlockValue.h"
#include "processor/loops/LoopSlotTable.h"

#include <array>
#include <cstdint>
#include <optional>

namespace yemt::grid {

struct GridLoopEntry {
    VoiceHandle voice = VoiceHandle::invalid();
    std::uint32_t loopNumber = 0;
};

struct GridLoopList {
    std::uint32_t count = 0;
    std::array<GridLoopEntry, kLoopSlotCount> entries{};

    std::optional<VoiceHandle> voiceOfLoop(std::uint32_t loopNumber) const;
    std::optional<std::uint32_t> numberOfVoice(VoiceHandle voice) const;
    // Bit n - 1 set for every existing loop number n from 1 to 32.
    std::uint32_t existingLoopBits() const;
};

class PublishedGridLoopList {
public:
    void publish(const GridLoopList& list) { value.write(list); }
    GridLoopList load() const
    {
        GridLoopList list;
        value.read(list);
        return list;
    }

private:
    SeqlockValue<GridLoopList> value;
};

// The voice a tile plays: its assigned loop while that loop exists, else the
// loop at the tile's own index in loop-number order, else none.
// assignedLoopNumber 0 means no assignment.
std::optional<VoiceHandle> findGridTileVoice(std::uint32_t tile, std::uint32_t assignedLoopNumber,
                                             const GridLoopList& loops);

} // namespace yemt::grid
