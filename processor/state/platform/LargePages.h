#pragma once
// A hint for the few blocks of hundreds of megabytes a save fills at once
// (the state chunk, its copies of the loops, the text's blocks): the system
// may back them with large pages. Each fresh page costs a fault when it is
// first written, and on a virtual machine a fault of a small page takes
// several microseconds: 491 MB in small pages took over a second of a quit,
// in large ones a few hundred faults (and freeing them is quicker too). Only
// a hint: where the system has no such pages to spare, or keeps them to
// itself, nothing changes.
// Any thread.

#include <cstddef>

namespace yemt::platform {

// The pages wholly inside [data, data + bytes), before any is written.
void preferLargePages(void* data, std::size_t bytes);

} // namespace yemt::platform
