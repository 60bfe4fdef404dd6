/*
 * Opens a terminal device raw and non-blocking, and leaves all waiting to poll, so each wait has a
 * limit. fd_ is the only state: it is set once every setting has been applied and is -1 otherwise,
 * which makes read and write fail.
 */
#include "grid/platform/SerialPort.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Limits each wait for room, not the whole write: a port that keeps accepting a few bytes can take
// longer in total.
constexpr int writeWaitMs = 200;

speed_t speedFor(int baudRate)
{
    switch (baudRate) {
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    // Any rate not listed here is opened at 115200 rather than refused.
    default: return B115200;
    }
}

} // namespace

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(const std::string& path, int baudRate)
{
    close();
    // O_NOCTTY keeps the port from becoming the controlling terminal, O_NONBLOCK keeps open from
    // waiting for a carrier, and O_CLOEXEC keeps child programs from inheriting the port.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&settings);
    // CSIZE is a mask over the data-size bits and must be cleared before CS8 is set. CLOCAL then
    // ignores the modem control lines, and CREAD enables receiving.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, speedFor(baudRate));
    ::cfsetospeed(&settings, speedFor(baudRate));
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void SerialPort::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int SerialPort::read(uint8_t* buffer, size_t capacity, int timeoutMs)
{
    if (fd_ < 0)
        return -1;
    pollfd request{fd_, POLLIN, 0};
    int ready = 0;
    do {
        // poll would wait forever on a negative timeout, so it is treated as no wait. A signal
        // restarts the wait with the full timeout.
        ready = ::poll(&request, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    // A hang-up can be reported together with unread bytes; those are read first, and only a
    // hang-up without data fails here.
    if ((request.revents & POLLIN) == 0 && (request.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return -1;
    for (;;) {
        const ssize_t count = ::read(fd_, buffer, capacity);
        if (count > 0)
            return static_cast<int>(count);
        if (count == 0)
            return -1; // end of file: the line hung up
        if (errno == EINTR)
            continue;
        // Readiness without a byte to take is reported as nothing received, not as an error.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

// Continues after partial writes: if 4 of 10 bytes are accepted, the next call sends 6 from offset
// 4. On false, some bytes may already have gone out.
bool SerialPort::write(const uint8_t* data, size_t size)
{
    if (fd_ < 0)
        return false;
    size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd_, data + written, size - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd request{fd_, POLLOUT, 0};
            if (::poll(&request, 1, writeWaitMs) <= 0 || (request.revents & POLLOUT) == 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

void SerialPort::discardInput()
{
    // TCIFLUSH drops received bytes only; output still waiting to be sent is kept.
    if (fd_ >= 0)
        ::tcflush(fd_, TCIFLUSH);
}
