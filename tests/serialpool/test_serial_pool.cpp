// The serial pool and the production record on SQLite and on PostgreSQL: series, takes, void
// serials, exhaustion, the schema version, and takes from many connections at once.

#include "pool_test_db.h"

#include "pool_database.h"
#include "production_records.h"
#include "serial_pool.h"

#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace {

using pool_test::Backend;

// Each test runs once per backend, from the instantiation below. SetUp creates a fresh pool
// database through the macro, so every test starts with no series and no serial rows.
class SerialPoolTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override { KVL_CREATE_TEST_POOL(test_db, GetParam()); }

    // Opens a connection of its own on the test database.
    void open(PoolDatabase* db) {
        PoolUrl url;
        QString error;
        ASSERT_TRUE(PoolUrl::parse(test_db.url(), &url, &error)) << error.toStdString();
        ASSERT_TRUE(db->open(url, &error)) << error.toStdString();
    }

    // All fields after the station follow from i. For example, i = 0 gives 00001000, 00002000 and
    // PHYSICALDRIVE0, which the takes test reads back from the ic_uuid, track_id and device_path
    // columns.
    static PoolDevice device(int i) {
        return PoolDevice{"station-1", QString::asprintf("%08x", 0x1000 + i),
                          QString::asprintf("%08x", 0x2000 + i),
                          QString("\\\\.\\PHYSICALDRIVE%1").arg(i)};
    }

    // Holds the database that SetUp creates. Its url() is what every connection in these tests
    // opens, the threads' connections included.
    pool_test::TestPoolDb test_db;
};

// Two series of one form would count through the same texts: runs on the first and then the
// second issued +000002 twice. Other forms stay free to share a pool.
TEST_P(SerialPoolTest, ASeriesOfAFormThePoolAlreadyCountsIsRefused) {
    PoolDatabase db;
    ASSERT_NO_FATAL_FAILURE(open(&db));
    SerialPool pool(db);
    QString error;
    // With start -1 the series begins after the text's own counter. It therefore issues KVL+000002
    // up to the six-digit limit 999999, the range that each refusal message names.
    ASSERT_TRUE(pool.init_series("one", "KVL+000001", -1, &error)) << error.toStdString();
    const struct {
        const char* text;
        qint64 start;
        bool accepted;
    } cases[] = {
        {"KVL+000001", -1, false},     // the same configuration
        {"KVL+000500", -1, false},     // the same form, further on
        {"KVL+000001", 900000, false}, // still below where the first series ends
        {"KVL+0000001", -1, true},     // another width
        {"KVL+0x000001", -1, true},    // a hex counter
        {"KVM+000001", -1, true},      // other literal text
    };
    // Series are named s0 to s5 in case order. The three accepted cases become s3, s4 and s5.
    int n = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("s%1").arg(n++);
        EXPECT_EQ(pool.init_series(name, c.text, c.start, &error), c.accepted)
            << c.text << ": " << error.toStdString();
        // Every refusal names the existing series and its whole range. This holds even for the
        // case starting at 900000, which still lies inside that range.
        if (!c.accepted) {
            EXPECT_TRUE(error.contains("the series \"one\" already issues the serials KVL+000002 "
                                       "to KVL+999999 of this form"))
                << error.toStdString();
        }
    }
    // Refused attempts create nothing, so only "one" and the three accepted names are listed.
    QStringList names;
    ASSERT_TRUE(pool.series_names(&names, &error));
    EXPECT_EQ(names, (QStringList{"one", "s3", "s4", "s5"}));
}

TEST_P(SerialPoolTest, TakesAreConsecutiveFromTheFirstValueAndRecorded) {
    PoolDatabase db;
    ASSERT_NO_FATAL_FAILURE(open(&db));
    SerialPool pool(db);
    QString error;
    // Without --start the first serial is the one the file counter would give next.
    ASSERT_TRUE(pool.init_series("A", "KVL+000100", -1, &error)) << error.toStdString();
    // B is given start 0x1000, so its first serial prints that value in the four-digit hex
    // counter: SN+0x1000+B2.
    ASSERT_TRUE(pool.init_series("B", "SN+0x00ff+B2", 0x1000, &error)) << error.toStdString();
    // Re-initialising an existing name fails, even with the same text.
    EXPECT_FALSE(pool.init_series("A", "KVL+000100", -1, &error));
    EXPECT_TRUE(error.contains("already holds")) << error.toStdString();

    // The text's counter is 100 and no start is given, so the takes of A are 101, 102 and 103,
    // e.g. KVL+000101.
    for (int i = 0; i < 3; ++i) {
        PoolTake take;
        ASSERT_TRUE(pool.take("A", device(i), &take, &error)) << error.toStdString();
        EXPECT_EQ(take.value, 101 + i);
        EXPECT_EQ(take.serial, QString("KVL+00010%1").arg(1 + i));
    }
    PoolTake hex;
    ASSERT_TRUE(pool.take("B", device(9), &hex, &error)) << error.toStdString();
    EXPECT_EQ(hex.serial, "SN+0x1000+B2");

    // Each take leaves one row in kvl_serials. The first row of A is checked column by column
    // against device(0), with state "issued".
    QSqlQuery rows(db.db());
    ASSERT_TRUE(rows.exec("SELECT serial, station, ic_uuid, track_id, device_path, state FROM "
                          "kvl_serials WHERE series = 'A' ORDER BY value"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toString(), "KVL+000101");
    EXPECT_EQ(rows.value(1).toString(), "station-1");
    EXPECT_EQ(rows.value(2).toString(), "00001000");
    EXPECT_EQ(rows.value(3).toString(), "00002000");
    EXPECT_EQ(rows.value(4).toString(), "\\\\.\\PHYSICALDRIVE0");
    EXPECT_EQ(rows.value(5).toString(), "issued");

    // After three takes, next_value is 104. A take from a series that was never initialised fails,
    // and the error names that series.
    SeriesStatus status;
    ASSERT_TRUE(pool.series_status("A", &status, &error));
    EXPECT_EQ(status.next_value, 104);
    EXPECT_EQ(status.next_serial, "KVL+000104");
    EXPECT_EQ(status.issued, 3);
    EXPECT_FALSE(pool.take("C", device(0), &hex, &error));
    EXPECT_TRUE(error.contains("no series \"C\"")) << error.toStdString();
}

TEST_P(SerialPoolTest, AFailedDeviceLeavesItsSerialVoidAndTheNextDeviceGetsTheNextOne) {
    PoolDatabase db;
    ASSERT_NO_FATAL_FAILURE(open(&db));
    SerialPool pool(db);
    QString error;
    // With start 1 and a four-digit counter, the serials are KVL+0001, KVL+0002 and KVL+0003.
    ASSERT_TRUE(pool.init_series("A", "KVL+0001", 1, &error));
    PoolTake first, second, third;
    ASSERT_TRUE(pool.take("A", device(0), &first, &error));
    // Settling with true marks a serial used. Settling with false marks it void and stores the
    // cause text in the row.
    ASSERT_TRUE(pool.settle(first, true, QString(), &error));
    ASSERT_TRUE(pool.take("A", device(1), &second, &error));
    ASSERT_TRUE(pool.settle(second, false, "Pg failed. (code: -1)", &error));
    ASSERT_TRUE(pool.take("A", device(2), &third, &error));
    // The void value 2 is not reused, so the third device gets 3.
    EXPECT_EQ(third.value, 3);

    // issued counts every take, the void one and the still unsettled third one included. used and
    // void_count split only the settled ones.
    SeriesStatus status;
    ASSERT_TRUE(pool.series_status("A", &status, &error));
    EXPECT_EQ(status.issued, 3);
    EXPECT_EQ(status.used, 1);
    EXPECT_EQ(status.void_count, 1);
    QSqlQuery row(db.db());
    ASSERT_TRUE(row.exec("SELECT state, cause FROM kvl_serials WHERE value = 2"));
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.value(0).toString(), "void");
    EXPECT_EQ(row.value(1).toString(), "Pg failed. (code: -1)");
}

// A take whose record cannot be written gives no serial and uses none: the counter stays, and
// once the record can be written the same serial is issued.
TEST_P(SerialPoolTest, ATakeWhoseRecordFailsLosesNoSerial) {
    PoolDatabase db;
    ASSERT_NO_FATAL_FAILURE(open(&db));
    SerialPool pool(db);
    QString error;
    ASSERT_TRUE(pool.init_series("A", "KVL+0001", 1, &error)) << error.toStdString();
    // A stray row on the next value makes the insert fail on the primary key.
    QSqlQuery stray(db.db());
    // The stray row holds value 1 of series A before any take, so the take's insert of value 1
    // collides.
    ASSERT_TRUE(stray.exec("INSERT INTO kvl_serials (series, value, serial, station, taken_at, "
                           "state) VALUES ('A', 1, 'stray', 'elsewhere', 'then', 'issued')"));
    PoolTake take;
    // The take fails with a message about the serial record, and next_value is still 1. The
    // counter step is therefore undone together with the failed insert.
    EXPECT_FALSE(pool.take("A", device(0), &take, &error));
    EXPECT_TRUE(error.contains("serial record")) << error.toStdString();
    SeriesStatus status;
    ASSERT_TRUE(pool.series_status("A", &status, &error)) << error.toStdString();
    EXPECT_EQ(status.next_value, 1);

    // Once the stray row is gone, the same value 1 is issued.
    ASSERT_TRUE(stray.exec("DELETE FROM kvl_serials WHERE serial = 'stray'"));
    ASSERT_TRUE(pool.take("A", device(0), &take, &error)) << error.toStdString();
    EXPECT_EQ(take.value, 1);
    EXPECT_EQ(take.serial, "KVL+0001");
}

// Two series issue the same counter value; settling one device's serial leaves the other's.
TEST_P(SerialPoolTest, SettlingTouchesOnlyItsOwnSeries) {
    PoolDatabase db;
    ASSERT_NO_FATAL_FAILURE(open(&db));
    SerialPool pool(db);
    QString error;
    // Both series start at 5, so their first takes share value 5. settle must match the series as
    // well as the value.
    ASSERT_TRUE(pool.init_series("A", "KVL+0001", 5, &error)) << error.toStdString();
    ASSERT_TRUE(pool.init_series("B", "LINE2+0001", 5, &error)) << error.toStdString();
    PoolTake a, b;
    ASSERT_TRUE(pool.take("A", device(0), &a, &error)) << error.toStdString();
    ASSERT_TRUE(pool.take("B", device(1), &b, &error)) << error.toStdString();
    ASSERT_EQ(a.value, b.value);
    ASSERT_TRUE(pool.settle(a, false, "Pg failed. (code: -1)", &error)) << error.toStdString();

    QSqlQuery rows(db.db());
    // There are exactly two rows: A's row is void and B's is still issued.
    ASSERT_TRUE(rows.exec("SELECT series, state FROM kvl_serials ORDER BY series"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toString(), "A");
    EXPECT_EQ(rows.value(1).toString(), "void");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toString(), "B");
    EXPECT_EQ(rows.value(1).toString(), "issued");
    EXPECT_FALSE(rows.next());
}

TEST_P(SerialPoolTest, ASeriesNeverWrapsPastItsCounterWidth) {
    PoolDatabase db;
    ASSERT_NO_FATAL_FAILURE(open(&db));
    SerialPool pool(db);
    QString error;
    // The counter "99" is two digits wide, so start 100 cannot be printed and init fails.
    EXPECT_FALSE(pool.init_series("A", "KVL+99", 100, &error));
    EXPECT_TRUE(error.contains("does not fit")) << error.toStdString();
    // Without a start, the series begins at 98 and holds only 98 and 99. The third take reports
    // exhaustion, issued stays 2 and next_serial is empty.
    ASSERT_TRUE(pool.init_series("A", "KVL+97", -1, &error)) << error.toStdString();
    PoolTake take;
    ASSERT_TRUE(pool.take("A", device(0), &take, &error));
    ASSERT_TRUE(pool.take("A", device(1), &take, &error));
    EXPECT_EQ(take.serial, "KVL+99");
    EXPECT_FALSE(pool.take("A", device(2), &take, &error));
    EXPECT_TRUE(error.contains("serial counter exhausted")) << error.toStdString();
    SeriesStatus status;
    ASSERT_TRUE(pool.series_status("A", &status, &error));
    EXPECT_EQ(status.issued, 2);
    EXPECT_TRUE(status.next_serial.isEmpty());
}

TEST_P(SerialPoolTest, ANewerSchemaIsRefused) {
    {
        PoolDatabase db;
        ASSERT_NO_FATAL_FAILURE(open(&db));
        QString error;
        ASSERT_TRUE(db.exec("UPDATE kvl_schema SET version = 3", "test", &error))
            << error.toStdString();
    }
    PoolUrl url;
    QString error;
    ASSERT_TRUE(PoolUrl::parse(test_db.url(), &url, &error));
    PoolDatabase db;
    // The open is refused and leaves db closed.
    EXPECT_FALSE(db.open(url, &error));
    EXPECT_TRUE(error.contains("schema version 3, newer than this tool's 2"))
        << error.toStdString();
    EXPECT_FALSE(db.is_open());
}

TEST_P(SerialPoolTest, ManyConnectionsTakingAtOnceNeverShareASerial) {
    {
        PoolDatabase db;
        ASSERT_NO_FATAL_FAILURE(open(&db));
        QString error;
        ASSERT_TRUE(SerialPool(db).init_series("A", "L+000000", 1, &error));
    }
    // 6 threads of 25 takes each make 150 takes, each thread on its own connection.
    constexpr int kThreads = 6;
    constexpr int kTakes = 25;
    std::vector<std::vector<qint64>> values(kThreads);
    std::vector<QString> errors(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own slot of values and errors, so the vectors need no lock.
        // A thread stops at its first failure and leaves the message in errors[t].
        threads.emplace_back([&, t] {
            PoolUrl url;
            PoolDatabase db;
            if (!PoolUrl::parse(test_db.url(), &url, &errors[t]) || !db.open(url, &errors[t]))
                return;
            SerialPool pool(db);
            for (int i = 0; i < kTakes; ++i) {
                PoolTake take;
                if (!pool.take("A", device(t), &take, &errors[t]))
                    return;
                values[t].push_back(take.value);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // There are 150 distinct values with minimum 1 and maximum 150, so every value 1 to 150 was
    // issued exactly once. Each thread's values must also be rising.
    std::set<qint64> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(errors[t].isEmpty()) << errors[t].toStdString();
        EXPECT_TRUE(std::is_sorted(values[t].begin(), values[t].end()));
        all.insert(values[t].begin(), values[t].end());
    }
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kTakes));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kThreads * kTakes);
}

TEST_P(SerialPoolTest, RecordsAreListedOldestFirstAndFiltered) {
    PoolDatabase db;
    ASSERT_NO_FATAL_FAILURE(open(&db));
    ProductionRecords records(db);
    QString error;
    // Builds a record for station "st" with steps fw,pg. A FAIL record also gets failed_step pg
    // and the cause.
    const auto record = [](const char* at, const char* serial, const char* result) {
        ProductionRecord r;
        r.recorded_at = at;
        r.station = "st";
        r.serial = serial;
        r.result = result;
        r.steps = "fw,pg";
        if (QString(result) == "FAIL") {
            r.failed_step = "pg";
            r.cause = "Pg failed. (code: -1)";
        }
        return r;
    };
    ASSERT_TRUE(records.add(record("2026-12-01T08:00:00.000Z", "S+1", "PASS"), &error))
        << error.toStdString();
    ASSERT_TRUE(records.add(record("2026-12-02T08:00:00.000Z", "S+2", "FAIL"), &error));
    ASSERT_TRUE(records.add(record("2026-12-03T08:00:00.000Z", "S+3", "PASS"), &error));

    std::vector<ProductionRecord> found;
    // An empty filter returns all three records oldest first. Index 1 is the FAIL record, with its
    // step and cause read back.
    ASSERT_TRUE(records.list({}, &found, &error));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].serial, "S+2");
    EXPECT_EQ(found[1].failed_step, "pg");
    EXPECT_EQ(found[1].cause, "Pg failed. (code: -1)");
    // A first filter field from the second day on leaves two records. A second field equal to S+3
    // leaves only that serial's record.
    ASSERT_TRUE(records.list({"2026-12-02T00:00:00.000Z", ""}, &found, &error));
    EXPECT_EQ(found.size(), 2u);
    ASSERT_TRUE(records.list({"", "S+3"}, &found, &error));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].recorded_at, "2026-12-03T08:00:00.000Z");
    // A filter value is data, never SQL.
    ASSERT_TRUE(records.list({"", "x' OR '1'='1"}, &found, &error));
    EXPECT_TRUE(found.empty());
}

// Runs every SerialPoolTest on SQLite and on PostgreSQL, naming each instance with backend_name.
INSTANTIATE_TEST_SUITE_P(Backends, SerialPoolTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return pool_test::backend_name(info.param); });

// The path's folder does not exist, so open fails. The error must quote the URL text.
TEST(SerialPoolUnreachable, OpenFailsWithTheCauseAndTheUrl) {
    PoolUrl url;
    QString error;
    ASSERT_TRUE(PoolUrl::parse("sqlite:/nonexistent-folder/pool.sqlite", &url, &error));
    PoolDatabase db;
    EXPECT_FALSE(db.open(url, &error));
    EXPECT_TRUE(error.contains("sqlite:/nonexistent-folder/pool.sqlite")) << error.toStdString();
}

} // namespace
