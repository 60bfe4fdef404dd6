/*
 * Keeps one atomic double per row of kGlobalSettings and converts to and from whole settings
 * records by walking that table. Edits go through a before-and-after comparison, while set and
 * applyValues hold each value first.
 */
#include "processor/control/GlobalSettingsStore.h"

#include <cstring>

namespace yemt {

namespace {

bool sameBits(double a, double b)
{
    // Unlike ==, this treats a NaN as equal to itself and tells 0.0 from -0.0.
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

std::size_t rowOf(const GlobalSettingDescriptor& row)
{
    // The row must be a reference into kGlobalSettings itself, since a copy's address would give a
    // meaningless index.
    return static_cast<std::size_t>(&row - kGlobalSettings.data());
}

} // namespace

GlobalSettingsStore::GlobalSettingsStore()
{
    for (const auto& row : kGlobalSettings)
        values[rowOf(row)].store(row.start.processor, std::memory_order_release);
}

GlobalSettings GlobalSettingsStore::get() const
{
    GlobalSettings settings;
    for (const auto& row : kGlobalSettings)
        setGlobalValue(row, settings, values[rowOf(row)].load(std::memory_order_acquire));
    return settings;
}

void GlobalSettingsStore::storeChanged(const GlobalSettings& before, const GlobalSettings& after)
{
    for (const auto& row : kGlobalSettings) {
        const double now = globalValue(row, after);
        if (!sameBits(globalValue(row, before), now))
            values[rowOf(row)].store(now, std::memory_order_release);
    }
}

void GlobalSettingsStore::set(const GlobalSettingDescriptor& row, double value)
{
    values[rowOf(row)].store(heldGlobalValue(row, value), std::memory_order_release);
}

void GlobalSettingsStore::applyValues(const GlobalSettingsPatch& patch)
{
    for (const auto& row : kGlobalSettings)
        if (row.id != ControlParamId::recordChainEnabled)
            if (const auto value = globalValue(row, patch))
                set(row, *value);
}

} // namespace yemt
