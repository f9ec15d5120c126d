// The schema's ordered steps on SQLite and on PostgreSQL: an older database is brought up to the
// last step with its data, a failing step leaves it as it was, a newer one is refused.

#include "pool_test_db.h"

#include "pool_database.h"
#include "pool_schema.h"
#include "serial_pool.h"

#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

using pool_schema::Migration;
using pool_test::Backend;

// Steps a later tool might add: a column, then rows that need it.
QStringList add_note_column(bool) {
    return {QStringLiteral("ALTER TABLE kvl_records ADD COLUMN note TEXT"),
            QStringLiteral("CREATE TABLE kvl_test_later (id INTEGER)")};
}
QStringList fill_note(bool) {
    return {QStringLiteral("UPDATE kvl_records SET note = 'kept'")};
}
QStringList broken_step(bool) {
    return {QStringLiteral("CREATE TABLE kvl_test_broken (id INTEGER)"),
            QStringLiteral("THIS IS NOT SQL")};
}

std::vector<Migration> with(std::vector<Migration> later) {
    std::vector<Migration> steps = pool_schema::migrations();
    steps.insert(steps.end(), later.begin(), later.end());
    return steps;
}

class PoolSchemaTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        KVL_CREATE_TEST_POOL(test_db, GetParam());
        PoolUrl url;
        QString error;
        ASSERT_TRUE(PoolUrl::parse(test_db.url(), &url, &error)) << error.toStdString();
        ASSERT_TRUE(db.open(url, &error)) << error.toStdString();
    }

    int version() {
        int v = -1;
        QString error;
        EXPECT_TRUE(pool_schema::version_of(db, &v, &error)) << error.toStdString();
        return v;
    }

    bool table_exists(const QString& name) {
        QSqlQuery query(db.db());
        return query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(name));
    }

    pool_test::TestPoolDb test_db;
    PoolDatabase db;
};

TEST_P(PoolSchemaTest, ThisToolsStepsAreNumberedInOrderUpToItsVersion) {
    const auto& steps = pool_schema::migrations();
    ASSERT_FALSE(steps.empty());
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].version, static_cast<int>(i) + 1);
    EXPECT_EQ(steps.back().version, PoolDatabase::kSchemaVersion);
    EXPECT_EQ(version(), PoolDatabase::kSchemaVersion); // a new database got every step
}

TEST_P(PoolSchemaTest, AnOlderDatabaseIsBroughtUpStepByStepWithItsData) {
    QString error;
    SerialPool pool(db);
    ASSERT_TRUE(pool.init_series("line1", "SN+0100", -1, &error)) << error.toStdString();
    PoolTake take;
    ASSERT_TRUE(pool.take("line1", PoolDevice{"st", "1", "2", "p"}, &take, &error));
    ASSERT_TRUE(db.exec("INSERT INTO kvl_records (recorded_at, station, result) "
                        "VALUES ('2026-01-01T00:00:00.000Z', 'st', 'PASS')",
                        "test", &error))
        << error.toStdString();

    const auto later = with({{3, "a note per record", &add_note_column}, {4, "notes", &fill_note}});
    ASSERT_TRUE(pool_schema::ensure(db, later, &error)) << error.toStdString();
    EXPECT_EQ(version(), 4);
    QSqlQuery note(db.db());
    ASSERT_TRUE(note.exec("SELECT note FROM kvl_records"));
    ASSERT_TRUE(note.next());
    EXPECT_EQ(note.value(0).toString(), "kept");
    note.finish();
    SeriesStatus status;
    ASSERT_TRUE(pool.series_status("line1", &status, &error)) << error.toStdString();
    EXPECT_EQ(status.issued, 1);
    EXPECT_EQ(status.next_serial, "SN+0102");

    // Opened again, a database at the last step is left as it is.
    ASSERT_TRUE(pool_schema::ensure(db, later, &error)) << error.toStdString();
    EXPECT_EQ(version(), 4);
    // And a tool that knows only version 2 refuses it.
    EXPECT_FALSE(pool_schema::ensure(db, &error));
    EXPECT_TRUE(error.contains("schema version 4, newer than this tool's 2"))
        << error.toStdString();
}

TEST_P(PoolSchemaTest, AFailingStepLeavesTheDatabaseAsItWas) {
    QString error;
    const auto later =
        with({{3, "a note per record", &add_note_column}, {4, "broken", &broken_step}});
    EXPECT_FALSE(pool_schema::ensure(db, later, &error));
    EXPECT_TRUE(error.contains("schema step to version 4 (broken) failed, the database stays at "
                               "version 2"))
        << error.toStdString();
    EXPECT_EQ(version(), 2);
    // Every step of the failed attempt is undone, the earlier good one too.
    EXPECT_FALSE(table_exists("kvl_test_later"));
    EXPECT_FALSE(table_exists("kvl_test_broken"));
    // A step list with a gap is refused before anything is done.
    EXPECT_FALSE(pool_schema::ensure(db, with({{4, "gap", &fill_note}}), &error));
    EXPECT_TRUE(error.contains("out of order")) << error.toStdString();
    EXPECT_EQ(version(), 2);
}

// A database a version-1 tool made, with its data, is brought up to version 2 in one
// transaction: the lease tables, the columns and the dashboard's indexes, the data kept.
TEST_P(PoolSchemaTest, AVersion1DatabaseIsBroughtUpTo2WithItsData) {
    pool_test::TestPoolDb old;
    QString error;
    ASSERT_TRUE(old.create(GetParam(), &error)) << error.toStdString();
    PoolUrl url;
    ASSERT_TRUE(PoolUrl::parse(old.url(), &url, &error));
    const std::vector<Migration> v1 = {pool_schema::migrations().front()};
    {
        PoolDatabase d;
        ASSERT_TRUE(d.open_unchecked(url, &error)) << error.toStdString();
        ASSERT_TRUE(pool_schema::ensure(d, v1, &error)) << error.toStdString();
        ASSERT_TRUE(SerialPool(d).init_series("line1", "SN+0100", -1, &error));
        PoolTake take;
        ASSERT_TRUE(SerialPool(d).take("line1", PoolDevice{"st", "1", "2", "p"}, &take, &error))
            << error.toStdString();
        ASSERT_TRUE(d.exec("INSERT INTO kvl_records (recorded_at, station, serial, result) "
                           "VALUES ('2026-01-01T00:00:00.000Z', 'st', 'SN+0101', 'PASS')",
                           "test", &error))
            << error.toStdString();
    }
    PoolDatabase d;
    ASSERT_TRUE(d.open(url, &error)) << error.toStdString();
    int v = 0;
    ASSERT_TRUE(pool_schema::version_of(d, &v, &error));
    EXPECT_EQ(v, 2);
    QSqlQuery q(d.db());
    ASSERT_TRUE(q.exec("SELECT serial, lease_id FROM kvl_serials"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "SN+0101");
    EXPECT_TRUE(q.value(1).isNull());
    ASSERT_TRUE(q.exec("SELECT serial, journal_id FROM kvl_records"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "SN+0101");
    QString id;
    ASSERT_TRUE(SerialPool(d).pool_id(&id, &error)) << error.toStdString();
    EXPECT_EQ(id.size(), 36);
    const QString indexes = d.postgresql()
                                ? "SELECT indexname FROM pg_indexes WHERE tablename LIKE 'kvl_%'"
                                : "SELECT name FROM sqlite_master WHERE type = 'index'";
    ASSERT_TRUE(q.exec(indexes));
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    for (const char* name :
         {"kvl_records_time", "kvl_records_station", "kvl_records_serial", "kvl_records_ic_uuid",
          "kvl_records_efuse", "kvl_records_journal", "kvl_serials_time", "kvl_serials_station",
          "kvl_serials_serial", "kvl_serials_ic_uuid", "kvl_serials_lease", "kvl_leases_station"})
        EXPECT_TRUE(names.contains(name)) << name;
}

// A version-1 database on which the second step fails stays at version 1, without any part of
// the second step.
TEST_P(PoolSchemaTest, AFailingStepTo2LeavesAVersion1DatabaseAsItWas) {
    pool_test::TestPoolDb old;
    QString error;
    ASSERT_TRUE(old.create(GetParam(), &error)) << error.toStdString();
    PoolUrl url;
    ASSERT_TRUE(PoolUrl::parse(old.url(), &url, &error));
    PoolDatabase d;
    ASSERT_TRUE(d.open_unchecked(url, &error)) << error.toStdString();
    ASSERT_TRUE(pool_schema::ensure(d, {pool_schema::migrations().front()}, &error));
    // A table in the way of the step's own.
    ASSERT_TRUE(d.exec("CREATE TABLE kvl_leases (x INTEGER)", "test", &error));
    EXPECT_FALSE(pool_schema::ensure(d, &error));
    EXPECT_TRUE(error.contains("schema step to version 2")) << error.toStdString();
    EXPECT_TRUE(error.contains("stays at version 1")) << error.toStdString();
    int v = 0;
    ASSERT_TRUE(pool_schema::version_of(d, &v, &error));
    EXPECT_EQ(v, 1);
    QSqlQuery q(d.db());
    EXPECT_FALSE(q.exec("SELECT id FROM kvl_pool"));
    q.finish();
    EXPECT_FALSE(q.exec("SELECT lease_id FROM kvl_serials"));
}

// A station whose tool knows version 1 only meets a version-2 pool: refused, as any newer one.
TEST_P(PoolSchemaTest, AVersion1StationMeetingAVersion2PoolIsRefused) {
    QString error;
    EXPECT_FALSE(pool_schema::ensure(db, {pool_schema::migrations().front()}, &error));
    EXPECT_TRUE(error.contains("schema version 2, newer than this tool's 1; update the tool on "
                               "this station"))
        << error.toStdString();
    EXPECT_EQ(version(), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, PoolSchemaTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return pool_test::backend_name(info.param); });

} // namespace
