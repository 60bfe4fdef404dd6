// The extended protocol of the grids made since 2011: every message starts
// with a byte whose high nibble names the section and low nibble the command.
#include "grid/serial/GridSerialCodec.h"

#include <algorithm>

namespace {
namespace mext {

// Requests and replies share some values: systemQuery and systemId go out as single bytes in
// encodeIdentify and come back followed by data. The size differs, being asked for with
// systemRequestSize and answered with systemGridSize.
enum : uint8_t {
    systemQuery = 0x00,
    systemId = 0x01,
    systemGridOffset = 0x02,
    systemGridSize = 0x03,
    systemAddress = 0x04,
    systemRequestSize = 0x05,
    systemFirmware = 0x0f,
    ledAllOff = 0x12,
    ledAllOn = 0x13,
    ledLevelAll = 0x19,
    ledLevelMap = 0x1a,
    keyUp = 0x20,
    keyDown = 0x21,
    encoderDelta = 0x50,
    encoderKeyUp = 0x51,
    encoderKeyDown = 0x52,
    analogIn = 0x60,
    tiltActive = 0x80,
    tiltData = 0x81,
};

constexpr size_t idLength = 32;

// Length of each message the grid sends, by its first byte; 0 for bytes
// that start no known message (skipped one at a time to find the next).
size_t messageLength(uint8_t first)
{
    switch (first) {
    case systemQuery: return 3;
    case systemId: return 1 + idLength;
    case systemGridOffset: return 4;
    case systemGridSize: return 3;
    case systemAddress: return 3;
    case systemFirmware: return 9;
    case keyUp:
    case keyDown: return 3;
    case encoderDelta: return 3;
    case encoderKeyUp:
    case encoderKeyDown: return 2;
    case analogIn: return 4;
    case tiltActive: return 3;
    case tiltData: return 8;
    default: return 0;
    }
}

class MextCodec final : public GridSerialCodec {
public:
    GridSerialProtocol protocol() const override { return GridSerialProtocol::mext; }

    size_t decode(const uint8_t* data, size_t size, GridDeviceMessage& message) const override
    {
        // Callers reuse one message object for several calls, so fields of the previous message
        // must not survive.
        message = GridDeviceMessage{};
        if (size == 0)
            return 0;
        const size_t length = messageLength(data[0]);
        // One byte is reported as used although nothing was decoded. Returning 0 would mean "wait
        // for more", and an unknown byte at the front would then hold up everything behind it.
        if (length == 0)
            return 1;
        // Nothing is consumed, so the same first byte is looked at again once more input has been
        // appended.
        if (size < length)
            return 0;
        switch (data[0]) {
        case keyUp:
        case keyDown:
            message.kind = GridDeviceMessage::Kind::key;
            message.x = data[1];
            message.y = data[2];
            message.down = data[0] == keyDown;
            break;
        case systemGridSize:
            message.kind = GridDeviceMessage::Kind::size;
            message.cols = data[1];
            message.rows = data[2];
            break;
        case systemId: {
            message.kind = GridDeviceMessage::Kind::id;
            const auto* text = reinterpret_cast<const char*>(data + 1);
            // The field has a fixed length and need not hold a terminator. An id that fills all 32
            // bytes makes find return the end of the field, so the read never leaves the message.
            message.id.assign(text, std::find(text, text + idLength, '\0'));
            break;
        }
        // Encoder, analog and tilt messages keep kind none but still use up their full length;
        // otherwise their data bytes would be taken for the start of new messages.
        default: break;
        }
        return length;
    }

    bool encodeLevelMap(int xOffset, int yOffset, const uint8_t* levels, std::vector<uint8_t>& out) const override
    {
        // Each offset travels in one byte, so 256 would arrive as 0 and address the wrong block.
        if (xOffset < 0 || yOffset < 0 || xOffset > 255 || yOffset > 255)
            return false;
        out.push_back(ledLevelMap);
        out.push_back(static_cast<uint8_t>(xOffset));
        out.push_back(static_cast<uint8_t>(yOffset));
        // Two neighbouring levels share a byte, the first in the high nibble: 15 and 3 become
        // 0xf3. The 64 levels take 32 bytes, 35 with the header. Clamping to 15 keeps the second
        // level from spilling into the nibble of the first.
        for (int i = 0; i < 64; i += 2) {
            const auto high = std::min<uint8_t>(levels[i], 15);
            const auto low = std::min<uint8_t>(levels[i + 1], 15);
            out.push_back(static_cast<uint8_t>((high << 4) | low));
        }
        return true;
    }

    bool encodeLevelAll(uint8_t level, std::vector<uint8_t>& out) const override
    {
        out.push_back(ledLevelAll);
        out.push_back(std::min<uint8_t>(level, 15));
        return true;
    }

    void encodeAll(bool on, std::vector<uint8_t>& out) const override { out.push_back(on ? ledAllOn : ledAllOff); }

    void encodeIdentify(std::vector<uint8_t>& out) const override
    {
        // Each request is a bare command byte. SerialGridLink::probe waits for the id and the
        // size; the answer to systemQuery decodes to kind none and is skipped.
        out.push_back(systemQuery);
        out.push_back(systemId);
        out.push_back(systemRequestSize);
    }
};

} // namespace mext
} // namespace

std::unique_ptr<GridSerialCodec> makeMextCodec()
{
    return std::make_unique<mext::MextCodec>();
}
