// The CSV result file a job writes per device, as the result log lays it out.

#include "job_run.h"

#include <QDate>

namespace job_test {
namespace {

class JobCsvTest : public JobRunTest {
protected:
    void SetUp() override {
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path()); // csv_log/ lands in the working directory
    }
    void TearDown() override { QDir::setCurrent(previous); }

    QString previous;
};

TEST_F(JobCsvTest, PgJobWritesOneFileNamedAfterTheCleanedSerial) {
    write_text("run.cfg", "VID = 0x5d2f\nSERIAL = \"KVL/A+000100\"\n");
    auto chip = add_running_bridge({}, {1, 15, 8, 0, 20240131});
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    data.settings.MenuOthers = menu_others::kGenerateCsv;
    data.pg.product = "KVL Disk";
    run_job();

    ASSERT_TRUE(finished);
    ASSERT_TRUE(outcome[path_of(*chip)].pass) << outcome[path_of(*chip)].reason.toStdString();
    EXPECT_EQ(outcome[path_of(*chip)].serial, "KVL/A+000101");
    const QStringList files = QDir(dir.filePath("csv_log")).entryList(QDir::Files);
    ASSERT_EQ(files, QStringList{"KVL_A+000101.csv"});
    QFile csv(dir.filePath("csv_log/" + files.front()));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString today = QDate::currentDate().toString("M/d/yyyy");
    const QString expected =
        "Date,Product,Serial Number,Read Device FW Version,MP Write FW Version,PG Result\n" +
        today + ",KVL Disk,KVL/A+000101,1.15.8,0,Pass\n";
    EXPECT_EQ(QString::fromUtf8(csv.readAll()).toStdString(), expected.toStdString());
}

// A record that cannot be written is reported with its file and cause; the device's result
// stays as the steps made it.
TEST_F(JobCsvTest, ALostRecordIsReportedAndTheResultStays) {
    write_text("csv_log", "a file where the folder should be");
    auto chip = add_running_bridge({}, {1, 15, 8, 0, 20240131});
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    data.settings.MenuOthers = menu_others::kGenerateCsv;
    run_job();

    ASSERT_TRUE(finished);
    const QString path = path_of(*chip);
    EXPECT_TRUE(outcome[path].pass) << outcome[path].reason.toStdString();
    ASSERT_EQ(notices[path].size(), 1);
    EXPECT_TRUE(notices[path].front().startsWith("CSV record lost: "))
        << notices[path].front().toStdString();
    EXPECT_TRUE(notices[path].front().contains("KVL+000101.csv cannot be opened"))
        << notices[path].front().toStdString();
}

} // namespace
} // namespace job_test
