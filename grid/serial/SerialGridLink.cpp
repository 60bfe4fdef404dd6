/*
 * Drives one grid over a serial port, from identification to key events and LED output. Opening
 * picks the codec and baud rate from the serial number, then either takes the size from the model
 * table or asks the grid for it. Received bytes collect in input_, from which takeMessage cuts
 * whole messages for both the probe and nextKeyEvent. LED calls build a message in output_ through
 * the codec and hand it to sendOutput.
 */
#include "grid/serial/SerialGridLink.h"

#include "grid/GridTypes.h"
#include "grid/platform/SerialPortDiscovery.h"
#include "grid/serial/GridModelTable.h"

#include <chrono>

namespace {

constexpr size_t readChunkBytes = 256;
// Received bytes kept at most while no message can be decoded from them.
constexpr size_t maxBufferedBytes = 4096;
// Longest single read while probing, and so roughly the delay before a stop request is noticed.
constexpr int probeSliceMs = 10;

} // namespace

bool SerialGridLink::open(const std::string& portName, const std::atomic<bool>* stopRequested)
{
    close();
    serialNumber_ = readSerialNumberForPort(portName);
    // The lookup has to come before the port is opened, because the baud rate depends on the
    // model.
    const GridModel model = gridModelForSerialNumber(serialNumber_);
    if (!port_.open(portName, model.baudRate))
        return false;
    codec_ = makeGridSerialCodec(model.protocol);
    // readMore clears the buffer only above 4096 bytes and then adds at most 256, so 4352 bytes is
    // the most it holds and it need not grow while running.
    input_.reserve(maxBufferedBytes + readChunkBytes);
    output_.reserve(256);
    port_.discardInput();

    // A model known by its serial number is accepted without any exchange, since its codec has no
    // identify request to send.
    if (model.identifiedBySerial) {
        cols_ = model.cols;
        rows_ = model.rows;
        friendlyName_ = model.friendlyName;
        return true;
    }
    if (!probe(stopRequested)) {
        close();
        return false;
    }
    friendlyName_ = friendlyGridName(cols_, rows_);
    return true;
}

// Sends the identify requests and reads until both size and id have arrived or the time is up.
// Only the size decides the result: a grid that reports its size but no id is still accepted,
// after the full wait.
bool SerialGridLink::probe(const std::atomic<bool>* stopRequested)
{
    output_.clear();
    codec_->encodeIdentify(output_);
    if (!sendOutput())
        return false;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(probeTimeoutMs);
    bool sizeKnown = false;
    bool idKnown = false;
    std::string reportedId;
    while (!(sizeKnown && idKnown)) {
        if (stopRequested != nullptr && stopRequested->load(std::memory_order_acquire))
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The cast to milliseconds rounds down, so one is added: with 0.4 ms left the read waits 1
        // ms instead of spinning with a timeout of 0.
        if (readMore(static_cast<int>(std::min<long long>(leftMs + 1, probeSliceMs))) < 0)
            return false;
        GridDeviceMessage message;
        while (takeMessage(message)) {
            // An implausible size is passed over and the wait goes on, so a later good answer can
            // still count.
            if (message.kind == GridDeviceMessage::Kind::size && isPlausibleGridSize(message.cols, message.rows)) {
                cols_ = message.cols;
                rows_ = message.rows;
                sizeKnown = true;
            } else if (message.kind == GridDeviceMessage::Kind::id) {
                reportedId = message.id;
                idKnown = true;
            }
        }
    }
    // The serial number found for the port takes precedence; the reported id only fills the gap.
    if (serialNumber_.empty())
        serialNumber_ = reportedId;
    input_.clear(); // keys pressed while identifying are not delivered
    return sizeKnown;
}

void SerialGridLink::close()
{
    port_.close();
    codec_.reset();
    input_.clear();
    rows_ = 0;
    cols_ = 0;
    serialNumber_.clear();
    friendlyName_.clear();
}

const char* SerialGridLink::protocolName() const
{
    return codec_ ? gridSerialProtocolName(codec_->protocol()) : "";
}

int SerialGridLink::readMore(int timeoutMs)
{
    uint8_t chunk[readChunkBytes];
    const int count = port_.read(chunk, sizeof chunk, timeoutMs);
    if (count > 0) {
        // Checked before appending, so the newest chunk is kept even when the old bytes are thrown
        // away.
        if (input_.size() > maxBufferedBytes)
            input_.clear(); // nothing decodable in this much: start afresh
        input_.insert(input_.end(), chunk, chunk + count);
    }
    return count;
}

// Removes messages from the front of input_ until one has a kind the grid layer uses. False means
// the input is empty or ends in an incomplete message, whose bytes stay for the next read.
bool SerialGridLink::takeMessage(GridDeviceMessage& message)
{
    while (!input_.empty()) {
        const size_t used = codec_->decode(input_.data(), input_.size(), message);
        if (used == 0)
            return false;
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
        if (message.kind != GridDeviceMessage::Kind::none)
            return true;
    }
    return false;
}

// Serves buffered messages before reading again, so several keys received in one chunk come out
// over successive calls in their order of arrival. Messages other than keys are discarded here,
// and a late size report does not change cols_ or rows_.
int SerialGridLink::nextKeyEvent(GridDeviceMessage& key)
{
    if (!port_.isOpen() || !codec_)
        return -1;
    GridDeviceMessage message;
    for (;;) {
        while (takeMessage(message)) {
            if (message.kind == GridDeviceMessage::Kind::key) {
                key = message;
                return 1;
            }
        }
        const int count = readMore(0);
        if (count < 0)
            return -1;
        if (count == 0)
            return 0;
    }
}

bool SerialGridLink::sendOutput()
{
    const bool sent = port_.write(output_.data(), output_.size());
    // Cleared whether or not the write worked: a failed message is not sent again later.
    output_.clear();
    return sent;
}

bool SerialGridLink::ledLevelMap(int xOffset, int yOffset, const uint8_t* levels)
{
    if (!codec_ || levels == nullptr)
        return false;
    output_.clear();
    if (!codec_->encodeLevelMap(xOffset, yOffset, levels, output_))
        return false;
    return sendOutput();
}

bool SerialGridLink::ledLevelAll(uint8_t level)
{
    if (!codec_)
        return false;
    output_.clear();
    if (!codec_->encodeLevelAll(level, output_))
        return false;
    return sendOutput();
}

bool SerialGridLink::ledAll(bool on)
{
    if (!codec_)
        return false;
    output_.clear();
    codec_->encodeAll(on, output_);
    return sendOutput();
}
