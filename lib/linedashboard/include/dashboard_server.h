#pragma once
// DashboardServer: DashboardApi over HTTP (cpp-httplib), read-only.
//
// A fixed pool of threads serves the connections. Each socket read and write has a time-out,
// each request a deadline for the whole of it, a connection serves a bounded number of requests
// and one address holds a bounded number of connections (a further one gets 503): a slow or
// idle client holds one thread for a bounded time, and no host holds the server. Only GET and HEAD
// are answered. With a token every request must carry it (AccessToken); without one the server only
// listens on a loopback address.

#include "access_token.h"
#include "dashboard_api.h"

#include <QString>

#include <memory>
#include <string>

struct ServerSettings {
    std::string host = "127.0.0.1";
    int port = 8080; // 0: any free port (see DashboardServer::port())
    AccessToken token;
    int threads = 48;
    int read_timeout_seconds = 5;
    int write_timeout_seconds = 5;
    int keep_alive_seconds = 1;
    int keep_alive_requests = 5;
    int request_deadline_seconds = 10;
    int connections_per_address = 16;
};

// Whether `host` is a loopback address (127.0.0.0/8, ::1 or "localhost").
bool is_loopback_host(const std::string& host);

class DashboardServer {
public:
    DashboardServer(const DashboardApi& api, const ServerSettings& settings);
    ~DashboardServer();
    DashboardServer(const DashboardServer&) = delete;
    DashboardServer& operator=(const DashboardServer&) = delete;

    // Binds the address. False with the cause: no token off loopback, address in use or
    // invalid.
    bool bind(QString* error);
    // The port bound (after bind()).
    int port() const;
    // Serves until stop(); false when the server could not run.
    bool serve();
    // Ends serve() from any thread; requests under way finish first.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
