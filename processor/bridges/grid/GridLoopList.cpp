/*
 * Answers which voice, loop number or tile belong together by scanning one copy of the loop list.
 * Each scan stops at the count or the array's end, whichever comes first.
 */
#include "processor/bridges/grid/GridLoopList.h"

namespace yemt::grid {

std::optional<VoiceHandle> GridLoopList::voiceOfLoop(std::uint32_t loopNumber) const
{
    for (std::uint32_t i = 0; i < count && i < entries.size(); ++i)
        if (entries[i].loopNumber == loopNumber)
            return entries[i].voice;
    return std::nullopt;
}

std::optional<std::uint32_t> GridLoopList::numberOfVoice(VoiceHandle voice) const
{
    for (std::uint32_t i = 0; i < count && i < entries.size(); ++i)
        if (entries[i].voice == voice)
            return entries[i].loopNumber;
    return std::nullopt;
}

std::uint32_t GridLoopList::existingLoopBits() const
{
    std::uint32_t bits = 0;
    // Numbers outside 1 to 32 are skipped, since the shift is only defined for 0 to 31; loops 1
    // and 3 give binary 101.
    for (std::uint32_t i = 0; i < count && i < entries.size(); ++i)
        if (entries[i].loopNumber >= 1 && entries[i].loopNumber <= 32)
            bits |= 1u << (entries[i].loopNumber - 1);
    return bits;
}

std::optional<VoiceHandle> findGridTileVoice(std::uint32_t tile, std::uint32_t assignedLoopNumber,
                                             const GridLoopList& loops)
{
    if (assignedLoopNumber != 0)
        if (const auto voice = loops.voiceOfLoop(assignedLoopNumber))
            return voice;
    // Also reached when the assigned loop no longer exists. With loops 2, 5 and 9, tile 1 then
    // gets loop 5.
    if (tile < loops.count && tile < loops.entries.size())
        return loops.entries[tile].voice;
    return std::nullopt;
}

} // namespace yemt::grid
