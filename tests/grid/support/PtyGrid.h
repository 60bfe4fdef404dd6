#pragma once
// A grid played by the test behind a pseudo-terminal: the code under test
// opens path() as its serial port; this side answers the identification
// requests of the extended protocol (or stays silent, as the older grids
// do), records every message written to it and sends key events.

#include "tests/support/HangLimit.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gridtest {

enum class PtyGridKind { mext, series, silent };

class PtyGrid {
public:
    PtyGrid(PtyGridKind kind, int cols, int rows, std::string id = "m1000123");
    ~PtyGrid();

    const std::string& path() const { return path_; }

    void writeBytes(const std::vector<uint8_t>& bytes);
    void sendKey(unsigned x, unsigned y, bool down);
    // Closes this end: the code under test sees the line hang up.
    void hangUp();

    // Messages written by the code under test, split by the protocol's
    // message lengths.
    std::vector<std::vector<uint8_t>> messages() const;
    void clearMessages();
    bool waitFor(const std::function<bool(const std::vector<std::vector<uint8_t>>&)>& condition,
                 int timeoutMs = yemt::test::kHangLimitMs) const;
    // Waits until the code under test's end holds at least `bytes` unread:
    // what this side writes reaches it through the terminal layer a moment
    // later, however long a loaded machine makes that moment.
    bool waitUntilUnread(int bytes, int timeoutMs = yemt::test::kHangLimitMs) const;

private:
    void serve();
    size_t messageLength(uint8_t first) const;
    void answer(const std::vector<uint8_t>& message);

    PtyGridKind kind_;
    int cols_;
    int rows_;
    std::string id_;
    int masterFd_ = -1;
    int slaveFd_ = -1;
    std::string path_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<uint8_t> pending_;
    std::vector<std::vector<uint8_t>> messages_;
};

} // namespace gridtest
