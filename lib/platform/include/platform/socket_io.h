#pragma once
// The few socket calls a server needs beyond its HTTP library, on both systems: waiting with a
// bound, one receive or send, the addresses of a connection, and closing it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

#ifdef _WIN32
using socket_handle = std::uintptr_t; // SOCKET
#else
using socket_handle = int;
#endif

enum class SocketWait { Ready, TimedOut, Failed };

// Waits at most `timeout_ms` until the socket can be read (or written when `for_write`); a
// closed or reset connection counts as readable (the receive then says so).
SocketWait wait_socket(socket_handle socket, bool for_write, int timeout_ms);

// One receive or send: the bytes moved, 0 when the peer closed (receive), -1 on an error.
// Sending never raises SIGPIPE.
std::ptrdiff_t receive_some(socket_handle socket, char* buffer, std::size_t size);
std::ptrdiff_t send_some(socket_handle socket, const char* buffer, std::size_t size);

// The connection's peer or local address as text ("127.0.0.1", "::1") and its port; false when
// the system cannot tell.
bool socket_peer(socket_handle socket, std::string* address, int* port);
bool socket_local(socket_handle socket, std::string* address, int* port);

// Ends both directions of the connection and closes the socket.
void shutdown_and_close(socket_handle socket);

} // namespace platform
