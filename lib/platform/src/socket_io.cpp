/*
 * Thin socket helpers over poll, recv, send and the address calls that keep the Windows and POSIX
 * differences inside. wait_socket waits for one socket to become readable or writable.
 * receive_some and send_some each move one chunk and return -1 on error. socket_peer and
 * socket_local turn the remote or local address into text and a port.
 */
#include "platform/socket_io.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
int poll_one(PollEntry* entry, int timeout_ms) {
    return WSAPoll(entry, 1, timeout_ms);
}
constexpr int kSendFlags = 0;
#else
using PollEntry = pollfd;
int poll_one(PollEntry* entry, int timeout_ms) {
    // If a signal interrupts poll, the call restarts with the full timeout.
    int rc = 0;
    do {
        rc = ::poll(entry, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    return rc;
}
// With MSG_NOSIGNAL, a send to a closed peer fails with an error instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// Only IPv4 and IPv6 addresses are turned into text, and any other family gives false. The port is
// converted from network byte order.
bool address_text(const sockaddr_storage& storage, std::string* address, int* port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        if (!inet_ntop(AF_INET, &in.sin_addr, text, sizeof text))
            return false;
        *port = ntohs(in.sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        if (!inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text))
            return false;
        *port = ntohs(in6.sin6_port);
    } else {
        return false;
    }
    *address = text;
    return true;
}

} // namespace

SocketWait wait_socket(socket_handle socket, bool for_write, int timeout_ms) {
    PollEntry entry{};
    entry.fd = socket;
    entry.events = for_write ? POLLOUT : POLLIN;
    // A negative timeout becomes zero, so the socket is checked once without waiting and is never
    // waited on forever.
    const int rc = poll_one(&entry, timeout_ms < 0 ? 0 : timeout_ms);
    if (rc < 0)
        return SocketWait::Failed;
    if (rc == 0)
        return SocketWait::TimedOut;
    // A hung-up peer is readable: the receive reports the end.
    if ((entry.revents & (POLLERR | POLLNVAL)) != 0 ||
        (for_write && (entry.revents & POLLHUP) != 0))
        return SocketWait::Failed;
    return SocketWait::Ready;
}

std::ptrdiff_t receive_some(socket_handle socket, char* buffer, std::size_t size) {
#ifdef _WIN32
    const int n = ::recv(socket, buffer, static_cast<int>(size), 0);
    // SOCKET_ERROR maps to -1 so both platforms report failure the same way, and 0 still means the
    // peer closed.
    return n == SOCKET_ERROR ? -1 : n;
#else
    ssize_t n = 0;
    do {
        n = ::recv(socket, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
#endif
}

std::ptrdiff_t send_some(socket_handle socket, const char* buffer, std::size_t size) {
#ifdef _WIN32
    const int n = ::send(socket, buffer, static_cast<int>(size), kSendFlags);
    return n == SOCKET_ERROR ? -1 : n;
#else
    ssize_t n = 0;
    do {
        n = ::send(socket, buffer, size, kSendFlags);
    } while (n < 0 && errno == EINTR);
    return n;
#endif
}

bool socket_peer(socket_handle socket, std::string* address, int* port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return false;
    return address_text(storage, address, port);
}

bool socket_local(socket_handle socket, std::string* address, int* port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return false;
    return address_text(storage, address, port);
}

void shutdown_and_close(socket_handle socket) {
#ifdef _WIN32
    ::shutdown(socket, SD_BOTH);
    ::closesocket(socket);
#else
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
#endif
}

} // namespace platform
