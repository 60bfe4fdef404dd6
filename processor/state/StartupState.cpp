#include "processor/state/StartupState.h"

namespace yemt {

namespace {

std::optional<juce::MemoryBlock>& pendingState()
{
    static std::optional<juce::MemoryBlock> pending;
    return pending;
}

} // namespace

void handStateToNextProcessor(juce::MemoryBlock&& chunk)
{
    pendingState() = std::move(chunk);
}

std::optional<juce::MemoryBlock> takeStateForNewProcessor()
{
    auto taken = std::move(pendingState());
    pendingState().reset();
    return taken;
}

} // namespace yemt
