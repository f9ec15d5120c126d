// Who may ask and what happens when asking goes wrong: the token off loopback, 401s, a database
// that goes away (503), slow clients, and the API's refusals of malformed requests.

#include "dashboard_test_support.h"

#include "access_token.h"
#include "dashboard_api.h"
#include "dashboard_server.h"
#include "line_connections.h"
#include "pool_database.h"

#include <QDir>
#include <QFile>

#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using dashboard_test::get;
using dashboard_test::Reply;

const std::string kToken = "3f9c2a7d41e8b6055d0c9e1f7a2b4c68";

// An empty line database (the tables, no record) in a temporary folder.
struct EmptyLine {
    QTemporaryDir dir;
    PoolUrl parsed; // url() taken apart, once created
    QString url() const { return "sqlite:" + dir.filePath("line.sqlite"); }
    bool create() {
        QString error;
        PoolDatabase db;
        return dir.isValid() && PoolUrl::parse(url(), &parsed, &error) && db.open(parsed, &error);
    }
};

std::string basic(const std::string& user, const std::string& password) {
    const std::string pair = user + ":" + password;
    std::vector<char> out(sodium_base64_encoded_len(pair.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(pair.data()),
                      pair.size(), sodium_base64_VARIANT_ORIGINAL);
    return "Basic " + std::string(out.data());
}

TEST(KvlmpServe, OffLoopbackATokenIsRequiredAndAWrongOneGets401) {
    EmptyLine line;
    ASSERT_TRUE(line.create());

    dashboard_test::ServeProcess noToken;
    QString err;
    EXPECT_EQ(noToken.refused({line.url(), "--listen", "0.0.0.0:0"}, &err), 2);
    EXPECT_TRUE(err.contains("needs --token-file")) << err.toStdString();

    dashboard_test::ServeProcess serve;
    {
        QFile shortToken(serve.path("short.token"));
        ASSERT_TRUE(shortToken.open(QIODevice::WriteOnly));
        shortToken.write("abc\n");
    }
    dashboard_test::ServeProcess weak;
    EXPECT_EQ(
        weak.refused(
            {line.url(), "--listen", "0.0.0.0:0", "--token-file", serve.path("short.token")}, &err),
        2);
    EXPECT_TRUE(err.contains("shorter than 16 characters")) << err.toStdString();

    {
        QFile token(serve.path("line.token"));
        ASSERT_TRUE(token.open(QIODevice::WriteOnly));
        token.write(QByteArray::fromStdString(kToken) + "\n");
    }
    QString output;
    ASSERT_TRUE(serve.start(
        {line.url(), "--listen", "0.0.0.0:0", "--token-file", serve.path("line.token")}, &output))
        << output.toStdString();
    const int port = serve.port();
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no header", {}, 401},
        {"wrong bearer", {{"Authorization", "Bearer " + kToken.substr(1) + "x"}}, 401},
        {"longer bearer", {{"Authorization", "Bearer " + kToken + "0"}}, 401},
        {"empty bearer", {{"Authorization", "Bearer "}}, 401},
        {"other scheme", {{"Authorization", "Token " + kToken}}, 401},
        {"bearer", {{"Authorization", "Bearer " + kToken}}, 200},
        {"bearer in lower case", {{"Authorization", "bearer " + kToken}}, 200},
        {"browser password", {{"Authorization", basic("supervisor", kToken)}}, 200},
        {"wrong browser password", {{"Authorization", basic("supervisor", "nope")}}, 401},
    };
    for (const Case& c : cases) {
        for (const char* path : {"/api/series", "/", "/chart.umd.js"}) {
            const Reply r = get(port, path, c.headers);
            EXPECT_EQ(r.status, c.status) << c.what << " " << path;
            if (c.status == 401) {
                EXPECT_EQ(r.authenticate.rfind("Basic realm=", 0), 0u) << c.what;
            }
        }
    }
    EXPECT_EQ(serve.stop(), 0);
    // The token is never written down.
    const QString log = serve.log_text();
    EXPECT_TRUE(log.contains("token required")) << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromStdString(kToken)));
}

TEST(DashboardApi, ADatabaseThatIsGoneGives503AndOneThatIsBackAnswersAgain) {
    EmptyLine line;
    ASSERT_TRUE(line.create());
    const LineConnections connections(line.parsed);
    const DashboardApi api(connections);
    EXPECT_EQ(api.get("/api/stations", {}).status, 200);

    const QString file = line.dir.filePath("line.sqlite");
    ASSERT_TRUE(QFile::rename(file, file + ".away"));
    const ApiResponse gone = api.get("/api/stations", {});
    EXPECT_EQ(gone.status, 503);
    EXPECT_TRUE(gone.body.contains("database unreachable")) << gone.body.toStdString();
    ASSERT_TRUE(QFile::rename(file + ".away", file));
    EXPECT_EQ(api.get("/api/stations", {}).status, 200);

    // A PostgreSQL server that is not there.
    PoolUrl nowhere;
    QString error;
    ASSERT_TRUE(PoolUrl::parse("postgresql://kvl@/line?host=" + line.dir.filePath("no-server"),
                               &nowhere, &error));
    const LineConnections down(nowhere);
    const DashboardApi downApi(down);
    const ApiResponse r = downApi.get("/api/yield", {{"by", "station"}});
    EXPECT_EQ(r.status, 503);
    EXPECT_TRUE(r.body.contains("database unreachable")) << r.body.toStdString();
    // A bad request stays a bad request.
    EXPECT_EQ(downApi.get("/api/yield", {{"nope", "1"}}).status, 400);
}

TEST(DashboardApi, MalformedRequestsAreRefusedWith400) {
    EmptyLine line;
    ASSERT_TRUE(line.create());
    const LineConnections connections(line.parsed);
    const DashboardApi api(connections,
                           [] { return QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC); });
    struct Case {
        std::string path;
        QueryParams params;
        int status;
    };
    const std::string longValue(200, 'x');
    const std::vector<Case> cases = {
        {"/api/stations", {}, 200},
        {"/api/stations", {{"from", "2025-12-15T12:00:00Z"}}, 200}, // 366 days
        {"/api/stations", {{"from", "2025-12-15T11:59:59Z"}}, 400}, // a second more
        {"/api/stations", {{"from", "2025-12-16"}, {"to", "2026-12-17"}}, 200},
        {"/api/stations", {{"from", "2026-12-16T08:00:00+02:00"}}, 200},
        // Qt's parser would move these into the next day.
        {"/api/stations", {{"from", "2026-12-16T25:00"}}, 400},
        {"/api/stations", {{"to", "2026-12-16T24:30:00Z"}}, 400},
        {"/api/stations", {{"from", "2026-12-16T10:60"}}, 400},
        {"/api/stations", {{"to", "2026-12-01"}, {"from", "2026-12-02"}}, 400},
        {"/api/stations", {{"station", longValue}}, 400},
        {"/api/stations", {{"station", std::string("a\x01")}}, 400},
        {"/api/stations", {{"station", "\xff\xfe"}}, 400},
        {"/api/stations", {{"limit", "3"}}, 400},
        {"/api/failures", {{"limit", "50"}}, 200},
        {"/api/failures", {{"limit", "51"}}, 400},
        {"/api/failures", {{"limit", "1; DROP TABLE kvl_records"}}, 400},
        {"/api/yield", {{"by", "station"}}, 200},
        {"/api/yield", {{"by", "station'--"}}, 400},
        {"/api/device", {{"efuse_uuid", " "}}, 400},
        {"/api/device", {{"serial", "KVL0001"}, {"from", "2026-01-01"}}, 400},
        {"/api/series",
         {{"a", "1"},
          {"b", "2"},
          {"c", "3"},
          {"d", "4"},
          {"e", "5"},
          {"f", "6"},
          {"g", "7"},
          {"h", "8"},
          {"i", "9"}},
         400},
        {"/api/", {}, 404},
        {"/../etc/passwd", {}, 404},
    };
    for (const Case& c : cases) {
        const ApiResponse r = api.get(c.path, c.params);
        EXPECT_EQ(r.status, c.status) << c.path << " " << r.body.toStdString();
        EXPECT_TRUE(r.content_type.startsWith("application/json")) << c.path;
    }
}

// A TCP connection to 127.0.0.1:port that sends nothing.
int idle_connection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An empty line served on a free loopback port for as long as it lives.
class ServedLine {
public:
    explicit ServedLine(ServerSettings settings) : settings_(std::move(settings)) {}
    ~ServedLine() {
        if (server_) {
            server_->stop();
            serving_.join();
        }
    }
    ServedLine(const ServedLine&) = delete;
    ServedLine& operator=(const ServedLine&) = delete;

    // False with the cause when the database or the server cannot start.
    bool start(QString* error) {
        if (!line_.create()) {
            *error = QStringLiteral("cannot create the line database");
            return false;
        }
        ServerSettings settings = settings_;
        settings.port = 0;
        connections_.emplace(line_.parsed);
        api_.emplace(*connections_);
        server_.emplace(*api_, settings);
        if (!server_->bind(error)) {
            server_.reset();
            return false;
        }
        serving_ = std::thread([this] { server_->serve(); });
        return true;
    }
    int port() const { return server_->port(); }

private:
    ServerSettings settings_;
    EmptyLine line_;
    std::optional<LineConnections> connections_;
    std::optional<DashboardApi> api_;
    std::optional<DashboardServer> server_;
    std::thread serving_;
};

TEST(DashboardServer, ClientsThatSendNothingDoNotHoldTheServer) {
    ServerSettings settings;
    settings.threads = 2;
    settings.read_timeout_seconds = 1;
    ServedLine server(settings);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    // More silent clients than the server has threads.
    std::vector<int> idle;
    for (int i = 0; i < 6; ++i) {
        const int fd = idle_connection(server.port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    const Reply r = get(server.port(), "/api/series");
    EXPECT_EQ(r.status, 200) << r.body;
    // The server has hung up on them: a read sees the end of the stream.
    for (const int fd : idle) {
        timeval wait{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte = 0;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
}

// Sends a request's first line a byte at a time, each within the read time-out, and never ends
// its headers. True when the server hung up on it; false when it was still served after
// `bound`.
bool drip_until_hung_up(int port, std::chrono::seconds bound) {
    const int fd = idle_connection(port);
    if (fd < 0)
        return false;
    const std::string text = "GET /api/series HTTP/1.1\r\nX-Slow: " + std::string(4096, 'a');
    const auto give_up = std::chrono::steady_clock::now() + bound;
    bool hung_up = false;
    for (std::size_t i = 0; !hung_up && std::chrono::steady_clock::now() < give_up; ++i) {
        hung_up = ::send(fd, &text[i % text.size()], 1, MSG_NOSIGNAL) != 1;
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        hung_up = hung_up || n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ::close(fd);
    return hung_up;
}

// A client that sends one byte now and then never waits out a read time-out; the request's own
// deadline ends it, so that such clients cannot hold every thread for as long as they like.
TEST(DashboardServer, ASlowClientIsHungUpOnAtTheRequestsDeadline) {
    ServerSettings settings;
    settings.threads = 2;
    settings.read_timeout_seconds = 1;
    settings.request_deadline_seconds = 2;
    ServedLine server(settings);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    // As many slow clients as the server has threads.
    constexpr int kSlowClients = 2;
    std::vector<std::thread> slow;
    slow.reserve(kSlowClients);
    std::atomic<int> hung_up{0};
    for (int i = 0; i < kSlowClients; ++i)
        slow.emplace_back([&] {
            hung_up += drip_until_hung_up(server.port(), std::chrono::seconds(60)) ? 1 : 0;
        });
    for (std::thread& t : slow)
        t.join();
    EXPECT_EQ(hung_up.load(), kSlowClients);
    EXPECT_EQ(get(server.port(), "/api/series").status, 200);
}

// One address holds a bounded number of connections; a further one gets 503 at once, and is
// served again once the others are gone.
TEST(DashboardServer, OneAddressHoldsABoundedNumberOfConnections) {
    ServerSettings settings;
    settings.threads = 8;
    settings.connections_per_address = 2;
    settings.keep_alive_seconds = 60; // the silent connections stay until closed
    ServedLine server(settings);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    std::vector<int> silent;
    for (int i = 0; i < 2; ++i) {
        silent.push_back(idle_connection(server.port()));
        ASSERT_GE(silent.back(), 0);
    }
    // The silent ones count once a thread has taken them up.
    Reply refused;
    for (int i = 0; i < 100 && refused.status != 503; ++i) {
        refused = get(server.port(), "/api/series");
        if (refused.status != 503)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.json["error"].toString(), "too many connections from this address")
        << refused.body;

    for (const int fd : silent)
        ::close(fd);
    Reply served;
    for (int i = 0; i < 100 && served.status != 200; ++i) {
        served = get(server.port(), "/api/series");
        if (served.status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(served.status, 200) << served.body;
}

TEST(AccessToken, OnlyTheTokenItselfIsAccepted) {
    const AccessToken token = AccessToken::from_text(kToken);
    EXPECT_TRUE(token.authorizes("Bearer " + kToken));
    EXPECT_TRUE(token.authorizes("Bearer   " + kToken));
    EXPECT_FALSE(token.authorizes("Bearer " + kToken.substr(0, 16)));
    EXPECT_FALSE(token.authorizes(kToken));
    EXPECT_FALSE(token.authorizes("Basic !!!"));
    EXPECT_FALSE(token.authorizes(basic("only-a-user", "").substr(0, 10)));
    EXPECT_FALSE(AccessToken().authorizes("Bearer "));
}

} // namespace
