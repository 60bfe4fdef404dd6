/*
 * A slot for one reader: a second hand-over replaces the first, and taking empties it.
 */
#include "processor/state/StartupState.h"

namespace yemt {

namespace {

std::optional<StartupStateReader>& pendingState()
{
    static std::optional<StartupStateReader> pending;
    return pending;
}

} // namespace

void handStateToNextProcessor(StartupStateReader reader)
{
    pendingState() = std::move(reader);
}

std::optional<StartupStateReader> takeStateForNewProcessor()
{
    auto taken = std::move(pendingState());
    // A moved-from optional still holds a value.
    pendingState().reset();
    return taken;
}

} // namespace yemt
