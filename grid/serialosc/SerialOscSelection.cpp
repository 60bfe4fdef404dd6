/*
 * Narrows the announced devices to drivable grids, picks one of them independently of the hash
 * map's iteration order, and brings a reported prefix into one form.
 */
#include "grid/serialosc/SerialOscSelection.h"

#include <juce_core/juce_core.h>

bool isGridCandidate(const SerialOscDeviceInfo& device)
{
    if (device.port <= 0 || device.port > 65535)
        return false;
    const auto type = juce::String::fromUTF8(device.type.c_str()).toLowerCase();
    if (type.contains("arc"))
        return false;
    return type.contains("monome") || type.contains("grid") || type.trim().isNotEmpty();
}

const SerialOscDeviceInfo* chooseGridDevice(const SerialOscDeviceMap& devices)
{
    const SerialOscDeviceInfo* best = nullptr;
    for (const auto& entry : devices) {
        const auto& device = entry.second;
        if (!isGridCandidate(device))
            continue;
        // Byte-wise order puts "m10" before "m9"; the pointer kept here points into the map, so it
        // lasts only as long as that entry.
        if (best == nullptr || device.id < best->id)
            best = &device;
    }
    return best;
}

std::string normaliseOscPrefix(const std::string& reported)
{
    if (reported.empty())
        return "/monome";
    std::string prefix = reported;
    if (prefix.front() != '/')
        prefix.insert(prefix.begin(), '/');
    // "grid//" ends as "/grid", while a lone "/" stays.
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    return prefix;
}
