#pragma once
// A serial port opened raw, 8 data bits, no parity, 1 stop bit, at a given
// baud rate. A hang-up (the cable pulled, the far end of a pseudo-terminal
// closed) shows as a read error.
//
// Threads: one thread at a time (the grid thread while it runs).

#include <cstddef>
#include <cstdint>
#include <string>

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool open(const std::string& path, int baudRate);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Reads what is there, waiting up to timeoutMs (0: no wait) for the first
    // byte. Returns the number of bytes read, 0 when none came, -1 on a
    // hang-up or an error.
    int read(uint8_t* buffer, size_t capacity, int timeoutMs);

    // Writes every byte, waiting a bounded time for room; false on failure.
    bool write(const uint8_t* data, size_t size);

    // Discards what was received but not read yet.
    void discardInput();

private:
    int fd_ = -1;
};
