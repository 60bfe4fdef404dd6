/*
 * Turns a loop into a WAV byte stream and a JSON text and hands both to AtomicFileWriter. Each
 * writer checks its arguments, derives sizes or counts, opens the output, writes, and lets commit
 * decide the status. The argument and size checks come before the open, so a call they refuse
 * creates no temporary file. A failed write is remembered by the output object, so commit's result
 * alone separates ok from invalid_state.
 */
#include "engine/export/LoopExportWriters.h"

#include "engine/export/AtomicFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace yemt {
namespace {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFull;
constexpr uint32_t kBytesPerFrame = 8; // two 32-bit floats

// The integer a file states for a rate: the nearest one, when it is a usable
// 32-bit rate at all (a header claiming 0 Hz or a wrapped value is unreadable).
bool integerRate(double rate, uint64_t& out)
{
    if (!std::isfinite(rate) || !(rate > 0.0))
        return false;
    const double r = std::nearbyint(rate);
    // Tests the rounded value: 0.4 is refused as 0, 44100.4 passes as 44100. It must come before
    // the cast, because converting a double outside the integer's range is undefined.
    if (r < 1.0 || r > double(kMaxU32))
        return false;
    out = uint64_t(r);
    return true;
}

// Low byte first whatever the host's byte order, as RIFF requires: 0x01020304 is stored as 04 03
// 02 01.
void putU32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void putU16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putFloat(unsigned char* p, double value)
{
    const float f = float(value);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putU32(p, bits);
}

// Shortest text that reads back as the same double.
std::string numberText(double v)
{
    char text[40];
    // Seventeen digits identify any finite double, so the loop ends on an exact text: 0.1 stops at
    // 15 digits, 1.0 / 3 at 16.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v)
            break;
    }
    return text;
}

} // namespace

bool stereoFloatWavFits(uint64_t frames)
{
    // Keeps the product below from wrapping 64 bits, which could make a huge count look small.
    if (frames > kMaxU32)
        return false;
    const uint64_t dataBytes = frames * kBytesPerFrame;
    // The RIFF size counts the 36 header bytes after its own field as well. The largest count
    // accepted is 536870907 frames: 4294967256 data bytes, 4294967292 with the header part.
    return dataBytes <= kMaxU32 && dataBytes + 36 <= 0xFFFFFFFEull;
}

EngineStatus writeStereoFloatWav(const std::string& path, const std::vector<double>& left,
                                 const std::vector<double>& right, double sampleRateHz)
{
    uint64_t rate = 0;
    if (path.empty() || left.size() != right.size() || !integerRate(sampleRateHz, rate)
        || rate * kBytesPerFrame > kMaxU32)
        return EngineStatus::invalid_argument;
    const uint64_t frames = left.size();
    if (!stereoFloatWavFits(frames))
        return EngineStatus::capacity_exceeded;

    AtomicFileWriter out(path);
    if (!out.isOpen())
        return EngineStatus::invalid_argument;

    const uint32_t dataBytes = uint32_t(frames * kBytesPerFrame);
    unsigned char header[44];
    std::memcpy(header, "RIFF", 4);
    putU32(header + 4, dataBytes + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putU32(header + 16, 16);
    putU16(header + 20, 3); // IEEE float
    putU16(header + 22, 2);
    putU32(header + 24, uint32_t(rate));
    putU32(header + 28, uint32_t(rate * kBytesPerFrame));
    putU16(header + 32, kBytesPerFrame);
    putU16(header + 34, 32);
    std::memcpy(header + 36, "data", 4);
    putU32(header + 40, dataBytes);
    // The result can be ignored here: after a failure later writes are skipped and commit returns
    // false.
    out.write(header, sizeof header);

    constexpr size_t kChunkFrames = 4096;
    unsigned char chunk[kChunkFrames * kBytesPerFrame];
    for (size_t start = 0; start < frames; start += kChunkFrames) {
        // 10000 frames go out as 4096, 4096 and 1808. With no frames the loop is skipped and the
        // file is the 44-byte header alone.
        const size_t n = std::min<size_t>(kChunkFrames, frames - start);
        for (size_t i = 0; i < n; ++i) {
            putFloat(chunk + i * kBytesPerFrame, left[start + i]);
            putFloat(chunk + i * kBytesPerFrame + 4, right[start + i]);
        }
        if (!out.write(chunk, n * kBytesPerFrame))
            break;
    }
    return out.commit() ? EngineStatus::ok : EngineStatus::invalid_state;
}

EngineStatus writeLoopMetadataJson(const std::string& path, const LoopSnapshot& snapshot, double sampleRateHz,
                                   double sourceSampleRateHz)
{
    uint64_t rate = 0;
    uint64_t sourceRate = 0;
    if (path.empty() || !integerRate(sampleRateHz, rate) || !integerRate(sourceSampleRateHz, sourceRate))
        return EngineStatus::invalid_argument;

    // Zero when the content starts at or after the window, where the difference would not fit an
    // unsigned count. Content from 100 with a window from 350 gives 250.
    const uint32_t preRoll =
        snapshot.loopStart > snapshot.contentStart ? snapshot.loopStart - snapshot.contentStart : 0;
    const uint32_t postRoll = snapshot.contentEnd > snapshot.loopEnd ? snapshot.contentEnd - snapshot.loopEnd : 0;
    std::string text = "{\n";
    // Values are inserted as they are, without quotes or escaping, so this suits numbers only.
    auto field = [&text](const char* key, const std::string& value, bool last) {
        text += "  \"";
        text += key;
        text += "\": ";
        text += value;
        text += last ? "\n" : ",\n";
    };
    // Seconds use the exact rate passed in, while the sampleRateHz field below states the rounded
    // one.
    field("loopStartSeconds", numberText(double(snapshot.loopStart) / sampleRateHz), false);
    field("loopEndSeconds", numberText(double(snapshot.loopEnd) / sampleRateHz), false);
    field("loopStartFrame", std::to_string(snapshot.loopStart), false);
    field("loopEndFrame", std::to_string(snapshot.loopEnd), false);
    field("recordedStartFrame", std::to_string(snapshot.contentStart), false);
    field("recordedEndFrame", std::to_string(snapshot.contentEnd), false);
    field("preRollFrames", std::to_string(preRoll), false);
    field("postRollFrames", std::to_string(postRoll), false);
    field("sampleRateHz", std::to_string(rate), false);
    field("sourceSampleRateHz", std::to_string(sourceRate), true);
    text += "}\n";

    AtomicFileWriter out(path);
    if (!out.isOpen())
        return EngineStatus::invalid_argument;
    out.write(text.data(), text.size());
    return out.commit() ? EngineStatus::ok : EngineStatus::invalid_state;
}

} // namespace yemt
