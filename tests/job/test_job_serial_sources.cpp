// A job record whose PG step would take serials from the pool and from the barcode scanner at
// once fails each device before anything is written to it (the front ends refuse such a job;
// this is the workers' own guard).

#include "job_run.h"

namespace job_test {
namespace {

TEST_F(JobRunTest, PoolAndScannedSerialsTogetherFailEachDeviceUntouched) {
    auto chip = add_running_bridge();
    const auto before = chip->read_flash(0, chip->flash_size());
    data.settings.MenuPG |= menu_pg::kSerialFromBarcode;
    data.barcode_serials.insert(path_of(*chip), QStringLiteral("SCAN0001"));
    data.line.pool_url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("pool.sqlite"));
    data.line.series = QStringLiteral("line1");
    data.line.station = QStringLiteral("st");
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_TRUE(o.reason.contains("from the serial pool and from the barcode"))
        << o.reason.toStdString();
    EXPECT_EQ(chip->read_flash(0, chip->flash_size()), before);
}

} // namespace
} // namespace job_test
