// The protocol of the 2007-2010 "series" grids (64, 128, 256): two-byte
// messages, the command in the high nibble of the first byte, a key's column
// and row in the two nibbles of the second. No brightness levels: the LEDs
// switch on and off, 8 x 8 quadrants at a time.
#include "grid/serial/GridSerialCodec.h"

namespace {
// The protocols give the same command names different bytes: each keeps its
// own in a namespace (the grid's sources compile in one batch).
namespace series {

enum : uint8_t {
    keyDown = 0x00,
    keyUp = 0x10,
    ledFrame = 0x80, // low nibble: quadrant; then 8 row bytes
    ledClear = 0x90, // low bit: on or off
};

class SeriesCodec final : public GridSerialCodec {
public:
    GridSerialProtocol protocol() const override { return GridSerialProtocol::series; }

    size_t decode(const uint8_t* data, size_t size, GridDeviceMessage& message) const override
    {
        message = GridDeviceMessage{};
        if (size < 2)
            return 0;
        const uint8_t command = data[0] & 0xf0;
        if (command == keyDown || command == keyUp) {
            message.kind = GridDeviceMessage::Kind::key;
            message.x = data[1] >> 4;
            message.y = data[1] & 0x0f;
            message.down = command == keyDown;
        }
        return 2;
    }

    bool encodeLevelMap(int xOffset, int yOffset, const uint8_t* levels, std::vector<uint8_t>& out) const override
    {
        if (xOffset < 0 || yOffset < 0 || xOffset > 8 || yOffset > 8 || xOffset % 8 != 0 || yOffset % 8 != 0)
            return false;
        const int quadrant = (yOffset / 8) * 2 + xOffset / 8;
        out.push_back(static_cast<uint8_t>(ledFrame | quadrant));
        for (int row = 0; row < 8; ++row) {
            uint8_t bits = 0;
            for (int col = 0; col < 8; ++col)
                if (levelLights(levels[row * 8 + col]))
                    bits = static_cast<uint8_t>(bits | (1u << col));
            out.push_back(bits);
        }
        return true;
    }

    bool encodeLevelAll(uint8_t, std::vector<uint8_t>&) const override { return false; }

    void encodeAll(bool on, std::vector<uint8_t>& out) const override
    {
        out.push_back(static_cast<uint8_t>(ledClear | (on ? 1 : 0)));
    }

    void encodeIdentify(std::vector<uint8_t>&) const override {}
};

} // namespace series
} // namespace

std::unique_ptr<GridSerialCodec> makeSeriesCodec()
{
    return std::make_unique<series::SeriesCodec>();
}
