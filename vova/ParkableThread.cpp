#include "vova/ParkableThread.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

namespace vova {
namespace {

using Clock = std::chrono::steady_clock;

// One thread for the whole process asks every thread given up on to park,
// again and again (more and more rarely) until it has parked or ended: each
// ask lands wherever the thread happens to be, and only one that lands in the
// interpreter parks it. It lives as long as the process, so a thread given up
// on by a server that is gone is still stopped.
class Parker {
public:
    static Parker& instance()
    {
        static Parker* parker = new Parker; // never destroyed: its thread may outlive static destruction
        return *parker;
    }

    void add(std::shared_ptr<ParkableThread> thread, std::chrono::milliseconds parkAfter)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(Entry{std::move(thread), Clock::now() + parkAfter, kFirstInterval});
            if (!started_) {
                std::thread([this] { run(); }).detach();
                started_ = true;
            }
        }
        wake_.notify_one();
    }

private:
    static constexpr std::chrono::milliseconds kFirstInterval{10};
    static constexpr std::chrono::milliseconds kLongestInterval{100};

    struct Entry {
        std::shared_ptr<ParkableThread> thread;
        Clock::time_point due;
        std::chrono::milliseconds interval;
    };

    void run()
    {
        platform::enrolThisThread("vova-parker", nullptr);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !entries_.empty(); });
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto it = entries_.begin(); it != entries_.end();) {
                Entry& entry = *it;
                if (entry.thread->hasStopped()) {
                    it = entries_.erase(it);
                    continue;
                }
                if (now >= entry.due) {
                    entry.thread->nudge();
                    entry.due = now + entry.interval;
                    entry.interval = std::min(entry.interval * 2, kLongestInterval);
                }
                next = std::min(next, entry.due);
                ++it;
            }
            if (!entries_.empty())
                wake_.wait_until(lock, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry> entries_;
    bool started_ = false;
};

} // namespace

void ParkableThread::enter(const char* name)
{
    platform::enrolThisThread(name, &flags_);
}

void ParkableThread::leave()
{
    platform::enrolThisThread(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
}

void ParkableThread::setHandle(std::thread::native_handle_type handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = handle;
    hasHandle_ = true;
}

void ParkableThread::giveUp(std::chrono::milliseconds parkAfter)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_ || !hasHandle_)
            return;
        flags_.requested.store(true, std::memory_order_release);
        platform::lowerToIdlePriority(handle_);
    }
    if (platform::canPark())
        Parker::instance().add(shared_from_this(), parkAfter);
}

bool ParkableThread::hasStopped() const
{
    if (flags_.parked.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

void ParkableThread::nudge()
{
    // Under the mutex, so the thread cannot end (and its handle go stale)
    // while it is being asked.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_ && hasHandle_)
        platform::nudgeToPark(handle_);
}

} // namespace vova
