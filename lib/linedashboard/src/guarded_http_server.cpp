#include "guarded_http_server.h"

#include "deadline_stream.h"

#include "platform/socket_io.h"

#include <string>

namespace {

// The answer to a connection over its address's bound, in a bounded time.
void send_busy(platform::socket_handle socket) {
    static const std::string kBody = "{\"error\":\"too many connections from this address\"}\n";
    static const std::string kBusy = "HTTP/1.1 503 Service Unavailable\r\n"
                                     "Content-Type: application/json; charset=utf-8\r\n"
                                     "Content-Length: " +
                                     std::to_string(kBody.size()) +
                                     "\r\n"
                                     "Retry-After: 1\r\n"
                                     "Connection: close\r\n\r\n" +
                                     kBody;
    // The request is read first, for a while at most: closing with it unread would reset the
    // connection, and the client would see no answer at all.
    char request[4096];
    if (platform::wait_socket(socket, false, 1000) == platform::SocketWait::Ready)
        platform::receive_some(socket, request, sizeof request);
    if (platform::wait_socket(socket, true, 1000) == platform::SocketWait::Ready)
        platform::send_some(socket, kBusy.data(), kBusy.size());
}

} // namespace

// Counts a connection of its address for as long as it is served.
class GuardedHttpServer::AddressSlot {
public:
    AddressSlot(GuardedHttpServer& server, std::string address)
        : server_(server), address_(std::move(address)) {
        const std::lock_guard<std::mutex> lock(server_.mutex_);
        int& open = server_.open_[address_];
        admitted_ = open < server_.bounds_.per_address;
        if (admitted_)
            ++open;
        else if (open == 0)
            server_.open_.erase(address_);
    }
    ~AddressSlot() {
        if (!admitted_)
            return;
        const std::lock_guard<std::mutex> lock(server_.mutex_);
        const auto it = server_.open_.find(address_);
        if (it != server_.open_.end() && --it->second == 0)
            server_.open_.erase(it);
    }
    AddressSlot(const AddressSlot&) = delete;
    AddressSlot& operator=(const AddressSlot&) = delete;

    bool admitted() const { return admitted_; }

private:
    GuardedHttpServer& server_;
    std::string address_;
    bool admitted_ = false;
};

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
    const auto socket = static_cast<platform::socket_handle>(sock);
    std::string address;
    int port = 0;
    platform::socket_peer(socket, &address, &port);
    bool served = false;
    {
        const AddressSlot slot(*this, address);
        if (!slot.admitted()) {
            send_busy(socket);
        } else {
            const auto keepAliveMs = static_cast<int>(bounds_.keep_alive.count());
            // One stream for the connection: what it read ahead belongs to the next request.
            DeadlineStream stream(socket, DeadlineStream::Clock::now(), bounds_.read_timeout,
                                  bounds_.write_timeout);
            for (std::size_t left = bounds_.keep_alive_requests;
                 left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
                if (!stream.has_buffered() && platform::wait_socket(socket, false, keepAliveMs) !=
                                                  platform::SocketWait::Ready)
                    break;
                const auto deadline = DeadlineStream::Clock::now() + bounds_.request_deadline;
                stream.set_deadline(deadline);
                bool closed = false;
                served = process_request(stream, left == 1, closed, nullptr);
                // A request cut off by its deadline may still count as answered (a 400 that
                // could not be sent): what follows on the connection is no request of its own.
                if (!served || closed || DeadlineStream::Clock::now() >= deadline)
                    break;
            }
        }
    }
    platform::shutdown_and_close(socket);
    return served;
}
