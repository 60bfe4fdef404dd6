#pragma once
// How long a test waits for something before it calls the wait a hang. Every
// wait ends as soon as what it waits for happens, so only a failing test pays
// this: it turns a hang into a failure with a message. It lies far beyond
// what a two-core machine running other work takes under ThreadSanitizer,
// and inside every test's CTest limit (tests/CMakeLists.txt).
#include <chrono>

namespace yemt::test {

constexpr std::chrono::seconds kHangLimit{120};
constexpr int kHangLimitMs = static_cast<int>(std::chrono::milliseconds(kHangLimit).count());

} // namespace yemt::test
