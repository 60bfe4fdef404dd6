#include "processor/loops/platform/ZeroPages.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace yemt::platform {

namespace {

// Below this calloc is as quick, and wastes no partly used page.
constexpr std::size_t kMappedFrom = 1u << 20;

std::atomic<std::size_t> mappedBytes{0};

#if !defined(_WIN32)
#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23 // (older C library headers; the kernel decides)
#endif

// Asked for this much at a time, with a pause after each piece: the request
// holds the process's memory map (for reading) until it returns, and any
// thread that maps, unmaps or protects memory meanwhile waits for it. Whole,
// a loop channel's 30 MB took 10 to 25 ms on a virtual machine, where a page
// first written can cost 30 microseconds, and the message thread making a
// loop or starting a thread (its stack is mapped) waited as long. In pieces
// asked for one after another it still waited 8 to 13 ms, however small the
// pieces: the request took the map back before the waiting thread got it.
// With the pause that thread waits for one piece of 64 pages at most.
constexpr std::size_t kPopulatePiece = 256u << 10;

void pauseBetweenPieces()
{
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// Faults the pages of [start, start + min(bytes, a piece)) in as if written,
// leaving them zero. False where the system refused: a kernel that does not
// know the request (the pages then come as they are written), or a block
// unmapped meanwhile (a loop deleted at once), where the request stops at
// the hole; a mapping made there since is only faulted in, its contents
// unchanged.
bool populatePiece(char* start, std::size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    return madvise(start, std::min(kPopulatePiece, bytes), MADV_POPULATE_WRITE) == 0;
#else
    (void)start;
    (void)bytes;
    return false;
#endif
}

void populate(void* block, std::size_t bytes)
{
    auto* start = static_cast<char*>(block);
    for (std::size_t done = 0; done < bytes; done += kPopulatePiece) {
        if (!populatePiece(start + done, bytes - done))
            return;
        pauseBetweenPieces();
    }
}

#if defined(MADV_POPULATE_WRITE)
// One thread for every block, started with the first: a thread started per
// block had its stack mapped by the thread that allocated (the message
// thread, as a rule), which then waited behind the other blocks' requests.
// The blocks take turns a piece at a time, each from its start, where a
// record head begins: a loop made last is not left to fault its pages in
// itself while the ones before it fill.
// The thread ends a while after nothing waits, and the next block starts
// another: a plug-in library that a host unloads after its last instance has
// no thread left running in its code (finishPopulating ends it at once and
// waits for it). A block freed while it waits is dropped at once.
class Populator {
public:
    static Populator& instance()
    {
        // Never destroyed: a block may be freed after static destruction began.
        static auto* populator = [] {
            wasMade = true;
            return new Populator;
        }();
        return *populator;
    }
    static bool made() { return wasMade; }

    void add(void* block, std::size_t bytes)
    {
        std::thread ended;
        {
            const std::lock_guard<std::mutex> hold(lock);
            // Without a thread or room to note the block, the pages come as
            // they are written: the block itself was made.
            try {
                waiting.push_back({static_cast<char*>(block), bytes});
            } catch (const std::exception&) {
                return;
            }
            if (!running) {
                // The thread before, if any, has noted that it ends and
                // touches nothing of this object any more.
                ended = std::move(worker);
                try {
                    worker = std::thread([this] { run(); });
                    running = true;
                } catch (const std::exception&) {
                    waiting.pop_back();
                }
            }
        }
        changed.notify_one();
        if (ended.joinable())
            ended.join();
    }

    void forget(void* block, std::size_t bytes)
    {
        const auto* start = static_cast<const char*>(block);
        const auto inside = [start, bytes](const char* p) { return p >= start && p < start + bytes; };
        const std::lock_guard<std::mutex> hold(lock);
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [&](const Block& b) { return inside(b.start); }),
                      waiting.end());
        if (current != nullptr && inside(current))
            currentForgotten = true;
    }

    void finish()
    {
        std::thread ending;
        {
            const std::lock_guard<std::mutex> hold(lock);
            waiting.clear();
            finishing = true;
            ending = std::move(worker);
        }
        changed.notify_all();
        // It ends after the piece it is on.
        if (ending.joinable())
            ending.join();
        const std::lock_guard<std::mutex> hold(lock);
        finishing = false;
    }

private:
    struct Block {
        char* start;
        std::size_t bytes;
    };

    void run()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // A while without blocks before it ends: loops made one after
            // another share one thread, as the thread's stack is mapped anew
            // each time one starts.
            changed.wait_for(hold, kIdleEnd, [this] { return !waiting.empty() || finishing; });
            if (waiting.empty() || finishing)
                break;
            const auto next = waiting.front();
            waiting.pop_front();
            current = next.start;
            currentForgotten = false;
            hold.unlock();
            const bool populated = populatePiece(next.start, next.bytes);
            pauseBetweenPieces();
            hold.lock();
            if (populated && !currentForgotten && next.bytes > kPopulatePiece)
                waiting.push_back({next.start + kPopulatePiece, next.bytes - kPopulatePiece});
            current = nullptr;
        }
        running = false;
    }

    static constexpr std::chrono::seconds kIdleEnd{2};

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Block> waiting;
    bool finishing = false;
    // The piece being made real, and whether its block was freed meanwhile.
    const char* current = nullptr;
    bool currentForgotten = false;
    bool running = false;
    std::thread worker;
    static inline std::atomic<bool> wasMade{false};
};
// The thread that ended after a while without blocks is still to be joined:
// at the process's exit, or when a host unloads the library, it is joined
// here (one that still runs ends after its piece), so no thread is left
// unjoined or running in code that goes.
struct FinishAtUnload {
    ~FinishAtUnload()
    {
        if (Populator::made())
            Populator::instance().finish();
    }
} finishAtUnload;
#endif

void populateBeside(void* block, std::size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    Populator::instance().add(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}

void forgetBeside(void* block, std::size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    Populator::instance().forget(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}
#endif

} // namespace

void* allocateZeroPages(std::size_t bytes, bool populateAtOnce)
{
    if (bytes < kMappedFrom)
        return std::calloc(bytes == 0 ? 1 : bytes, 1);
#if defined(_WIN32)
    (void)populateAtOnce; // committed at once
    void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr)
        return nullptr;
#else
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    if (populateAtOnce)
        populateBeside(block, bytes);
#endif
    mappedBytes.fetch_add(bytes, std::memory_order_relaxed);
    return block;
}

void populateZeroPages(void* block, std::size_t bytes)
{
#if defined(_WIN32)
    (void)block;
    (void)bytes; // committed already
#else
    if (block != nullptr && bytes >= kMappedFrom)
        populate(block, bytes);
#endif
}

void releaseZeroPages(void* block, std::size_t bytes)
{
    if (block == nullptr)
        return;
    if (bytes < kMappedFrom) {
        std::free(block);
        return;
    }
#if defined(_WIN32)
    VirtualFree(block, 0, MEM_RELEASE);
#else
    // Before the unmapping: a mapping made there next is not another block's.
    forgetBeside(block, bytes);
    munmap(block, bytes);
#endif
    mappedBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

void finishPopulating()
{
#if !defined(_WIN32) && defined(MADV_POPULATE_WRITE)
    Populator::instance().finish();
#endif
}

std::size_t mappedZeroPageBytes()
{
    return mappedBytes.load(std::memory_order_relaxed);
}

} // namespace yemt::platform
