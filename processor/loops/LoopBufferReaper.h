#pragma once
// Frees the buffers of loops that went (deleted, or replaced by an import) on
// a thread of its own. Giving back a loop's two channels (61 MB for 80 s, most
// of it real once played) took the message thread 6 to 8 ms on a virtual
// machine, and it first waited for any copy of a loop running meanwhile (a
// duplicate's, a save's): the copies and the frees share one lock, since a
// copy reads buffers a free would take away. Here only this thread waits.
//
// Threads: discard and waitUntilFreed on any thread but the audio thread
// (they take a mutex for a moment); the freeing on the reaper's own thread,
// started at the first discard. The destructor lets it free whatever still
// waits and joins it.

#include "processor/loops/LoopSamples.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace yemt {

class LoopBufferReaper {
public:
    // copyLock: held by whoever copies a loop's buffers; each free waits for it.
    explicit LoopBufferReaper(std::mutex& copyLock);
    ~LoopBufferReaper();
    LoopBufferReaper(const LoopBufferReaper&) = delete;
    LoopBufferReaper& operator=(const LoopBufferReaper&) = delete;

    // Takes both channels (leaving them empty) to be freed soon. Where no
    // thread can be started they are freed here, as before.
    void discard(LoopSamples& left, LoopSamples& right);
    // Returns once every channel discarded so far is freed.
    void waitUntilFreed();

private:
    void run();
    void freeAll(std::vector<LoopSamples>& channels);

    std::mutex& copyLock;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<LoopSamples> waiting; // under lock
    std::uint64_t discarded = 0, freed = 0;
    bool stopping = false;
    std::thread worker;
};

} // namespace yemt
