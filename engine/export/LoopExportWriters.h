#pragma once
// Writers of an exported loop: its whole buffer as a 32-bit float stereo WAV file
// and its window and content range as a small JSON file beside it.
//
// Threads: message thread (or any thread that is not the audio thread): they
// allocate and do file I/O. Each writes "<path>.part" first and renames it over
// the path only when everything was written, so a failed export never leaves a
// truncated file or destroys the previous one.

#include "engine/EngineTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yemt {

// RIFF/WAVE, format 3 (IEEE float), 2 channels, 32 bits, frames interleaved
// left, right. The header's rate is the nearest integer to sampleRateHz.
// invalid_argument: empty path, channels of unequal length, a rate that is not
// finite or whose nearest integer is below 1 or too large for the 32-bit rate and
// byte-rate fields, a file that cannot be opened. capacity_exceeded: the data
// does not fit the 32-bit sizes (nothing is written). invalid_state: a write
// failed.
EngineStatus writeStereoFloatWav(const std::string& path, const std::vector<double>& left,
                                 const std::vector<double>& right, double sampleRateHz);

// Whether `frames` stereo float frames fit a WAV file's 32-bit size fields.
bool stereoFloatWavFits(uint64_t frames);

// One JSON object, two-space indent, newline at the end: the window in seconds
// (frames / sampleRateHz) and frames, the content range, the pre- and post-roll
// around the window, and both rates as integers. invalid_argument: empty path, a
// rate that is not finite or whose nearest integer is not 1..0xFFFFFFFF, a file
// that cannot be opened; invalid_state: a write failed.
EngineStatus writeLoopMetadataJson(const std::string& path, const LoopSnapshot& snapshot, double sampleRateHz,
                                   double sourceSampleRateHz);

} // namespace yemt
