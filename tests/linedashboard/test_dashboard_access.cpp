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

#include <thread>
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

TEST(DashboardServer, ClientsThatSendNothingDoNotHoldTheServer) {
    EmptyLine line;
    ASSERT_TRUE(line.create());
    const LineConnections connections(line.parsed);
    const DashboardApi api(connections);
    ServerSettings settings;
    settings.port = 0;
    settings.threads = 2;
    settings.read_timeout_seconds = 1;
    DashboardServer server(api, settings);
    QString error;
    ASSERT_TRUE(server.bind(&error)) << error.toStdString();
    std::thread serving([&] { server.serve(); });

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
    server.stop();
    serving.join();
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
