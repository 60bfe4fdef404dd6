#pragma once
// Reading the host state chunk: the byte format in which the processor hands
// its whole state to the host and takes it back.
//
//   "YEMTSTV2", version (4 written; 2, 3 and 4 read),
//   main state JSON, grid pattern JSON, tile assignment JSON (version 4 only),
//   each as a 32-bit byte count and UTF-8 bytes,
//   loop count, then per loop: frame count F, sample rate, source sample rate,
//   window start and end, content start and end, loop number (versions 3 and 4),
//   a play flag byte (0 or 1), and F frames of interleaved left/right floats.
// Every integer and float is little-endian; nothing follows the last record.
//
// The decoder reads hostile input: every count is checked against the bytes
// that remain, in 64-bit arithmetic, before it is used, and it copies no audio
// (the records point into the caller's bytes). Plain C++ without JUCE, so the
// fuzz target builds it alone. Plain functions; any thread.

#include "engine/EngineTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace yemt {

namespace StateChunkFormat {
constexpr char kMagic[8] = {'Y', 'E', 'M', 'T', 'S', 'T', 'V', '2'};
constexpr std::int32_t kVersion = 4;
constexpr std::size_t kRecordHeaderBytes = 33;   // version 3 and 4
constexpr std::size_t kRecordHeaderBytesV2 = 29; // no loop number
constexpr std::size_t kBytesPerFrame = 8;
// The largest chunk the program writes: its base-64 text in the settings file
// stays below 2^31 characters, which JUCE's strings, XML and properties files
// can hold, so whatever is saved can be restored.
constexpr std::uint64_t kMaxChunkBytes = 1500ull * 1024ull * 1024ull;
} // namespace StateChunkFormat

struct StateLoopHeader {
    std::uint32_t frameCount = 0;
    std::int32_t sampleRateHz = 0;
    std::int32_t sourceSampleRateHz = 0;
    std::int32_t loopStartFrame = 0;
    std::int32_t loopEndFrame = 0;
    std::int32_t contentStartFrame = 0;
    std::int32_t contentEndFrame = 0;
    std::int32_t loopNumber = 0; // 0 in version 2 chunks
    bool playing = false;
};

// One decoded loop. `audio` points at 2 x frameCount little-endian floats inside
// the decoded bytes, which must outlive the record.
struct DecodedLoop {
    StateLoopHeader header;
    const std::uint8_t* audio = nullptr;

    // Frame i's left and right samples.
    float sample(std::size_t frame, int channel) const;
    // Widens frames [0, F) of both channels into the given arrays.
    void widen(double* left, double* right) const;
};

struct DecodedState {
    std::int32_t version = 0;
    std::string mainJson;
    std::string gridPatternsJson;
    std::string tileAssignmentsJson;
    std::vector<DecodedLoop> loops;

    void clear();
};

// Fills `out` (emptied first). False with a short reason in `error` when the
// bytes are not a chunk this program can read: null or empty data, a short
// chunk, wrong magic, an unknown version, a text or audio count past the end,
// a play flag other than 0 or 1, a loop of 0 frames, or no memory.
bool decodeStateChunk(const void* data, std::size_t size, DecodedState& out, std::string* error = nullptr);

// The loop number a restored loop takes: its saved one when that is 1..16 and
// not used yet, else the lowest one not used; 0 when all 16 are.
int restoredLoopNumber(std::int32_t saved, const bool (&used)[17]);

// What a restore did with the records it could not take as they were saved,
// so that its message can say what it left out and why.
struct RestoreNotes {
    int renumbered = 0;                    // saved under a loop number already taken, or out of range
    int noFreeNumber = 0;                  // left out: every loop number was taken
    std::vector<std::string> otherReasons; // one per record left out for another reason

    // restoredLoopNumber, noted.
    int number(std::int32_t saved, const bool (&used)[17]);
};

// The record's layout as a restore hands it to the engine (without the audio):
// its positions clamped into its buffer, each bound using the ones before it,
// and rates of at least 1.
LoopSnapshotImport restoredLoopLayout(const StateLoopHeader& header);

} // namespace yemt
