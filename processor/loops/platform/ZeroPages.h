#pragma once
// Memory straight from the system, which hands out pages that already read as
// zero: a loop's 61 MB of silence costs no writing, and a page is only made
// real when it is first written. Large blocks are mapped on their own (and
// unmapped when freed, so a deleted loop gives its memory back); small ones
// come from calloc, which clears them.
// Where the system can (Linux 5.14 and later), a thread of its own then makes
// every page of a large block real, without writing it: otherwise the audio
// thread would take the fault of each fresh page its record head reaches
// (tens of microseconds on a virtual machine, longer when memory is short).
// One thread serves every block, a piece of each in turn from its start, and
// pauses between pieces so that a thread mapping memory meanwhile (the
// message thread making a loop or starting a thread) is not held while a
// whole block fills; it gets through a new loop in well under a second, long
// before a record head, one page per block, gets far. It ends when no block
// waits (a freed block stops waiting) and starts again with the next one.
// Any thread but the audio thread.

#include <cstddef>

namespace yemt::platform {

// Null when the system refuses. With populate false no thread makes the
// pages real: each one comes when it is first written.
void* allocateZeroPages(std::size_t bytes, bool populate = true);
// Makes every page of a block from allocateZeroPages real, as that thread
// would, but on the calling thread and before returning; the contents stay.
void populateZeroPages(void* block, std::size_t bytes);
// `bytes` as given to allocateZeroPages.
void releaseZeroPages(void* block, std::size_t bytes);
// Drops every block still waiting to be made real and waits for the thread
// that makes them to end (at most one piece): called when the last user of
// these blocks has gone, before the code may be unloaded. A block made later
// starts a new thread.
void finishPopulating();
// Bytes of large blocks mapped by allocateZeroPages and not yet released, in
// the whole process. An address alone cannot tell whether a block was freed:
// the system may map something else there at once (a thread's stack or a
// malloc arena).
std::size_t mappedZeroPageBytes();

} // namespace yemt::platform
