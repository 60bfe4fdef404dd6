// The protocol of the original 40h (8 x 8): two-byte messages, the command
// in the high nibble of the first byte; a key carries its state in the low
// bit of the first byte and its column and row in the nibbles of the second.
// LEDs switch on and off, a row at a time.
#include "grid/serial/GridSerialCodec.h"

namespace {
namespace forty_h {

enum : uint8_t {
    keyMessage = 0x00,
    ledRow = 0x70, // low nibble: row; then the row's bits
};

class FortyHCodec final : public GridSerialCodec {
public:
    GridSerialProtocol protocol() const override { return GridSerialProtocol::fortyH; }

    size_t decode(const uint8_t* data, size_t size, GridDeviceMessage& message) const override
    {
        message = GridDeviceMessage{};
        if (size < 2)
            return 0;
        if ((data[0] & 0xf0) == keyMessage) {
            message.kind = GridDeviceMessage::Kind::key;
            message.x = data[1] >> 4;
            message.y = data[1] & 0x0f;
            message.down = (data[0] & 0x01) != 0;
        }
        return 2;
    }

    bool encodeLevelMap(int xOffset, int yOffset, const uint8_t* levels, std::vector<uint8_t>& out) const override
    {
        if (xOffset != 0 || yOffset != 0)
            return false;
        for (int row = 0; row < 8; ++row) {
            uint8_t bits = 0;
            for (int col = 0; col < 8; ++col)
                if (levelLights(levels[row * 8 + col]))
                    bits = static_cast<uint8_t>(bits | (1u << col));
            out.push_back(static_cast<uint8_t>(ledRow | row));
            out.push_back(bits);
        }
        return true;
    }

    bool encodeLevelAll(uint8_t, std::vector<uint8_t>&) const override { return false; }

    void encodeAll(bool on, std::vector<uint8_t>& out) const override
    {
        for (int row = 0; row < 8; ++row) {
            out.push_back(static_cast<uint8_t>(ledRow | row));
            out.push_back(on ? 0xff : 0x00);
        }
    }

    void encodeIdentify(std::vector<uint8_t>&) const override {}
};

} // namespace forty_h
} // namespace

std::unique_ptr<GridSerialCodec> makeFortyHCodec()
{
    return std::make_unique<forty_h::FortyHCodec>();
}
