/*
 * Tests QCSV, which writes a table of cells to a file in a folder: cells joined by the separator,
 * every row ended by the terminator, no quoting, missing folders created, and existing content
 * replaced or extended depending on the overwrite flag. A failed open or write returns -1 and logs
 * a line naming the path. A write cut short by a file-size limit leaves the earlier file as it
 * was. Each test builds its own QCSV and reads the result back through the fixture's helper.
 */
#include "file_size_limit.h"
#include "log_capture.h"
#include "qcsv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class QcsvTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // If the file cannot be opened, the failure is recorded and an empty array is returned, so the
    // comparison that follows still runs and shows the difference.
    QByteArray read(const QString& path) const {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }

    QTemporaryDir dir;
};

TEST_F(QcsvTest, WritesCellsRawWithSeparatorAndTerminator) {
    QCSV csv;
    EXPECT_TRUE(csv.overwrite());
    EXPECT_EQ(csv.separator(), QLatin1Char(','));
    EXPECT_EQ(csv.terminator(), QLatin1Char('\n'));
    const QCSV::Table table = {{"Date", "Product", "Serial Number"},
                               {"12/4/2024", "KVL4410, rev B", "\"quoted\""}};
    ASSERT_EQ(csv.write_raw(table, "a.csv", dir.path()), 0);
    // No quoting: the separator inside a cell shifts the following columns.
    EXPECT_EQ(read(dir.filePath("a.csv")),
              "Date,Product,Serial Number\n12/4/2024,KVL4410, rev B,\"quoted\"\n");
}

TEST_F(QcsvTest, OtherSeparatorsAndAnEmptyTable) {
    QCSV csv;
    csv.set_separator(QLatin1Char(';'));
    csv.set_terminator(QLatin1Char('|'));
    // The terminator follows every row, the last one too: rows {a,b} and {c} give "a;b|c|".
    ASSERT_EQ(csv.write_raw({{"a", "b"}, {"c"}}, "s.csv", dir.path()), 0);
    EXPECT_EQ(read(dir.filePath("s.csv")), "a;b|c|");
    // An empty table still rewrites the file, leaving it at zero bytes.
    ASSERT_EQ(csv.write_raw({}, "s.csv", dir.path()), 0);
    EXPECT_EQ(read(dir.filePath("s.csv")), QByteArray());
}

TEST_F(QcsvTest, MissingFoldersAreCreated) {
    const QString folder = dir.filePath("deep/er/csv_log");
    QCSV csv;
    ASSERT_EQ(csv.write_raw({{"x"}}, "n.csv", folder), 0);
    EXPECT_EQ(read(folder + "/n.csv"), "x\n");
}

TEST_F(QcsvTest, OverwriteReplacesAndAppendAdds) {
    QCSV csv;
    ASSERT_EQ(csv.write_raw({{"first"}}, "f.csv", dir.path()), 0);
    ASSERT_EQ(csv.write_raw({{"second"}}, "f.csv", dir.path()), 0);
    EXPECT_EQ(read(dir.filePath("f.csv")), "second\n");
    csv.set_overwrite(false);
    // With overwrite off, the new rows go after the existing content.
    ASSERT_EQ(csv.write_raw({{"third"}}, "f.csv", dir.path()), 0);
    EXPECT_EQ(read(dir.filePath("f.csv")), "second\nthird\n");
}

TEST_F(QcsvTest, UnopenableFileIsLoggedAndRefused) {
    // The folder's name is taken by a file, so nothing can be opened inside it.
    const QString blocked = dir.filePath("blocked");
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (bool overwrite : {true, false}) {
        testing_support::LogCapture log;
        QCSV csv;
        csv.set_overwrite(overwrite);
        EXPECT_EQ(csv.write_raw({{"x"}}, "r.csv", blocked), -1);
        const auto lines = log.matching("Open " + blocked.toStdString() + "/r.csv failed.");
        ASSERT_EQ(lines.size(), 1u) << overwrite;
        // The match must be at position 0, so the line has to begin with the critical tag and the
        // method name.
        EXPECT_EQ(lines[0].rfind("[CRITICAL]QCSV::write_raw(", 0), 0u) << lines[0];
    }
}

TEST_F(QcsvTest, FailedRewriteKeepsThePreviousFile) {
    QCSV csv;
    ASSERT_EQ(csv.write_raw({{"old", "row"}}, "k.csv", dir.path()), 0);
    QStringList wide;
    // That is 400 cells of 10 characters plus 399 separators, about 4400 bytes, well past the
    // 1024-byte limit.
    for (int i = 0; i < 400; ++i)
        wide << QStringLiteral("0123456789");
    const QCSV::Table big = {wide};
    int result = 0;
    testing_support::LogCapture log;
    {
        testing_support::FileSizeLimit limit(1024);
        if (!limit.active())
            GTEST_SKIP() << "no file size limit on this system";
        result = csv.write_raw(big, "k.csv", dir.path());
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(log.contains("Write " + dir.filePath("k.csv").toStdString() + " failed."));
    EXPECT_EQ(read(dir.filePath("k.csv")), "old,row\n");
    // Hidden files are listed too, so a partial file left beside k.csv would fail this check.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"k.csv"});
}

} // namespace
