#include "processor/loops/LoopBufferReaper.h"

#include <system_error>
#include <utility>

namespace yemt {

LoopBufferReaper::LoopBufferReaper(std::mutex& lockOfCopies) : copyLock(lockOfCopies) {}

LoopBufferReaper::~LoopBufferReaper()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    changed.notify_all();
    // The thread frees whatever still waits before it ends.
    if (worker.joinable())
        worker.join();
}

void LoopBufferReaper::discard(LoopSamples& left, LoopSamples& right)
{
    if (left.empty() && right.empty())
        return;
    std::unique_lock<std::mutex> hold(lock);
    if (!worker.joinable() && !stopping) {
        try {
            worker = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            hold.unlock();
            std::vector<LoopSamples> here;
            here.push_back(std::move(left));
            here.push_back(std::move(right));
            freeAll(here);
            return;
        }
    }
    waiting.emplace_back().swap(left);
    waiting.emplace_back().swap(right);
    discarded += 2;
    hold.unlock();
    changed.notify_all();
}

void LoopBufferReaper::waitUntilFreed()
{
    std::unique_lock<std::mutex> hold(lock);
    const auto target = discarded;
    changed.wait(hold, [&] { return freed >= target; });
}

void LoopBufferReaper::run()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        changed.wait(hold, [this] { return stopping || !waiting.empty(); });
        if (waiting.empty())
            return; // stopping, nothing left
        std::vector<LoopSamples> batch;
        batch.swap(waiting);
        hold.unlock();
        freeAll(batch);
        hold.lock();
        freed += batch.size();
        changed.notify_all();
    }
}

void LoopBufferReaper::freeAll(std::vector<LoopSamples>& channels)
{
    // A copy on another thread may still be reading one of them; once it is
    // done, any copy that starts finds the loop released.
    const std::lock_guard<std::mutex> copies(copyLock);
    for (auto& channel : channels)
        LoopSamples().swap(channel);
}

} // namespace yemt
