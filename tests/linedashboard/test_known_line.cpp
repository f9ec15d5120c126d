// The dashboard of a known line (made by jobs on virtual bridges, some of them failing), on
// SQLite and PostgreSQL: yields, failing steps, stations, series and device histories through
// kvlmp serve's JSON API, its refusals, and the same figures from LineQueries directly.

#include "dashboard_test_support.h"

#include "line_queries.h"
#include "pool_database.h"
#include "test_paths.h"

#include <QJsonArray>
#include <QUrl>

#include <map>

namespace {

using dashboard_test::get;
using dashboard_test::Reply;
using pool_test::Backend;

// Percent-encodes a query value so that "+", quotes and spaces reach the API as written; for
// example "4410BCG+000002" is sent as "4410BCG%2B000002", so the "+" is not read as a space.
std::string encoded(const QString& text) {
    return QUrl::toPercentEncoding(text).toStdString();
}

// Each test runs once per backend against the same known line; SetUp fills the pool through
// make_known_line with the stations folder, and the tests read through readUrl rather than
// db.url().
class KnownLine : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        KVL_CREATE_TEST_POOL(db, GetParam());
        ASSERT_TRUE(stations.isValid());
        QString output;
        ASSERT_TRUE(dashboard_test::make_known_line(db.url(), stations.path(), &output))
            << output.toStdString();
        readUrl = db.url();
        // Only PostgreSQL gets a separate reader role, so there readUrl is the reader's URL; on
        // SQLite, readUrl stays the pool's own URL.
        if (GetParam() == Backend::Postgresql) {
            QString error;
            ASSERT_TRUE(reader.create(db.url(), &error)) << error.toStdString();
            readUrl = reader.url();
        }
    }

    // Another job at station st-A: two more chips, both passing.
    void run_another_job() {
        // Runs kvlmp from st-A's folder on two simulated chips with the fw and pg steps, recording
        // into the same pool. The run may take up to 300000 ms, and it must exit with 0. Its
        // ASSERTs only leave this helper, so the caller wraps it in ASSERT_NO_FATAL_FAILURE.
        QProcess p;
        p.setWorkingDirectory(stations.filePath("st-A"));
        p.start(QString::fromStdString(kvl::test::program("kvlmp")),
                {"--simulate", "KVL4410B-CG,KVL4410B-CG", "--sim-state", "sim-more", "run",
                 "--steps", "fw,pg", "--fw", "fw_s03_v1.30.12.bin", "--cfg",
                 "configure/KVL4410B_CG.cfg", "--no-golden", "--no-uuid", "--pool", db.url(),
                 "--station", "st-A"});
        ASSERT_TRUE(p.waitForFinished(300000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    pool_test::TestPoolDb db;
    // Members are destroyed in reverse order of declaration, so declaring reader after db is what
    // drops the role first.
    dashboard_test::ReaderRole reader; // dropped before the database
    QTemporaryDir stations;
    QString readUrl;
};

TEST_P(KnownLine, TheApiGivesTheLinesYieldsFailuresStationsAndSeries) {
    dashboard_test::ServeProcess serve;
    QString output;
    // Port 0 lets the system choose a free port, which serve.port() then reports. On loopback, no
    // token file is given and the requests below go through without an Authorization header.
    ASSERT_TRUE(serve.start({readUrl, "--listen", "127.0.0.1:0"}, &output)) << output.toStdString();
    const int port = serve.port();

    // 8 chips: st-A's 4 passed at once, st-B's 2 failed then passed, st-C's 2 failed.
    const Reply byDay = get(port, "/api/yield");
    ASSERT_EQ(byDay.status, 200) << byDay.body;
    const QJsonObject total = byDay.json["total"].toObject();
    EXPECT_EQ(total["devices"].toInt(), 8);
    EXPECT_EQ(total["first_pass"].toInt(), 4);
    EXPECT_EQ(total["last_pass"].toInt(), 6);
    // The yields are the counts over devices: 4 of 8 passed first time (0.5), and 6 of 8 passed in
    // the end (0.75).
    EXPECT_DOUBLE_EQ(total["first_pass_yield"].toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(total["last_pass_yield"].toDouble(), 0.75);
    // One day, or two when the jobs straddle midnight (UTC).
    const auto dayRows = byDay.json["rows"].toArray().size();
    EXPECT_TRUE(dayRows == 1 || dayRows == 2) << byDay.body;

    const Reply byStation = get(port, "/api/yield?by=station");
    ASSERT_EQ(byStation.status, 200) << byStation.body;
    struct Expected {
        int devices, first, last;
    };
    const std::map<QString, Expected> expected = {
        {"st-A", {4, 4, 4}}, {"st-B", {2, 0, 2}}, {"st-C", {2, 0, 0}}};
    const QJsonArray rows = byStation.json["rows"].toArray();
    ASSERT_EQ(rows.size(), 3) << byStation.body;
    for (const QJsonValue& v : rows) {
        const QJsonObject row = v.toObject();
        const auto it = expected.find(row["station"].toString());
        ASSERT_NE(it, expected.end()) << byStation.body;
        EXPECT_EQ(row["devices"].toInt(), it->second.devices) << it->first.toStdString();
        EXPECT_EQ(row["first_pass"].toInt(), it->second.first) << it->first.toStdString();
        EXPECT_EQ(row["last_pass"].toInt(), it->second.last) << it->first.toStdString();
    }

    const Reply failures = get(port, "/api/failures");
    ASSERT_EQ(failures.status, 200) << failures.body;
    // Steps are keyed by name, so the checks do not depend on the order of the steps array.
    std::map<QString, QJsonObject> steps;
    const QJsonArray stepList = failures.json["steps"].toArray();
    for (const QJsonValue& v : stepList)
        steps[v.toObject()["step"].toString()] = v.toObject();
    ASSERT_EQ(steps.size(), 2u) << failures.body;
    EXPECT_EQ(steps["pg"]["failures"].toInt(), 2);
    EXPECT_TRUE(steps["pg"]["causes"].toArray()[0].toObject()["cause"].toString().contains(
        "Direct boot to flash disk failed."))
        << failures.body;
    EXPECT_EQ(steps["fw"]["failures"].toInt(), 2);
    EXPECT_TRUE(steps["fw"]["causes"].toArray()[0].toObject()["cause"].toString().contains(
        "Update normal fw failed."))
        << failures.body;

    const Reply series = get(port, "/api/series");
    ASSERT_EQ(series.status, 200) << series.body;
    ASSERT_EQ(series.json["series"].toArray().size(), 1);
    const QJsonObject line1 = series.json["series"].toArray()[0].toObject();
    EXPECT_EQ(line1["series"].toString(), "line1");
    // The 8 serials issued are the 6 used plus the 2 voided by failed attempts.
    EXPECT_EQ(line1["issued"].toInt(), 8);
    EXPECT_EQ(line1["used"].toInt(), 6);
    EXPECT_EQ(line1["void"].toInt(), 2);
    EXPECT_EQ(line1["next_serial"].toString(), "4410BCG+000010");
    // With next_serial at 10, the remaining count covers serials 10 through 999999 inclusive:
    // 999999 - 10 + 1 = 999990.
    EXPECT_EQ(line1["remaining"].toDouble(), 999999 - 10 + 1);

    const Reply stationsNow = get(port, "/api/stations");
    ASSERT_EQ(stationsNow.status, 200) << stationsNow.body;
    std::map<QString, QJsonObject> tiles;
    const QJsonArray stationList = stationsNow.json["stations"].toArray();
    for (const QJsonValue& v : stationList)
        tiles[v.toObject()["name"].toString()] = v.toObject();
    ASSERT_EQ(tiles.size(), 3u) << stationsNow.body;
    EXPECT_EQ(tiles["st-A"]["devices_last_hour"].toInt(), 4);
    EXPECT_EQ(tiles["st-B"]["devices_last_hour"].toInt(), 4); // two attempts on each chip
    EXPECT_EQ(tiles["st-C"]["passed"].toInt(), 0);
    for (const auto& [name, tile] : tiles)
        EXPECT_EQ(tile["state"].toString(), "running") << name.toStdString();

    const Reply hours = get(port, "/api/throughput");
    ASSERT_EQ(hours.status, 200) << hours.body;
    int recorded = 0;
    const QJsonArray hourList = hours.json["hours"].toArray();
    for (const QJsonValue& v : hourList)
        recorded += v.toObject()["devices"].toInt();
    // Throughput counts attempts rather than chips: st-A's 4, plus st-B's 2 chips tried twice each
    // (4), plus st-C's 2, which makes 10.
    EXPECT_EQ(recorded, 10);

    // Filters: one station, one series.
    const Reply stB = get(port, "/api/yield?station=st-B");
    EXPECT_EQ(stB.json["total"].toObject()["devices"].toInt(), 2) << stB.body;
    const Reply inSeries = get(port, "/api/yield?series=line1");
    EXPECT_EQ(inSeries.json["total"].toObject()["devices"].toInt(), 6) << inSeries.body;

    // A chip of st-B by the serial on its label (no "+" markers): the void serial, the failed
    // attempt, then its second serial (8 or 9: the two chips run in parallel) and the pass.
    const Reply device = get(port, "/api/device?serial=4410BCG000006");
    ASSERT_EQ(device.status, 200) << device.body;
    const QJsonArray history = device.json["records"].toArray();
    ASSERT_EQ(history.size(), 2) << device.body;
    EXPECT_EQ(history[0].toObject()["result"].toString(), "FAIL");
    EXPECT_EQ(history[0].toObject()["failed_step"].toString(), "pg");
    EXPECT_EQ(history[0].toObject()["serial"].toString(), "4410BCG+000006");
    EXPECT_EQ(history[1].toObject()["result"].toString(), "PASS");
    const QString second = history[1].toObject()["serial"].toString();
    // The retry took the next free serial, and the two st-B chips ran side by side, so either
    // could have drawn 8 or 9.
    EXPECT_TRUE(second == "4410BCG+000008" || second == "4410BCG+000009") << device.body;
    const QJsonArray issued = device.json["serials"].toArray();
    ASSERT_EQ(issued.size(), 2) << device.body;
    EXPECT_EQ(issued[0].toObject()["state"].toString(), "void");
    EXPECT_EQ(issued[1].toObject()["state"].toString(), "used");
    EXPECT_EQ(issued[1].toObject()["serial"].toString(), second);

    // A chip of st-A by its eFuse UUID, in capitals, and by its IC uuid.
    const Reply a = get(port, "/api/device?serial=" + encoded("4410BCG+000002"));
    ASSERT_EQ(a.json["records"].toArray().size(), 1) << a.body;
    const QJsonObject aRecord = a.json["records"].toArray()[0].toObject();
    ASSERT_FALSE(aRecord["efuse_uuid"].toString().isEmpty()) << a.body;
    // The UUID is sent upper-cased and still finds the one record, so the eFuse lookup is
    // case-insensitive.
    const Reply byEfuse =
        get(port, "/api/device?efuse_uuid=" + encoded(aRecord["efuse_uuid"].toString().toUpper()));
    ASSERT_EQ(byEfuse.json["records"].toArray().size(), 1) << byEfuse.body;
    EXPECT_EQ(byEfuse.json["records"].toArray()[0].toObject()["serial"].toString(),
              "4410BCG+000002");
    const Reply byIc = get(port, "/api/device?ic_uuid=" + encoded(aRecord["ic_uuid"].toString()));
    EXPECT_EQ(byIc.json["serials"].toArray().size(), 1) << byIc.body;

    // Injected SQL is a value like any other: it matches nothing and changes nothing.
    const QString injection = "' OR 1=1 --";
    // Each endpoint returns only some of these keys. A missing array or object reads as empty and
    // a missing number as 0, so the same four checks apply to every path. A 400 is allowed where
    // the API refuses the value's form.
    for (const std::string& path :
         {"/api/device?serial=" + encoded(injection), "/api/device?ic_uuid=" + encoded(injection),
          "/api/stations?station=" + encoded(injection), "/api/yield?series=" + encoded(injection),
          "/api/failures?station=" + encoded("x'; DELETE FROM kvl_records; --")}) {
        const Reply r = get(port, path);
        EXPECT_TRUE(r.status == 200 || r.status == 400) << path << " " << r.body;
        EXPECT_EQ(r.json["records"].toArray().size(), 0) << path;
        EXPECT_EQ(r.json["stations"].toArray().size(), 0) << path;
        EXPECT_EQ(r.json["total"].toObject()["devices"].toInt(), 0) << path;
        EXPECT_EQ(r.json["steps"].toArray().size(), 0) << path;
    }
    // The total is still 8 after the DELETE attempt, which shows that no record was removed.
    EXPECT_EQ(get(port, "/api/yield").json["total"].toObject()["devices"].toInt(), 8);

    // Refused: what the path does not take, malformed values, writes.
    for (const char* path :
         {"/api/yield?stations=st-A", "/api/yield?by=week", "/api/yield?from=yesterday",
          "/api/yield?from=2026-01-01&to=2025-01-01", "/api/yield?from=2020-01-01&to=2022-01-01",
          "/api/yield?station=a&station=b", "/api/failures?limit=0", "/api/device",
          "/api/device?serial=a&ic_uuid=b", "/?x=1"})
        EXPECT_EQ(get(port, path).status, 400) << path;
    // An unknown API path gets 404, while the refusals above get 400 for a known path with a bad
    // query. The page itself at "/" is served, but the same page with a parameter ("/?x=1") was
    // refused.
    EXPECT_EQ(get(port, "/api/nothing").status, 404);
    EXPECT_EQ(get(port, "/").status, 200);
    {
        httplib::Client client("127.0.0.1", port);
        // Even a POST with an empty body is turned away with 405, because the API only answers
        // reads.
        const auto posted = client.Post("/api/yield", "", "application/json");
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->status, 405);
    }

    // A job that ends while the server runs shows at the next request.
    ASSERT_NO_FATAL_FAILURE(run_another_job());
    // The new job added 2 chips that passed first time: 8 + 2 = 10 devices, and 4 + 2 = 6 first
    // passes.
    const Reply after = get(port, "/api/yield");
    EXPECT_EQ(after.json["total"].toObject()["devices"].toInt(), 10) << after.body;
    EXPECT_EQ(after.json["total"].toObject()["first_pass"].toInt(), 6) << after.body;
    // The server's exit code after it is stopped must be 0.
    EXPECT_EQ(serve.stop(), 0);
}

TEST_P(KnownLine, LineQueriesAnswerTheSameOnAReadOnlyConnection) {
    PoolUrl url;
    QString error;
    ASSERT_TRUE(PoolUrl::parse(readUrl, &url, &error)) << error.toStdString();
    PoolDatabase pool;
    // The connection is opened read-only, and role_can_write must then report that it cannot
    // write.
    ASSERT_TRUE(pool.open_read_only(url, &error)) << error.toStdString();
    LineQueries queries(pool);
    bool writable = true;
    ASSERT_TRUE(queries.role_can_write(&writable, &error)) << error.toStdString();
    EXPECT_FALSE(writable);
    // The day rows are those the line's own connection gives (the jobs may straddle midnight).
    PoolUrl ownerUrl;
    ASSERT_TRUE(PoolUrl::parse(db.url(), &ownerUrl, &error)) << error.toStdString();
    PoolDatabase owner;
    ASSERT_TRUE(owner.open(ownerUrl, &error)) << error.toStdString();
    std::vector<YieldRow> days;
    std::vector<YieldRow> ownerDays;
    ASSERT_TRUE(queries.yield_by_day(LineFilter{}, &days, &error)) << error.toStdString();
    ASSERT_TRUE(LineQueries(owner).yield_by_day(LineFilter{}, &ownerDays, &error))
        << error.toStdString();
    ASSERT_FALSE(days.empty());
    // Days are compared key by key with the owner's rows, because the split between days depends
    // on when the jobs ran.
    ASSERT_EQ(days.size(), ownerDays.size());
    for (std::size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(days[i].key, ownerDays[i].key);
        EXPECT_EQ(days[i].devices, ownerDays[i].devices);
        EXPECT_EQ(days[i].first_pass, ownerDays[i].first_pass);
        EXPECT_EQ(days[i].last_pass, ownerDays[i].last_pass);
    }
    // The exact figures are checked only when every job fell on one day; otherwise they are split
    // across two rows.
    if (days.size() == 1) {
        EXPECT_EQ(days[0].devices, 8);
        EXPECT_EQ(days[0].first_pass, 4);
        EXPECT_EQ(days[0].last_pass, 6);
    }
    std::vector<FailingStep> steps;
    // The known line has two failing steps, pg and fw, so a limit of 1 must cut the list to one.
    ASSERT_TRUE(queries.failing_steps(LineFilter{}, 1, &steps, &error));
    EXPECT_EQ(steps.size(), 1u); // the limit holds
    // The connection cannot write, whatever it is asked.
    EXPECT_FALSE(pool.exec("DELETE FROM kvl_records", "test", &error));
    std::vector<ThroughputRow> hours;
    ASSERT_TRUE(queries.throughput(LineFilter{}, &hours, &error));
    // The jobs may straddle the turn of an hour.
    ASSERT_GE(hours.size(), 1u);
    ASSERT_LE(hours.size(), 2u);
    qint64 recorded = 0;
    for (const ThroughputRow& hour : hours)
        recorded += hour.devices;
    // The 10 is the same count as the API's hours: 4 + 4 + 2 attempts.
    EXPECT_EQ(recorded, 10);
}

// Each KnownLine test runs on both backends, and backend_name gives each instance its suffix.
INSTANTIATE_TEST_SUITE_P(Backends, KnownLine,
                         ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return pool_test::backend_name(info.param); });

// This case needs a PostgreSQL server, because it is about a database role.
TEST(KvlmpServe, ARoleThatCanChangeTheLinesTablesIsRefused) {
    KVL_REQUIRE_TEST_POSTGRES();
    pool_test::TestPoolDb db;
    QString error;
    ASSERT_TRUE(db.create(Backend::Postgresql, &error)) << error.toStdString();
    {
        PoolUrl url;
        ASSERT_TRUE(PoolUrl::parse(db.url(), &url, &error));
        PoolDatabase pool;
        ASSERT_TRUE(pool.open(url, &error)) << error.toStdString();
    }
    dashboard_test::ServeProcess serve;
    QString err;
    // Serving through the owner's URL rather than a reader role makes serve stop with exit code 2
    // and name the cause.
    EXPECT_EQ(serve.refused({db.url(), "--listen", "127.0.0.1:0"}, &err), 2);
    EXPECT_TRUE(err.contains("can change the line's tables")) << err.toStdString();
}

} // namespace
