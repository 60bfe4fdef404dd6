#pragma once

// An atomic setting that can still be copied with the object that holds it.
// Voices live by value in a vector that may relocate them while nothing
// renders; their stages keep cross-thread settings in these. A copy is a
// plain load and store, so copying is only safe while no other thread writes.

#include <atomic>

namespace yemt {

template <class T>
class CopyableAtomic {
public:
    constexpr CopyableAtomic(T value = T{}) noexcept : value_(value) {}
    CopyableAtomic(const CopyableAtomic& other) noexcept : value_(other.load()) {}
    CopyableAtomic& operator=(const CopyableAtomic& other) noexcept
    {
        store(other.load());
        return *this;
    }

    T load(std::memory_order order = std::memory_order_relaxed) const noexcept { return value_.load(order); }
    void store(T value, std::memory_order order = std::memory_order_relaxed) noexcept { value_.store(value, order); }
    T exchange(T value, std::memory_order order = std::memory_order_acq_rel) noexcept
    {
        return value_.exchange(value, order);
    }
    T fetchAdd(T delta, std::memory_order order = std::memory_order_acq_rel) noexcept
    {
        return value_.fetch_add(delta, order);
    }

private:
    std::atomic<T> value_;
};

} // namespace yemt
