#pragma once
// Stopping, on each platform, a thread that no interrupt reaches, without
// harming the rest of the process: the thread is parked (made to wait for
// ever) only while it runs the Lua interpreter's own code, which holds no
// lock of the C library or of this program, so nothing another thread waits
// for stays held by it.
#include <atomic>
#include <thread>

namespace vova::platform {

// Shared by a parkable thread and whoever asks it to park. Lock-free: the
// thread reads and writes it from a signal handler.
struct ParkFlags {
    std::atomic<bool> requested{false};
    std::atomic<bool> parked{false};
};

// Calling thread: names it (what `top -H` and debuggers show; at most 15
// characters) and lets it be parked while flags asks for it. nullptr ends
// that; call it before the flags go away.
void enrolThisThread(const char* name, ParkFlags* flags);

// False where a thread cannot be parked (the interpreter is not a library
// of its own, so its code cannot be told from ours): a stuck thread then
// only gets the lowest priority.
bool canPark();

// The lowest priority the platform has: the thread runs only on a processor
// that nothing else wants. The thread must not have ended.
void lowerToIdlePriority(std::thread::native_handle_type thread);

// Makes the thread look at its flags: it parks at once if it is in the
// interpreter's code, and otherwise goes on and must be asked again later.
// The thread must not have ended.
void nudgeToPark(std::thread::native_handle_type thread);

} // namespace vova::platform
