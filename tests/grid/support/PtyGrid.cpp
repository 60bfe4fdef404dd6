/*
 * Simulates a grid on the master end of a pseudo-terminal while the code under test uses the slave
 * end. A background thread reads the incoming bytes, cuts them into messages by their first byte,
 * records them and answers the identification requests of the mext kind. Tests wait on the
 * recorded messages, which the mutex guards, and write key events from their own thread.
 */
#include "tests/grid/support/PtyGrid.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace gridtest {

PtyGrid::PtyGrid(PtyGridKind kind, int cols, int rows, std::string id)
    : kind_(kind), cols_(cols), rows_(rows), id_(std::move(id))
{
    // Raw mode keeps the terminal layer from echoing or translating bytes, so binary messages pass
    // unchanged.
    termios raw{};
    ::cfmakeraw(&raw);
    char name[256] = {};
    if (::openpty(&masterFd_, &slaveFd_, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path_ = name;
    // The slave end stays open here so that this side does not read a
    // hang-up before the code under test opens it.
    thread_ = std::thread([this] { serve(); });
}

PtyGrid::~PtyGrid()
{
    hangUp();
    if (slaveFd_ >= 0)
        ::close(slaveFd_);
}

void PtyGrid::hangUp()
{
    stopping_ = true;
    // The thread is joined before the descriptor closes, since serve polls and reads it. Setting
    // it to -1 afterwards makes a second call, such as the destructor's, harmless and turns later
    // writes into no-ops.
    if (thread_.joinable())
        thread_.join();
    if (masterFd_ >= 0) {
        ::close(masterFd_);
        masterFd_ = -1;
    }
}

void PtyGrid::writeBytes(const std::vector<uint8_t>& bytes)
{
    if (masterFd_ >= 0 && !bytes.empty())
        (void)!::write(masterFd_, bytes.data(), bytes.size());
}

void PtyGrid::sendKey(unsigned x, unsigned y, bool down)
{
    switch (kind_) {
    case PtyGridKind::mext:
        writeBytes({static_cast<uint8_t>(down ? 0x21 : 0x20), static_cast<uint8_t>(x), static_cast<uint8_t>(y)});
        break;
    case PtyGridKind::series:
        // Both coordinates share one byte, so each has to fit in 0 to 15: x = 3, y = 5 gives 0x35,
        // after 0x00 for down or 0x10 for up.
        writeBytes({static_cast<uint8_t>(down ? 0x00 : 0x10), static_cast<uint8_t>((x << 4) | (y & 0x0f))});
        break;
    case PtyGridKind::silent: break;
    }
}

// The length includes the first byte and is at least 1, so the loop in serve makes progress even
// on an unknown byte.
size_t PtyGrid::messageLength(uint8_t first) const
{
    if (kind_ == PtyGridKind::series) {
        // Only the high four bits select the message here, so 0x80 to 0x8f all have length 9.
        switch (first & 0xf0) {
        case 0x80: return 9; // quadrant frame
        case 0x90:
        case 0xa0:
        case 0xb0: return 1; // clear, intensity, mode
        default: return 2;
        }
    }
    switch (first) {
    case 0x10:
    case 0x11: return 3;
    case 0x14: return 11;
    case 0x15:
    case 0x16: return 4;
    case 0x17: return 2;
    case 0x18: return 4;
    case 0x19: return 2;
    case 0x1a: return 35;
    case 0x1b:
    case 0x1c: return 7;
    default: return 1;
    }
}

void PtyGrid::answer(const std::vector<uint8_t>& message)
{
    if (kind_ != PtyGridKind::mext || message.size() != 1)
        return;
    if (message[0] == 0x00) {
        writeBytes({0x00, 0x01, 0x01});
        writeBytes({0x00, 0x02, 0x01});
    } else if (message[0] == 0x01) {
        // The reply has a fixed size of 1 + 32 bytes. A shorter id is padded with zeros and a
        // longer one is cut: "m1000123" fills bytes 1 to 8 and leaves 9 to 32 zero.
        std::vector<uint8_t> reply(33, 0);
        reply[0] = 0x01;
        for (size_t i = 0; i < id_.size() && i < 32; ++i)
            reply[1 + i] = static_cast<uint8_t>(id_[i]);
        writeBytes(reply);
    } else if (message[0] == 0x05) {
        writeBytes({0x03, static_cast<uint8_t>(cols_), static_cast<uint8_t>(rows_)});
    }
}

void PtyGrid::serve()
{
    uint8_t buffer[512];
    while (!stopping_) {
        pollfd request{masterFd_, POLLIN, 0};
        if (::poll(&request, 1, 10) <= 0 || (request.revents & POLLIN) == 0)
            continue;
        const ssize_t count = ::read(masterFd_, buffer, sizeof buffer);
        if (count <= 0)
            continue;
        std::vector<std::vector<uint8_t>> complete;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.insert(pending_.end(), buffer, buffer + count);
            // A read can end inside a message or hold several. For the mext kind, 0x11 and two
            // more bytes followed by 0x18 yields one 3-byte message, and the 0x18 stays pending
            // until its other three bytes arrive.
            while (!pending_.empty()) {
                const size_t length = messageLength(pending_[0]);
                if (pending_.size() < length)
                    break;
                complete.emplace_back(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
            }
            messages_.insert(messages_.end(), complete.begin(), complete.end());
        }
        arrived_.notify_all();
        // Answers go out after recording and without the lock, so a client that has its answer
        // finds its request in messages().
        for (const auto& message : complete)
            answer(message);
    }
}

std::vector<std::vector<uint8_t>> PtyGrid::messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void PtyGrid::clearMessages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves pending_ alone, so a message that is half received is still completed and recorded
    // whole.
    messages_.clear();
}

// The condition runs with the mutex held, so it should use only the list passed to it; calling
// messages() from it would lock the mutex twice.
bool PtyGrid::waitFor(const std::function<bool(const std::vector<std::vector<uint8_t>>&)>& condition,
                      int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(messages_); });
}

bool PtyGrid::waitUntilUnread(int bytes, int timeoutMs) const
{
    // The slave end opened here and the one the code under test opened read
    // the same input queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int unread = 0;
        // FIONREAD counts bytes without consuming them. The count drops as the code under test
        // reads, so this works only while it is not reading.
        if (::ioctl(slaveFd_, FIONREAD, &unread) == 0 && unread >= bytes)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace gridtest
