/*
 * Decodes a state chunk into texts and loop records, and turns saved loop headers into values a
 * restore can use. decodeStateChunk walks the bytes once with a Reader, which checks the remaining
 * length before each step, and any failure empties the result. The records keep pointers into the
 * caller's bytes; DecodedLoop converts samples from there on demand. Loop numbers and frame
 * positions are not judged while decoding: restoredLoopNumber, RestoreNotes::number and
 * restoredLoopLayout settle them afterwards.
 */
#include "processor/state/StateChunkReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace yemt {

namespace {

std::uint32_t readU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// A cursor over hostile bytes: every read checks what remains first.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    // Cannot wrap: position moves only after a check against this value, so it never passes size.
    std::size_t remaining() const { return size - position; }

    // On failure neither `v` nor the position changes.
    bool u32(std::uint32_t& v)
    {
        if (remaining() < 4)
            return false;
        v = readU32(data + position);
        position += 4;
        return true;
    }

    // Keeps the bit pattern, so FF FF FF FF reads as -1; callers decide whether a negative value
    // is acceptable.
    bool i32(std::int32_t& v)
    {
        std::uint32_t u = 0;
        if (!u32(u))
            return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }

    bool byte(std::uint8_t& v)
    {
        if (remaining() < 1)
            return false;
        v = data[position++];
        return true;
    }

    // The negative test comes before the cast to unsigned, and nothing is allocated until the
    // count is known to fit in the remaining bytes.
    bool text(std::string& out)
    {
        std::int32_t n = 0;
        if (!i32(n) || n < 0 || static_cast<std::uint64_t>(n) > remaining())
            return false;
        out.assign(reinterpret_cast<const char*>(data + position), static_cast<std::size_t>(n));
        position += static_cast<std::size_t>(n);
        return true;
    }

    // Skips `bytes` and returns where they start, or null when they run past the end.
    const std::uint8_t* take(std::uint64_t bytes)
    {
        // Compared in 64 bits before the cast to size_t: a record claiming 4294967295 frames asks
        // for 34359738360 bytes, which a 32-bit size_t would cut down to a small number.
        if (bytes > remaining())
            return nullptr;
        const auto* start = data + position;
        position += static_cast<std::size_t>(bytes);
        return start;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

} // namespace

// `frame` must be below the frame count; it is not checked. Frame 3 of the right channel is read
// at byte 3 x 8 + 4 = 28. The bytes are assembled one by one because the audio may start at any
// address.
float DecodedLoop::sample(std::size_t frame, int channel) const
{
    const std::uint32_t bits = readU32(audio + frame * StateChunkFormat::kBytesPerFrame + (channel != 0 ? 4 : 0));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Both arrays need room for frameCount values. Every float fits a double exactly, so nothing is
// rounded.
void DecodedLoop::widen(double* left, double* right) const
{
    const std::size_t frames = header.frameCount;
    const std::uint8_t* p = audio;
    for (std::size_t i = 0; i < frames; ++i, p += StateChunkFormat::kBytesPerFrame) {
        std::uint32_t bits[2] = {readU32(p), readU32(p + 4)};
        float pair[2];
        std::memcpy(pair, bits, sizeof pair);
        left[i] = pair[0];
        right[i] = pair[1];
    }
}

void DecodedState::clear()
{
    version = 0;
    mainJson.clear();
    gridPatternsJson.clear();
    tileAssignmentsJson.clear();
    loops.clear();
}

bool decodeStateChunk(const void* data, std::size_t size, DecodedState& out, std::string* error)
{
    // Clears whatever was decoded so far, so a caller never sees half a state.
    const auto fail = [&out, error](const char* reason) {
        out.clear();
        if (error != nullptr)
            *error = reason;
        return false;
    };
    try {
        out.clear();
        if (data == nullptr || size == 0)
            return fail("no data");
        Reader in(static_cast<const std::uint8_t*>(data), size);
        const auto* magic = in.take(8);
        if (magic == nullptr)
            return fail("too short");
        if (std::memcmp(magic, StateChunkFormat::kMagic, 8) != 0)
            return fail("not a YEMT state");
        if (!in.i32(out.version))
            return fail("too short");
        if (out.version < 2 || out.version > 4)
            return fail("unknown version");
        if (!in.text(out.mainJson) || !in.text(out.gridPatternsJson))
            return fail("text runs past the end");
        // Versions 2 and 3 have no such text; it stays empty for them, and the loop count follows
        // at once.
        if (out.version >= 4 && !in.text(out.tileAssignmentsJson))
            return fail("text runs past the end");
        std::uint32_t count = 0;
        if (!in.u32(count))
            return fail("no loop count");
        const std::size_t headerBytes =
            out.version >= 3 ? StateChunkFormat::kRecordHeaderBytes : StateChunkFormat::kRecordHeaderBytesV2;
        // Every record takes at least its header and one frame, so the bytes that
        // remain bound how many there can be: a count of four billion reserves
        // nothing it cannot fill.
        const std::uint64_t fit = in.remaining() / (headerBytes + StateChunkFormat::kBytesPerFrame);
        // With 100 bytes left in a version 4 chunk, 100 / 41 allows 2 loops, so a count of 3 is
        // refused before anything is reserved.
        if (count > fit)
            return fail("more loops than bytes");
        out.loops.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            DecodedLoop loop;
            auto& h = loop.header;
            std::uint8_t flag = 0;
            if (!in.u32(h.frameCount) || !in.i32(h.sampleRateHz) || !in.i32(h.sourceSampleRateHz)
                || !in.i32(h.loopStartFrame) || !in.i32(h.loopEndFrame) || !in.i32(h.contentStartFrame)
                || !in.i32(h.contentEndFrame))
                return fail("loop record runs past the end");
            // In a version 2 chunk the number keeps its default of 0, which later makes the
            // restore pick a free one.
            if (out.version >= 3 && !in.i32(h.loopNumber))
                return fail("loop record runs past the end");
            if (!in.byte(flag))
                return fail("loop record runs past the end");
            if (flag > 1)
                return fail("bad play flag");
            h.playing = flag == 1;
            // restoredLoopLayout depends on this: it computes frameCount - 1, which would wrap for
            // 0.
            if (h.frameCount == 0)
                return fail("loop of 0 frames");
            loop.audio = in.take(std::uint64_t(h.frameCount) * StateChunkFormat::kBytesPerFrame);
            if (loop.audio == nullptr)
                return fail("loop audio runs past the end");
            out.loops.push_back(loop);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::length_error&) {
        return fail("out of memory");
    }
}

// `used` is indexed by loop number, so element 0 is never looked at. The result is not marked as
// used here; the caller has to do that before asking for the next loop. With 1 and 3 taken, a
// saved 3 becomes 2.
int restoredLoopNumber(std::int32_t saved, const bool (&used)[17])
{
    if (saved >= 1 && saved <= 16 && !used[saved])
        return saved;
    for (int candidate = 1; candidate <= 16; ++candidate)
        if (!used[candidate])
            return candidate;
    return 0;
}

// A saved 20, or a saved 5 when 5 is taken, counts as renumbered if another number is free.
int RestoreNotes::number(std::int32_t saved, const bool (&used)[17])
{
    const int n = restoredLoopNumber(saved, used);
    if (n == 0)
        ++noFreeNumber;
    else if (saved != 0 && n != saved) // version 2 chunks name no number
        ++renumbered;
    return n;
}

// Keeps content start < content end <= F, and the window inside the content with at least one
// frame. For F = 1000, content 100 to 900 and window 50 to 2000, the window becomes 100 to 900. F
// must be at least 1.
LoopSnapshotImport restoredLoopLayout(const StateLoopHeader& h)
{
    // A negative position turns into a very large one, so it is clamped to the upper bound, not to
    // 0: a content end of -1 becomes F.
    const auto asUnsigned = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    const std::uint32_t f = h.frameCount;
    const std::uint32_t cs = std::min(asUnsigned(h.contentStartFrame), f - 1);
    // The content start is at most F - 1, so adding 1 can neither overflow nor pass F.
    const std::uint32_t ce = std::min(std::max(asUnsigned(h.contentEndFrame), cs + 1), f);
    std::uint32_t ws = asUnsigned(h.loopStartFrame);
    if (ws < cs)
        ws = cs;
    else if (ws > ce - 1)
        ws = ce - 1;
    LoopSnapshotImport layout;
    layout.frames = f;
    layout.loopStartFrame = ws;
    layout.loopEndFrame = std::min(std::max(asUnsigned(h.loopEndFrame), ws + 1), ce);
    layout.contentStartFrame = cs;
    layout.contentEndFrame = ce;
    layout.sampleRateHz = std::max<std::uint32_t>(asUnsigned(h.sampleRateHz), 1u);
    layout.sourceSampleRateHz = std::max<std::uint32_t>(asUnsigned(h.sourceSampleRateHz), 1u);
    return layout;
}

} // namespace yemt
