/*
 * Implements DeadlineStream, the httplib stream that GuardedHttpServer uses for one connection.
 * Every wait on the socket is cut to the shorter of the read or write time-out and the time left
 * before the current request's deadline. Reads come from a 4096-byte buffer that one receive
 * fills, and the buffer lasts across requests, so bytes read ahead are kept for the next one.
 */
#include "deadline_stream.h"

#include <algorithm>
#include <cstring>

DeadlineStream::DeadlineStream(platform::socket_handle socket, Clock::time_point deadline,
                               std::chrono::milliseconds read_timeout,
                               std::chrono::milliseconds write_timeout)
    : socket_(socket), deadline_(deadline), read_timeout_(read_timeout),
      write_timeout_(write_timeout) {}

// Example: with the deadline 300 ms away and a 5000 ms read time-out, it waits 300 ms; past the
// deadline the remainder is negative and clamps to 0, which the callers take as failure.
int DeadlineStream::wait_ms(std::chrono::milliseconds timeout) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    return static_cast<int>(
        std::max<std::chrono::milliseconds::rep>(0, std::min(left, timeout).count()));
}

bool DeadlineStream::is_readable() const {
    // Bytes already buffered need no wait on the socket.
    if (taken_ < buffered_)
        return true;
    const int ms = wait_ms(read_timeout_);
    return ms > 0 && platform::wait_socket(socket_, false, ms) == platform::SocketWait::Ready;
}

bool DeadlineStream::is_writable() const {
    const int ms = wait_ms(write_timeout_);
    return ms > 0 && platform::wait_socket(socket_, true, ms) == platform::SocketWait::Ready;
}

// Returns -1 when nothing arrives in time and passes receive's 0 or negative result through with
// the buffer still empty; otherwise it copies at most size bytes, so many one-byte reads cost one
// receive per buffer.
ssize_t DeadlineStream::read(char* ptr, size_t size) {
    if (taken_ == buffered_) {
        if (!is_readable())
            return -1;
        const std::ptrdiff_t n = platform::receive_some(socket_, buffer_, sizeof buffer_);
        if (n <= 0)
            return n;
        buffered_ = static_cast<size_t>(n);
        taken_ = 0;
    }
    const size_t n = std::min(size, buffered_ - taken_);
    std::memcpy(ptr, buffer_ + taken_, n);
    taken_ += n;
    return static_cast<ssize_t>(n);
}

// Writes are not buffered: each call waits once, then sends what the socket takes.
ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    if (!is_writable())
        return -1;
    return platform::send_some(socket_, ptr, size);
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    // On failure the caller gets an empty address and port 0 rather than stale values.
    if (!platform::socket_peer(socket_, &ip, &port)) {
        ip.clear();
        port = 0;
    }
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
    if (!platform::socket_local(socket_, &ip, &port)) {
        ip.clear();
        port = 0;
    }
}
