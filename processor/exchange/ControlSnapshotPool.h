#pragma once
// Publishes immutable control snapshots from the audio thread without a lock and
// without touching the heap.
//
// A fixed pool of snapshots; one is current. The writer fills a free snapshot
// (not current, no reader on it) and then makes it current with one atomic
// store. A reader pins the current snapshot by raising its reader count and
// checking that it is still current; a pinned snapshot is never refilled, so it
// stays immutable while anyone reads it.
//
// Threads: publish() from one writer at a time (the audio thread, or a thread
// that holds processing suspended); a second writer at the same moment is
// refused rather than blocked. read() and load() from any thread; load()
// allocates the shared pointer's control block, so the audio thread uses read().
// Nothing is freed until the pool itself goes (it is held by shared pointer, so
// snapshots handed out by load() keep it alive).

#include "processor/exchange/ControlSnapshot.h"

#include <atomic>
#include <memory>

namespace yemt {

class ControlSnapshotPool : public std::enable_shared_from_this<ControlSnapshotPool> {
public:
    static constexpr int kSnapshotCount = 12;

    static std::shared_ptr<ControlSnapshotPool> create()
    {
        return std::shared_ptr<ControlSnapshotPool>(new ControlSnapshotPool());
    }

    // fill(PublishedControlState&) writes the whole snapshot. Returns false, and
    // publishes nothing, when every other snapshot is pinned by readers or another
    // writer is active; the caller keeps its change pending and tries again.
    template <typename Fill>
    bool publish(Fill&& fill)
    {
        bool expected = false;
        if (!writing.compare_exchange_strong(expected, true))
            return false;
        const int index = findFreeSnapshot();
        if (index < 0) {
            writing.store(false);
            return false;
        }
        fill(snapshots[index].state);
        current.store(index);
        publications.fetch_add(1);
        writing.store(false);
        return true;
    }

    // f(const PublishedControlState&) on the current snapshot, pinned for the call.
    template <typename F>
    decltype(auto) read(F&& f) const
    {
        const int index = pin();
        struct Unpin {
            const ControlSnapshotPool* pool;
            int index;
            ~Unpin() { pool->snapshots[index].readers.fetch_sub(1); }
        } unpin{this, index};
        return f(static_cast<const PublishedControlState&>(snapshots[index].state));
    }

    // The current snapshot, pinned until the last copy of the pointer goes.
    std::shared_ptr<const PublishedControlState> load() const;

    // How many snapshots were published (for tests and diagnostics).
    std::uint64_t publicationCount() const { return publications.load(); }

private:
    ControlSnapshotPool() = default;

    struct Snapshot {
        PublishedControlState state;
        mutable std::atomic<int> readers{0};
    };

    int pin() const;
    int findFreeSnapshot() const;

    Snapshot snapshots[kSnapshotCount];
    std::atomic<int> current{0};
    std::atomic<bool> writing{false};
    std::atomic<std::uint64_t> publications{0};
};

} // namespace yemt
