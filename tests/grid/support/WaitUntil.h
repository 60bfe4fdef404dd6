#pragma once
// Polls a condition until it holds or the hang limit passes.
#include "tests/support/HangLimit.h"

#include <chrono>
#include <thread>

namespace gridtest {

template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds timeout = yemt::test::kHangLimit)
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
