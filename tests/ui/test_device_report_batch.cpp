// DeviceReportBatch: reports from the job's thread reach the window's thread as batches holding
// each device's latest state and progress, in report order around each device's result.

// The fixture first: it includes sim/bus.h before Qt's keyword macros.
#include "ui_fixture.h"

#include "device_report_batch.h"

#include <functional>
#include <thread>
#include <vector>

namespace {

using Batch = QVector<DeviceReport>;

// The batches `batch` hands over once the loop runs, after `add` has reported from a thread of
// its own (so that the reports cross threads as a job's do).
std::vector<Batch> batches_after(DeviceReportBatch& batch,
                                 const std::function<void(DeviceReportBatch&)>& add) {
    std::vector<Batch> seen;
    QObject::connect(&batch, &DeviceReportBatch::batch_ready,
                     [&seen](const Batch& reports) { seen.push_back(reports); });
    std::thread job([&] { add(batch); });
    job.join();
    // Empty when nothing came in time: the callers' checks fail then.
    if (!QTest::qWaitFor([&] { return !seen.empty(); }, 10000))
        return {};
    return seen;
}

TEST(DeviceReportBatch, ABurstOfReportsIsOneEntryPerDeviceWithItsLatestValues) {
    ui_test::qt_app();
    DeviceReportBatch batch;
    const std::vector<Batch> seen = batches_after(batch, [](DeviceReportBatch& b) {
        for (qint64 chunk = 1; chunk <= 1000; ++chunk) {
            b.add_progress("dev1", chunk * 64, 64000);
            b.add_progress("dev2", chunk * 32, 64000);
        }
        b.add_state("dev1", "UPDATING");
        b.add_state("dev2", "WAITING");
        b.add_state("dev2", "UPDATING");
    });
    ASSERT_EQ(seen.size(), 1u);
    const Batch& reports = seen.front();
    ASSERT_EQ(reports.size(), 2);
    struct Expected {
        const char* path;
        qint64 value;
    } expected[] = {{"dev1", 64000}, {"dev2", 32000}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(reports[i].path, expected[i].path);
        EXPECT_TRUE(reports[i].hasProgress);
        EXPECT_EQ(reports[i].value, expected[i].value);
        EXPECT_EQ(reports[i].maximum, 64000);
        ASSERT_TRUE(reports[i].state);
        EXPECT_EQ(*reports[i].state, "UPDATING");
        EXPECT_FALSE(reports[i].result);
    }
}

TEST(DeviceReportBatch, AResultEndsItsDevicesEntrySoThatLaterReportsFollowIt) {
    ui_test::qt_app();
    DeviceReportBatch batch;
    const std::vector<Batch> seen = batches_after(batch, [](DeviceReportBatch& b) {
        b.add_progress("dev1", 900, 1000);
        b.add_state("dev1", "PASS");
        b.add_result("dev1", true, QString());
        b.add_state("dev2", "FAIL");
        b.add_result("dev2", false, "Write flash failed.");
        // The next job on dev1, before the batch was taken.
        b.add_state("dev1", "WAITING");
        b.add_progress("dev1", 0, 2000);
    });
    ASSERT_EQ(seen.size(), 1u);
    const Batch& r = seen.front();
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r[0].path, "dev1");
    EXPECT_EQ(*r[0].state, "PASS");
    EXPECT_EQ(r[0].value, 900);
    ASSERT_TRUE(r[0].result);
    EXPECT_TRUE(r[0].result->pass);
    EXPECT_EQ(r[1].path, "dev2");
    ASSERT_TRUE(r[1].result);
    EXPECT_FALSE(r[1].result->pass);
    EXPECT_EQ(r[1].result->reason, "Write flash failed.");
    EXPECT_EQ(r[2].path, "dev1");
    EXPECT_EQ(*r[2].state, "WAITING");
    EXPECT_EQ(r[2].value, 0);
    EXPECT_EQ(r[2].maximum, 2000);
    EXPECT_FALSE(r[2].result);
}

TEST(DeviceReportBatch, FlushHandsOverAtOnceAndOnlyWhatIsPending) {
    ui_test::qt_app();
    DeviceReportBatch batch;
    std::vector<Batch> seen;
    QObject::connect(&batch, &DeviceReportBatch::batch_ready,
                     [&seen](const Batch& reports) { seen.push_back(reports); });
    batch.flush();
    EXPECT_TRUE(seen.empty());
    batch.add_state("dev1", "UPDATING");
    batch.flush();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front().size(), 1);
    // The flush that was on its way finds nothing left.
    QTest::qWait(3 * DeviceReportBatch::kIntervalMs);
    EXPECT_EQ(seen.size(), 1u);
}

} // namespace
