#pragma once
// Pure rules of the serialosc client: which announced devices may be driven,
// which one is chosen, and how a reported address prefix is normalised.

#include <cstdint>
#include <string>
#include <unordered_map>

struct SerialOscDeviceInfo {
    std::string id;
    std::string type;
    int32_t port = 0;
};

using SerialOscDeviceMap = std::unordered_map<std::string, SerialOscDeviceInfo>;

// Every non-blank type without "arc" (an encoder ring, not a grid), on a port
// that UDP can address.
bool isGridCandidate(const SerialOscDeviceInfo& device);

// The candidate with the smallest id (byte-wise), or null when there is none.
const SerialOscDeviceInfo* chooseGridDevice(const SerialOscDeviceMap& devices);

// "" -> "/monome"; a leading "/" is added and trailing ones removed while the
// text is longer than one character.
std::string normaliseOscPrefix(const std::string& reported);
