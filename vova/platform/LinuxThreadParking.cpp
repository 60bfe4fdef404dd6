#include "vova/platform/ThreadParking.h"

#include <lua.hpp>

#include <cstdint>
#include <mutex>

#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <ucontext.h>

namespace vova::platform {
namespace {

// The signal that asks a thread to park. ThreadSanitizer holds an
// asynchronous signal back until the thread next enters the C library, which
// a thread stuck in Lua never does; one that it takes for a fault it delivers
// at once, and nothing here raises that one otherwise.
int parkSignal()
{
#if defined(__SANITIZE_THREAD__)
    return SIGSYS;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return SIGSYS;
#else
    return SIGRTMAX - 2;
#endif
#else
    return SIGRTMAX - 2;
#endif
}

struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool contains(std::uintptr_t address) const { return address >= begin && address < end; }
};

// The interpreter's executable segment; written once, before the handler is
// installed, and only read after.
CodeRange interpreterCode;
bool parkingReady = false;

thread_local std::atomic<ParkFlags*> flagsOfThisThread{nullptr};

std::uintptr_t addressOf(void (*function)())
{
    return reinterpret_cast<std::uintptr_t>(function);
}

struct SegmentSearch {
    std::uintptr_t inside = 0;
    CodeRange found;
};

int findExecutableSegment(dl_phdr_info* info, std::size_t, void* data)
{
    auto& search = *static_cast<SegmentSearch*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0)
            continue;
        const CodeRange range{info->dlpi_addr + header.p_vaddr, info->dlpi_addr + header.p_vaddr + header.p_memsz};
        if (range.contains(search.inside)) {
            search.found = range;
            return 1;
        }
    }
    return 0;
}

std::uintptr_t programCounterOf(const void* context)
{
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(machine->gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(machine->pc);
#else
    (void)machine;
    return 0; // unknown: never parks
#endif
}

void onParkSignal(int, siginfo_t*, void* context)
{
    ParkFlags* flags = flagsOfThisThread.load(std::memory_order_relaxed);
    if (flags == nullptr || !flags->requested.load(std::memory_order_acquire))
        return;
    // Anywhere else it may hold a lock (the heap's, a stream's, one of
    // ours): it is asked again until it is caught inside the interpreter.
    if (!interpreterCode.contains(programCounterOf(context)))
        return;
    flags->parked.store(true, std::memory_order_release);
    sigset_t everything;
    sigfillset(&everything);
    for (;;)
        sigsuspend(&everything);
}

void prepareParking()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SegmentSearch search;
        search.inside = addressOf(reinterpret_cast<void (*)()>(&lua_newstate));
        dl_iterate_phdr(findExecutableSegment, &search);
        // A Lua linked into the program itself shares its segment with our
        // code, which may hold locks: then nothing is parked.
        if (search.found.begin == 0 || search.found.contains(addressOf(reinterpret_cast<void (*)()>(&canPark))))
            return;
        interpreterCode = search.found;
        struct sigaction action {};
        action.sa_sigaction = onParkSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        parkingReady = sigaction(parkSignal(), &action, nullptr) == 0;
    });
}

} // namespace

void enrolThisThread(const char* name, ParkFlags* flags)
{
    prepareParking();
    if (name != nullptr)
        pthread_setname_np(pthread_self(), name);
    flagsOfThisThread.store(flags, std::memory_order_relaxed);
}

bool canPark()
{
    prepareParking();
    return parkingReady;
}

void lowerToIdlePriority(std::thread::native_handle_type thread)
{
    sched_param idle{};
    pthread_setschedparam(thread, SCHED_IDLE, &idle);
}

void nudgeToPark(std::thread::native_handle_type thread)
{
    if (canPark())
        pthread_kill(thread, parkSignal());
}

} // namespace vova::platform
