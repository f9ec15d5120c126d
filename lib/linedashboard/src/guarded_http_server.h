#pragma once
// GuardedHttpServer: cpp-httplib's server with two bounds its own connection loop lacks. Each
// request must be read and answered within a deadline (DeadlineStream), and one address holds
// at most so many connections at once: a further one is answered 503 and closed at once. Slow
// clients, or many of one host, then cannot hold the threads that serve everybody else.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

struct ConnectionBounds {
    std::chrono::milliseconds request_deadline{10000};
    int per_address = 16;
    std::chrono::milliseconds read_timeout{5000};
    std::chrono::milliseconds write_timeout{5000};
    std::chrono::milliseconds keep_alive{1000};
    std::size_t keep_alive_requests = 5;
};

class GuardedHttpServer : public httplib::Server {
public:
    explicit GuardedHttpServer(ConnectionBounds bounds) : bounds_(bounds) {}

private:
    class AddressSlot;

    bool process_and_close_socket(socket_t sock) override;

    ConnectionBounds bounds_;
    std::mutex mutex_;
    std::map<std::string, int> open_; // connections being served, by peer address
};
