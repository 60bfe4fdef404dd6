#include "processor/bridges/RuntimeCallCarrier.h"

#include <juce_events/juce_events.h>

// What a caller and its posted message share. The message may outlive the
// caller (it runs after a cancel, or never), so the body is reached only
// through the parcel, and only while the caller still waits for it.
struct RuntimeCallCarrier::Parcel {
    enum class State { posted, running, finished, cancelled };
    State state = State::posted;                 // under the shared mutex
    const std::function<void()>* body = nullptr; // the caller's; valid while it waits
};

RuntimeCallCarrier::Outcome RuntimeCallCarrier::call(const std::function<void()>& body)
{
    if (cancelled_.load())
        return Outcome::refused;
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread()) {
        body();
        return Outcome::ran;
    }
    // Once the loop is quitting, a posted message may never be delivered.
    if (messageManager->hasStopMessageBeenSent())
        return Outcome::refused;

    auto parcel = std::make_shared<Parcel>();
    parcel->body = &body;
    std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->cancelled)
            return Outcome::refused;
        ++shared->waiting;
    }
    const bool posted = juce::MessageManager::callAsync([shared, parcel] {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (parcel->state != Parcel::State::posted)
                return; // the caller gave up: its body is gone
            parcel->state = Parcel::State::running;
        }
        (*parcel->body)();
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            parcel->state = Parcel::State::finished;
        }
        shared->released.notify_all();
    });

    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!posted)
        parcel->state = Parcel::State::cancelled;
    // A body that has started always finishes first: a cancel releases only
    // calls whose body has not started, so no body outlives its caller.
    shared->released.wait(lock, [&] {
        if (parcel->state == Parcel::State::posted && shared->cancelled)
            parcel->state = Parcel::State::cancelled;
        return parcel->state == Parcel::State::finished || parcel->state == Parcel::State::cancelled;
    });
    --shared->waiting;
    return parcel->state == Parcel::State::finished ? Outcome::ran : Outcome::refused;
}

void RuntimeCallCarrier::cancelAll()
{
    cancelled_.store(true);
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->cancelled = true;
    }
    shared_->released.notify_all();
}

std::size_t RuntimeCallCarrier::waitingCalls() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->waiting;
}
