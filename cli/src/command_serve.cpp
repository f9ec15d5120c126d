// kvlmp serve URL [--listen ADDR:PORT] [--token-file F]: the line dashboard, a read-only web
// page and JSON API over a line's database, until SIGINT or SIGTERM.

#include "commands.h"
#include "exit_codes.h"
#include "serve_options.h"

#include "dashboard_api.h"
#include "dashboard_server.h"
#include "line_connections.h"
#include "line_queries.h"

#include <QDebug>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ostream>
#include <thread>

namespace {

std::atomic<bool> g_stop_requested{false};

// Declared extern "C" with an int parameter to match the handler type std::signal takes. It only
// sets the flag, and the watcher thread makes the call to server.stop().
extern "C" void request_stop(int) {
    g_stop_requested = true;
}

// Stops the server when SIGINT or SIGTERM arrives; the handlers only set a flag.
class StopServerOnSignals {
public:
    // The flag is cleared first so that a stop left over from an earlier use cannot stop this
    // server at once. The previous handlers are kept so the destructor can put them back.
    explicit StopServerOnSignals(DashboardServer& server) : server_(server) {
        g_stop_requested = false;
        previous_int_ = std::signal(SIGINT, request_stop);
        previous_term_ = std::signal(SIGTERM, request_stop);
        watcher_ = std::thread([this] {
            while (!done_) {
                // Asked again until serve() returns: a stop before it listens is not lost.
                if (g_stop_requested)
                    server_.stop();
                // The 100 ms poll bounds how long after a signal stop() is called, and how long
                // the destructor's join waits.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    // The steps run in order: done_ is set, the watcher is joined, then the previous handlers are
    // restored. A signal after the join still sets g_stop_requested, which run_serve reads
    // afterwards, but nothing calls stop() any more.
    ~StopServerOnSignals() {
        done_ = true;
        watcher_.join();
        std::signal(SIGINT, previous_int_);
        std::signal(SIGTERM, previous_term_);
    }
    StopServerOnSignals(const StopServerOnSignals&) = delete;
    StopServerOnSignals& operator=(const StopServerOnSignals&) = delete;

private:
    // The server must outlive the stopper; run_serve scopes the stopper inside the server's
    // lifetime.
    DashboardServer& server_;
    std::atomic<bool> done_{false};
    std::thread watcher_;
    void (*previous_int_)(int) = SIG_DFL;
    void (*previous_term_)(int) = SIG_DFL;
};

// The database must exist, follow a schema this tool reads, and (PostgreSQL) be read through a
// role that cannot change it.
bool check_database(const LineConnections& connections, QString* error) {
    // Gathers the reason the callback gives. It is copied to *error only on failure, so *error is
    // left alone when the check passes.
    QString cause;
    // Both a failed role_can_write query and a role that can write end the callback with false and
    // a reason. Any outcome other than Done counts as failure.
    const LineConnections::Outcome outcome = connections.run(
        [](PoolDatabase& db, QString* why) {
            bool writable = false;
            if (!LineQueries(db).role_can_write(&writable, why))
                return false;
            if (writable) {
                *why = QStringLiteral("the database role can change the line's tables; serve "
                                      "connects with a role that can only read (see \"kvlmp "
                                      "serve --help\")");
                return false;
            }
            return true;
        },
        &cause);
    if (outcome == LineConnections::Outcome::Done)
        return true;
    *error = cause;
    return false;
}

} // namespace

// Each failure before serving reports one line and returns kExitUsage. The checks run in order:
// options, URL, token file, loopback rule, database check, bind. Nothing listens until the
// database has passed.
int run_serve(CommandContext& context) {
    ServeOptions options;
    std::string usage;
    if (!read_serve_options(context.options.command_options, context.options.args, &options,
                            &usage)) {
        context.report(usage);
        return kExitUsage;
    }
    PoolUrl url;
    QString error;
    if (!PoolUrl::parse(QString::fromStdString(options.url), &url, &error)) {
        context.report(error.toStdString());
        return kExitUsage;
    }
    ServerSettings settings;
    settings.host = options.host;
    settings.port = options.port;
    settings.connections_per_address = options.per_address;
    // The token file is read only when --token-file was given; a load failure stops here.
    if (!options.token_file.empty() &&
        !AccessToken::load(QString::fromStdString(options.token_file), &settings.token, &error)) {
        context.report(error.toStdString());
        return kExitUsage;
    }
    // With no token loaded, only a loopback host is accepted. A non-loopback listen address
    // without --token-file is refused before any database work.
    if (!settings.token.is_set() && !is_loopback_host(settings.host)) {
        context.report("listening on " + settings.host +
                       " needs --token-file: off this machine every request must carry a token");
        return kExitUsage;
    }
    const LineConnections connections(url);
    if (!check_database(connections, &error)) {
        context.report(error.toStdString());
        return kExitUsage;
    }
    const DashboardApi api(connections);
    DashboardServer server(api, settings);
    // The banner below takes its port from the server after bind, not from settings.
    if (!server.bind(&error)) {
        context.report(error.toStdString());
        return kExitUsage;
    }
    const std::string host =
        settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host;
    const QString line =
        QStringLiteral("kvlmp: serving %1 at http://%2:%3/ (read-only%4)")
            .arg(url.display(), QString::fromStdString(host))
            .arg(server.port())
            .arg(settings.token.is_set() ? QStringLiteral(", token required") : QString());
    // The same banner goes to the user's error stream and to the Qt info log.
    context.err << line.toStdString() << std::endl;
    qInfo().noquote() << line;
    bool served = false;
    {
        // The stopper lives only for the serve() call. Its destructor joins the watcher and
        // restores the signal handlers before the result is examined.
        StopServerOnSignals stopper(server);
        served = server.serve();
    }
    // A false return from serve() after a signal counts as a normal stop. Only a false return with
    // no stop requested is reported as a failure.
    if (!served && !g_stop_requested) {
        context.report("the server stopped unexpectedly");
        return kExitUsage;
    }
    qInfo().noquote() << QStringLiteral("kvlmp: the dashboard stopped");
    return kExitOk;
}
