#pragma once
// "first_run_bootstrap.json" in the settings directory records that the embedded
// sample was once imported into the first loop, so the import runs until it has
// succeeded once. Message thread (processor construction).

namespace yemt {

// True only for an object whose "default_flute_loaded" is the JSON boolean true.
// No side effect but one log line per kind of bad content.
bool readFirstRunMarker();

// Writes {"default_flute_loaded": true}, replacing any earlier file, creating the
// settings directory when needed. Returns whether the file was written.
bool writeFirstRunMarker();

} // namespace yemt

using yemt::readFirstRunMarker;
using yemt::writeFirstRunMarker;
