#pragma once
// Polls a condition until it holds or the time runs out; the default deadline
// is generous, as it only turns a hang into a failure on a loaded machine.
#include <chrono>
#include <thread>

namespace gridtest {

template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(30000))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace gridtest
