#pragma once
// A full disk for this process while it lives: no write may take a file past
// `bytes` (the kernel's file size limit; the write fails with EFBIG where a
// full disk gives ENOSPC, the same failure for a writer that checks). The
// signal the kernel sends with it (SIGXFSZ) is ignored, as a process on a full
// disk gets none. Files already longer keep their bytes; only writes past the
// limit fail. Needs no privileges; the old limit comes back at the end.

#include <csignal>
#include <sys/resource.h>

namespace yemt::test {

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previousAction);
        getrlimit(RLIMIT_FSIZE, &previousLimit);
        rlimit limit = previousLimit;
        limit.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previousLimit);
        sigaction(SIGXFSZ, &previousAction, nullptr);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    // False when the limit could not be set (the test can't stand for a full disk).
    bool isActive() const { return active; }

private:
    rlimit previousLimit{};
    struct sigaction previousAction {};
    bool active = false;
};

} // namespace yemt::test
