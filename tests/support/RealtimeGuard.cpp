/*
 * Counts heap calls, lock calls, spin waits and sleeps on a thread while a guard lives there. The
 * program's own definitions of the C, C++ and pthread functions take the place of the library's;
 * they note the call and then hand it to the real implementation. A note counts only if the
 * calling thread is armed, which the guard's constructor does after clearing the counters and its
 * destructor undoes. In sanitizer builds the replacements are left out and only the spin-wait hook
 * still counts.
 */
#include "tests/support/RealtimeGuard.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if !defined(YEMT_SANITIZER_BUILD)
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// Plain thread-locals with constant initialisation: reading them inside
// malloc must never allocate.
thread_local bool tArmed = false;
// One set per thread, so other threads can't disturb a measurement and the counters need no
// atomics.
thread_local std::uint64_t tAllocations = 0;
thread_local std::uint64_t tDeallocations = 0;
thread_local std::uint64_t tLockWaits = 0;
thread_local std::uint64_t tSpinWaits = 0;
thread_local std::uint64_t tSleeps = 0;

inline void noteAllocation()
{
    if (tArmed)
        ++tAllocations;
}
// Freeing a null pointer releases nothing, so it isn't counted.
inline void noteDeallocation(void* p)
{
    if (tArmed && p != nullptr)
        ++tDeallocations;
}
// Called on entry to a blocking function, so a lock that was free counts as well. Unused in
// sanitizer builds, where the hooks that call it are left out.
[[maybe_unused]] inline void noteLockWait()
{
    if (tArmed)
        ++tLockWaits;
}
[[maybe_unused]] inline void noteSleep()
{
    if (tArmed)
        ++tSleeps;
}

} // namespace

// A spin lock may report here each time it finds the lock held.
// Counted in sanitizer builds too: it allocates nothing and locks nothing.
extern "C" void yemt_realtime_note_spin_wait()
{
    if (tArmed)
        ++tSpinWaits;
}

namespace yemt::test {

// Use one guard at a time on a thread: a second would clear the first one's counts, and its end
// would disarm both.
RealtimeGuard::RealtimeGuard()
{
    reset();
    tArmed = true;
}
RealtimeGuard::~RealtimeGuard()
{
    tArmed = false;
}

// Reads the calling thread's counters, so call it on the thread that made the guard.
RealtimeCounts RealtimeGuard::counts() const
{
    return RealtimeCounts{tAllocations, tDeallocations, tLockWaits, tSpinWaits, tSleeps};
}

// Leaves the armed flag as it is, so a living guard can start counting afresh.
void RealtimeGuard::reset()
{
    tAllocations = 0;
    tDeallocations = 0;
    tLockWaits = 0;
    tSpinWaits = 0;
    tSleeps = 0;
}

// Tests ask this first: without the replacements the heap, lock and sleep counts would stay 0 and
// a check of them would prove nothing.
bool RealtimeGuard::available()
{
#if defined(YEMT_SANITIZER_BUILD)
    return false;
#else
    return true;
#endif
}

} // namespace yemt::test

#if !defined(YEMT_SANITIZER_BUILD)

// ---- heap: C allocation functions forward to glibc's own entry points ----
extern "C" {
// Calling these directly needs no symbol lookup, which could itself allocate and come back into
// the hooks.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(n, size);
}
// Counts as one allocation whatever the sizes; the old block's release is not counted separately.
void* realloc(void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc(p, size);
}
void free(void* p)
{
    noteDeallocation(p);
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    // The error is the return value, and the caller's pointer is written only on success.
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}

// ---- heap: C++ allocation functions route through the counted malloc ----
namespace {
// Operator new must not return null, yet malloc may do so for size 0, so 1 byte is requested
// instead. The count is made in malloc, once for each attempt.
void* allocateOrThrow(std::size_t size)
{
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
// The nothrow forms pass malloc's null on to the caller instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateAlignedOrThrow(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAlignedOrThrow(size, a);
}
// Every delete form ends in free, which takes blocks from malloc and memalign alike, so the size
// and alignment arguments can be ignored.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

// ---- blocking locks: counted, then handed to the real implementation ----
// The real entry points are looked up without a function-local static: its
// initialisation guard could itself take a lock and recurse into these hooks.
namespace {
template <typename Fn>
Fn realFunction(std::atomic<void*>& cache, const char* name)
{
    void* fn = cache.load(std::memory_order_acquire);
    // Two threads may both find the cache empty; each then looks up and stores the same address.
    if (fn == nullptr) {
        // RTLD_NEXT searches past this object, or the lookup would find the hook itself and call
        // it without end.
        fn = dlsym(RTLD_NEXT, name);
        cache.store(fn, std::memory_order_release);
    }
    return reinterpret_cast<Fn>(fn);
}
// Constant-initialised, so the hooks already work when static constructors in other files take
// locks.
std::atomic<void*> gMutexLock{nullptr};
std::atomic<void*> gRwlockRdlock{nullptr};
std::atomic<void*> gRwlockWrlock{nullptr};
std::atomic<void*> gCondWait{nullptr};
std::atomic<void*> gNanosleep{nullptr};
std::atomic<void*> gClockNanosleep{nullptr};
std::atomic<void*> gUsleep{nullptr};
std::atomic<void*> gSchedYield{nullptr};
} // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m)
{
    noteLockWait();
    return realFunction<int (*)(pthread_mutex_t*)>(gMutexLock, "pthread_mutex_lock")(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    noteLockWait();
    return realFunction<int (*)(pthread_rwlock_t*)>(gRwlockRdlock, "pthread_rwlock_rdlock")(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    noteLockWait();
    return realFunction<int (*)(pthread_rwlock_t*)>(gRwlockWrlock, "pthread_rwlock_wrlock")(l);
}
// One count for the wait as a whole, made on entry, however long it blocks.
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    noteLockWait();
    return realFunction<int (*)(pthread_cond_t*, pthread_mutex_t*)>(gCondWait, "pthread_cond_wait")(c, m);
}
}

// ---- giving the processor away: a sleep, or a yield while spinning on a lock
// someone else holds (JUCE's SpinLock yields after a few tries) ----
extern "C" {
int nanosleep(const struct timespec* request, struct timespec* remaining)
{
    noteSleep();
    return realFunction<int (*)(const struct timespec*, struct timespec*)>(gNanosleep, "nanosleep")(request, remaining);
}
// The flags are passed on unchanged, so a wait until an absolute time is counted like a relative
// one.
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remaining)
{
    noteSleep();
    return realFunction<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>(
        gClockNanosleep, "clock_nanosleep")(clock, flags, request, remaining);
}
int usleep(useconds_t microseconds)
{
    noteSleep();
    return realFunction<int (*)(useconds_t)>(gUsleep, "usleep")(microseconds);
}
int sched_yield()
{
    noteSleep();
    return realFunction<int (*)()>(gSchedYield, "sched_yield")();
}
}

#endif // !YEMT_SANITIZER_BUILD
