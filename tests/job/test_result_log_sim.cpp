// The result log's readings of a virtual bridge and of image files.

#include "job_sim.h"

#include "job_result_flags.h"
#include "tool_settings_record.h"
#include "update_result_log.h"

#include <QFile>
#include <QTemporaryDir>

namespace job_test {
namespace {

// Builds on JobSimTest for the simulated bus, bridges and disks used here, and adds a temporary
// folder for image files.
class ResultLogSimTest : public JobSimTest {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Writes a firmware image carrying the given version to fw.bin and returns its path. Each call
    // overwrites the same file.
    QString write_image(const FwVersionRecord& version) {
        imagegen::FirmwareImageSpec spec;
        spec.version = version;
        const QString path = dir.filePath("fw.bin");
        EXPECT_TRUE(
            imagegen::write_image_file(path.toStdString(), imagegen::build_firmware_image(spec)));
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(ResultLogSimTest, ReadsTheRunningFirmwareVersion) {
    auto running = add_running_bridge({}, {1, 15, 8, 0, 20240131});
    Dlist::DEVICE_INF record = record_of(disk(bus->disk_number(*running)));
    // Only the first three parts of the version appear in the reported string.
    EXPECT_EQ(UpdateResultLog::device_fw_version(record), "1.15.8");

    // No bridge runs at disk 42, so the version reads as an empty string.
    Dlist::DEVICE_INF absent = record_of(disk(42));
    EXPECT_EQ(UpdateResultLog::device_fw_version(absent), QString());
}

TEST_F(ResultLogSimTest, ReadsAnImageFileVersion) {
    EXPECT_EQ(UpdateResultLog::image_fw_version(write_image({1, 16, 2, 0, 20250101})), "1.16.2");
    EXPECT_EQ(UpdateResultLog::image_fw_version(dir.filePath("missing.bin")), QString());
}

TEST_F(ResultLogSimTest, PgJobAndFirmwareJobOnADevice) {
    auto running = add_running_bridge({}, {1, 15, 8, 0, 20240131});
    Dlist::DEVICE_INF record = record_of(disk(bus->disk_number(*running)));
    const QString image = write_image({1, 16, 2, 0, 20250101});
    // The row's date is today's date in month/day/year form without leading zeros, so the expected
    // text is built the same way.
    const QString today = QDate::currentDate().toString("M/d/yyyy");

    UpdateResultLog pg;
    pg.start_reading_device(menu_update::kStepPg, record);
    pg.finish_reading_image("KVL4410", "SN1", image, job_result::kPg);
    // A PG-only job puts the device version in the read column and 0 in the write column, and the
    // PG pass bit gives Pass.
    EXPECT_EQ(pg.rows()[1].join(','), today + ",KVL4410,SN1,1.15.8,0,Pass");

    UpdateResultLog fw;
    fw.start_reading_device(menu_update::kStepFirmware, record);
    fw.finish_reading_image("KVL4410", "SN2", image, 0);
    // A firmware job puts 0 in the read column and the image version in the write column. With no
    // pass bits the result is Fail.
    EXPECT_EQ(fw.rows()[1].join(','), today + ",KVL4410,SN2,0,1.16.2,Fail");

    const QString folder = dir.filePath(UpdateResultLog::default_folder());
    // write() returns 0 on success and names the file after the serial.
    ASSERT_EQ(fw.write(folder), 0);
    QFile written(folder + "/SN2.csv");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "Date,Product,Serial Number,Read Device FW Version,"
                                 "MP Write FW Version,FW Update Result\n" +
                                     (today + ",KVL4410,SN2,0,1.16.2,Fail\n").toLatin1());
}

} // namespace
} // namespace job_test
