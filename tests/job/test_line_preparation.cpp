// The production-line gate both front ends pass before a job: where the serials come from and
// where the records go, and every reason a pool refuses a job before any device is touched.

#include "line_preparation.h"

#include "pool_database.h"
#include "serial_pool.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class LinePreparation : public ::testing::Test {
protected:
    // ASSERT in SetUp stops the test if the temporary directory could not be made, since every
    // path below lives in it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        write(cfgPath(), "VID = 0x5d2f\nSERIAL = \"SN+0100\"\n");
        write(dir.filePath("plain.cfg"), "VID = 0x5d2f\n");
        // Only the PG step is on, so the serial-source checks apply; the last test turns PG off to
        // show that they then do not.
        settings.MenuUpdate = menu_update::kStepPg;
        settings.CfgSel = cfgPath();
    }

    // ASSERT_TRUE in a void helper only returns from this helper, so the caller goes on even if
    // the file was not written.
    static void write(const QString& path, const char* text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QString cfgPath() const { return dir.filePath("run.cfg"); }

    // A pool file with these series (name, SERIAL text, first value; -1: the text's + 1).
    QString pool_with(const std::vector<std::tuple<QString, QString, qint64>>& series) {
        // Each call takes a fresh file name from pools_ (pool0.sqlite, pool1.sqlite, ...), so the
        // pools of one test never share a database.
        const QString url = "sqlite:" + dir.filePath(QString("pool%1.sqlite").arg(pools_++));
        PoolUrl parsed;
        QString error;
        EXPECT_TRUE(PoolUrl::parse(url, &parsed, &error));
        PoolDatabase db;
        EXPECT_TRUE(db.open(parsed, &error)) << error.toStdString();
        SerialPool pool(db);
        // Failures here are EXPECTs, so a pool that did not open or seed still returns its URL and
        // the test's own checks then report it.
        for (const auto& [name, text, start] : series)
            EXPECT_TRUE(pool.init_series(name, text, start, &error)) << error.toStdString();
        return url;
    }

    QTemporaryDir dir;
    ToolSettingsRecord settings = ToolSettingsRecord::defaults();
    // Counts the pool files made so far; only pool_with reads and bumps it.
    int pools_ = 0;
};

// With no pool URL, records go to local_records_url() and the station defaults to the host name
// unless a name is passed.
TEST_F(LinePreparation, WithoutAPoolTheRecordsGoToTheStationsOwnDatabase) {
    LineSettings line;
    EXPECT_EQ(prepare_line(PoolSettings{}, QString(), settings, &line), QString());
    EXPECT_FALSE(line.uses_pool());
    EXPECT_EQ(line.records_url, local_records_url());
    EXPECT_EQ(line.station, QSysInfo::machineHostName());
    EXPECT_EQ(prepare_line(PoolSettings{}, "bench-2", settings, &line), QString());
    EXPECT_EQ(line.station, "bench-2");
}

// With exactly one series in the pool, no choice is needed: prepare_line picks it, and the pool
// database also takes the records.
TEST_F(LinePreparation, APoolThatCanServeGivesItsSeriesAndTakesTheRecords) {
    const QString url = pool_with({{"line1", "SN+0100", -1}});
    LineSettings line;
    ASSERT_EQ(prepare_line(PoolSettings{url, QString()}, "st", settings, &line), QString());
    EXPECT_EQ(line.series, "line1"); // the only one
    EXPECT_EQ(line.pool_url, line.records_url);
    EXPECT_TRUE(line.uses_pool());
}

TEST_F(LinePreparation, EveryReasonAPoolCannotServeRefusesTheJob) {
    const QString two = pool_with({{"a", "SN+0100", -1}, {"b", "XY+0100", -1}});
    // The "end" series is seeded at its last value, 9, so the single take below uses it up and the
    // pool then reports it exhausted.
    const QString last = pool_with({{"end", "SN+9", 9}});
    {
        PoolUrl parsed;
        QString error;
        ASSERT_TRUE(PoolUrl::parse(last, &parsed, &error));
        PoolDatabase db;
        ASSERT_TRUE(db.open(parsed, &error));
        PoolTake take;
        // The block ends db's lifetime before the cases below open the same pool file again.
        ASSERT_TRUE(SerialPool(db).take("end", PoolDevice{"st", "", "", "p"}, &take, &error));
    }
    ToolSettingsRecord plain = settings;
    plain.CfgSel = dir.filePath("plain.cfg");
    ToolSettingsRecord scanned = settings;
    scanned.MenuPG |= menu_pg::kSerialFromBarcode;
    // Holds a reference, which is fine because settings, plain and scanned outlive the cases
    // vector.
    struct Case {
        QString url;
        QString series;
        const ToolSettingsRecord& settings;
        QString says;
    };
    // One case for each refusal: an unreachable path, an empty pool, an unchosen or unknown series
    // among two, an exhausted series, a file with no SERIAL, scanned serials on top of the pool,
    // and a URL with a password.
    const std::vector<Case> cases = {
        {"sqlite:" + dir.filePath("missing/pool.sqlite"), "", settings, "is unreachable"},
        {pool_with({}), "", settings, "holds no series"},
        {two, "", settings, "holds several series (a, b): choose one"},
        {two, "c", settings, "has no series \"c\""},
        {last, "", settings, "serial counter exhausted: series \"end\" ends at 9"},
        {two, "a", plain, "plain.cfg has no SERIAL text"},
        {two, "a", scanned, "barcode"},
        {"postgresql://kvl:secret@/line", "", settings, "must not hold a password"},
    };
    for (const Case& c : cases) {
        LineSettings line;
        const QString refusal =
            prepare_line(PoolSettings{c.url, c.series}, "st", c.settings, &line);
        EXPECT_TRUE(refusal.contains(c.says)) << refusal.toStdString();
        // No refusal may echo the password text from the last case's URL.
        EXPECT_FALSE(refusal.contains("secret")) << refusal.toStdString();
        // A refusal must not leave line set to use a pool.
        EXPECT_FALSE(line.uses_pool()) << c.says.toStdString();
    }
    // Without the PG step no serial is written: neither the file nor the scanner matters.
    for (ToolSettingsRecord s : {plain, scanned}) {
        s.MenuUpdate = menu_update::kStepFirmware;
        LineSettings line;
        // With only the firmware step, pool two with series "a" is accepted even though plain
        // lacks SERIAL and scanned takes barcode serials.
        EXPECT_EQ(prepare_line(PoolSettings{two, "a"}, "st", s, &line), QString());
        EXPECT_FALSE(two_serial_sources(s, PoolSettings{two, "a"}));
    }
}

} // namespace
