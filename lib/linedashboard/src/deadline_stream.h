#pragma once
// DeadlineStream: one HTTP request's connection with a deadline for the whole request. A
// time-out per read alone lets a client that sends one byte now and then hold a thread for as
// long as it likes; past the deadline every read and write fails and the request ends.

#include "platform/socket_io.h"

#include <httplib.h>

#include <chrono>

class DeadlineStream : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    DeadlineStream(platform::socket_handle socket, Clock::time_point deadline,
                   std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout);

    // The next request's deadline.
    void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
    // Whether bytes read ahead are waiting to be taken.
    bool has_buffered() const { return taken_ < buffered_; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return static_cast<socket_t>(socket_); }

private:
    // Milliseconds to wait: the time-out, or what is left before the deadline when less.
    int wait_ms(std::chrono::milliseconds timeout) const;

    platform::socket_handle socket_;
    Clock::time_point deadline_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
    // The request line and headers are read a byte at a time: one receive fills this.
    char buffer_[4096];
    size_t buffered_ = 0;
    size_t taken_ = 0;
};
