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

    const auto later = with({{2, "a note per record", &add_note_column}, {3, "notes", &fill_note}});
    ASSERT_TRUE(pool_schema::ensure(db, later, &error)) << error.toStdString();
    EXPECT_EQ(version(), 3);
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
    EXPECT_EQ(version(), 3);
    // And a tool that knows only version 1 refuses it.
    EXPECT_FALSE(pool_schema::ensure(db, &error));
    EXPECT_TRUE(error.contains("schema version 3, newer than this tool's 1"))
        << error.toStdString();
}

TEST_P(PoolSchemaTest, AFailingStepLeavesTheDatabaseAsItWas) {
    QString error;
    const auto later =
        with({{2, "a note per record", &add_note_column}, {3, "broken", &broken_step}});
    EXPECT_FALSE(pool_schema::ensure(db, later, &error));
    EXPECT_TRUE(error.contains("schema step to version 3 (broken) failed, the database stays at "
                               "version 1"))
        << error.toStdString();
    EXPECT_EQ(version(), 1);
    // Every step of the failed attempt is undone, the earlier good one too.
    EXPECT_FALSE(table_exists("kvl_test_later"));
    EXPECT_FALSE(table_exists("kvl_test_broken"));
    // A step list with a gap is refused before anything is done.
    EXPECT_FALSE(pool_schema::ensure(db, with({{3, "gap", &fill_note}}), &error));
    EXPECT_TRUE(error.contains("out of order")) << error.toStdString();
    EXPECT_EQ(version(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, PoolSchemaTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return pool_test::backend_name(info.param); });

} // namespace
