/*
 * Serves the read-only line dashboard over HTTP through a GuardedHttpServer set up from
 * ServerSettings. Every request first passes a pre-routing token check, then each GET path and its
 * query parameters go to DashboardApi::get, and every other routed method gets 405. Callers
 * construct the server, call bind, which refuses a non-loopback host without a token and records
 * the port in use, then call serve, which blocks until stop; the destructor also calls stop. Each
 * response carries a fixed set of safety headers.
 */
#include "dashboard_server.h"

#include <QDebug>

#include "guarded_http_server.h"

#include <httplib.h>

#include <atomic>

namespace {

// Sent in WWW-Authenticate with every 401, so a browser asks for Basic credentials and then
// resends them in the Authorization header that the token checks.
const char* const kRealm = "Basic realm=\"kvlmp line dashboard\", charset=\"UTF-8\"";

// The body goes in with its explicit size, so bytes after an embedded NUL are kept.
void set_response(httplib::Response& res, const ApiResponse& answer) {
    res.status = answer.status;
    res.set_content(answer.body.constData(), static_cast<std::size_t>(answer.body.size()),
                    answer.content_type.constData());
}

// No page of ours is framed, sniffed, cached or fed from elsewhere.
const httplib::Headers& safety_headers() {
    // A function-local static, built once on first use and shared by every response through
    // set_default_headers.
    static const httplib::Headers headers = {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; style-src 'self'; frame-ancestors 'none'"},
    };
    return headers;
}

// The message goes into the JSON string as is, so it must hold no quote or backslash; the callers
// here pass fixed literals.
ApiResponse plain_error(int status, const char* message) {
    return {status, "application/json; charset=utf-8",
            QByteArray("{\"error\":\"") + message + "\"}"};
}

} // namespace

bool is_loopback_host(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// The API is held by reference, so the DashboardApi must outlive the server; port stays -1 until
// bind succeeds.
struct DashboardServer::Impl {
    const DashboardApi& api;
    ServerSettings settings;
    GuardedHttpServer server;
    int port = -1;
};

namespace {

// Seconds become durations, and per_address and keep_alive_requests are raised to at least 1: with
// 0 every connection would be over its address's bound, and the keep-alive loop would serve no
// request.
ConnectionBounds bounds_of(const ServerSettings& set) {
    ConnectionBounds b;
    b.request_deadline = std::chrono::seconds(set.request_deadline_seconds);
    b.per_address = std::max(1, set.connections_per_address);
    b.read_timeout = std::chrono::seconds(set.read_timeout_seconds);
    b.write_timeout = std::chrono::seconds(set.write_timeout_seconds);
    b.keep_alive = std::chrono::seconds(set.keep_alive_seconds);
    b.keep_alive_requests = static_cast<std::size_t>(std::max(1, set.keep_alive_requests));
    return b;
}

} // namespace

DashboardServer::DashboardServer(const DashboardApi& api, const ServerSettings& settings)
    : impl_(new Impl{api, settings, GuardedHttpServer(bounds_of(settings)), -1}) {
    httplib::Server& s = impl_->server;
    const ServerSettings& set = impl_->settings;
    // A threads setting of 0 or less still gives a pool of one thread.
    const std::size_t threads = static_cast<std::size_t>(std::max(1, set.threads));
    s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    s.set_read_timeout(set.read_timeout_seconds, 0);
    s.set_write_timeout(set.write_timeout_seconds, 0);
    s.set_keep_alive_timeout(set.keep_alive_seconds);
    s.set_keep_alive_max_count(static_cast<std::size_t>(std::max(1, set.keep_alive_requests)));
    s.set_payload_max_length(0);
    s.set_default_headers(safety_headers());

    // The handlers capture a raw pointer: they live in the server that Impl owns, so they cannot
    // run after Impl is gone.
    Impl* impl = impl_.get();
    // Runs before any route, refused methods included. Unhandled lets routing go on; Handled ends
    // the request with the 401 built here.
    s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        if (!impl->settings.token.is_set())
            return httplib::Server::HandlerResponse::Unhandled;
        if (impl->settings.token.authorizes(req.get_header_value("Authorization")))
            return httplib::Server::HandlerResponse::Unhandled;
        set_response(res, plain_error(401, "a valid token is required"));
        res.set_header("WWW-Authenticate", kRealm);
        return httplib::Server::HandlerResponse::Handled;
    });
    s.Get(R"(/.*)", [impl](const httplib::Request& req, httplib::Response& res) {
        QueryParams params;
        // Repeated names stay separate entries, in the order httplib holds them.
        for (const auto& [name, value] : req.params)
            params.emplace_back(name, value);
        const ApiResponse answer = impl->api.get(req.path, params);
        // Only server-side failures are logged, with the path and the body the API gave.
        if (answer.status >= 500)
            qWarning().noquote() << QStringLiteral("kvlmp serve: %1 %2: %3")
                                        .arg(answer.status)
                                        .arg(QString::fromStdString(req.path),
                                             QString::fromUtf8(answer.body));
        set_response(res, answer);
    });
    const auto refuse = [](const httplib::Request&, httplib::Response& res) {
        set_response(res, plain_error(405, "the dashboard only reads: use GET"));
        res.set_header("Allow", "GET, HEAD");
    };
    s.Post(R"(/.*)", refuse);
    s.Put(R"(/.*)", refuse);
    s.Patch(R"(/.*)", refuse);
    s.Delete(R"(/.*)", refuse);
    s.Options(R"(/.*)", refuse);
    // Any exception escaping a handler becomes a generic 500; its text is not sent to the client.
    s.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
            set_response(res, plain_error(500, "internal error"));
        });
}

DashboardServer::~DashboardServer() {
    stop();
}

// The token rule is checked before any socket is bound, so a refused setup never listens. The
// error pointer must not be null.
bool DashboardServer::bind(QString* error) {
    const ServerSettings& set = impl_->settings;
    if (!set.token.is_set() && !is_loopback_host(set.host)) {
        *error = QStringLiteral("listening on %1 needs --token-file: off this machine every "
                                "request must carry a token")
                     .arg(QString::fromStdString(set.host));
        return false;
    }
    // Port 0 asks the system for a free port, and the port returned is the one recorded; a failed
    // bind leaves port at -1, which the check below turns into an error.
    if (set.port == 0) {
        impl_->port = impl_->server.bind_to_any_port(set.host);
    } else if (impl_->server.bind_to_port(set.host, set.port)) {
        impl_->port = set.port;
    }
    if (impl_->port <= 0) {
        *error = QStringLiteral("cannot listen on %1:%2 (address in use or not of this machine)")
                     .arg(QString::fromStdString(set.host))
                     .arg(set.port);
        return false;
    }
    return true;
}

int DashboardServer::port() const {
    return impl_->port;
}

// Blocks serving connections until stop is called; needs a successful bind first.
bool DashboardServer::serve() {
    return impl_->server.listen_after_bind();
}

void DashboardServer::stop() {
    impl_->server.stop();
}
