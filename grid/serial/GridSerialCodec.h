#pragma once
// The byte encoding of one monome serial protocol: decoding what the grid
// sends and encoding the LED messages sent to it. Stateless: the caller keeps
// the received bytes and hands them in from the front.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class GridSerialProtocol { fortyH, series, mext };

const char* gridSerialProtocolName(GridSerialProtocol protocol);

struct GridDeviceMessage {
    enum class Kind { none, key, size, id };
    Kind kind = Kind::none;
    unsigned x = 0;
    unsigned y = 0;
    bool down = false;
    int cols = 0;
    int rows = 0;
    std::string id;
};

class GridSerialCodec {
public:
    virtual ~GridSerialCodec() = default;
    virtual GridSerialProtocol protocol() const = 0;

    // Decodes the message at the front of data. Returns the bytes it takes
    // (0 while the message is incomplete); message.kind stays none for
    // messages that carry nothing the grid layer uses.
    virtual size_t decode(const uint8_t* data, size_t size, GridDeviceMessage& message) const = 0;

    // One 8 x 8 block of levels 0..15 (row by row) at the given offset.
    // False when the offset cannot be addressed.
    virtual bool encodeLevelMap(int xOffset, int yOffset, const uint8_t* levels, std::vector<uint8_t>& out) const = 0;
    // Every LED at one level; false when the protocol has no levels.
    virtual bool encodeLevelAll(uint8_t level, std::vector<uint8_t>& out) const = 0;
    // Every LED on or off.
    virtual void encodeAll(bool on, std::vector<uint8_t>& out) const = 0;
    // Requests that make a grid report its identity and size; empty for
    // protocols whose grids answer nothing.
    virtual void encodeIdentify(std::vector<uint8_t>& out) const = 0;
};

std::unique_ptr<GridSerialCodec> makeGridSerialCodec(GridSerialProtocol protocol);

// Levels 0..15 on a grid that only switches LEDs: the upper half lights.
inline bool levelLights(uint8_t level)
{
    return level >= 8;
}
