// Production records of many workers that finish at once: each record written exactly once,
// and a record the database refuses fails alone.

#include "job_line.h"

#include "log_capture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Twelve workers each build their own JobLine from the same LineSettings and block on one
// condition variable, so all of them reach finish_device at nearly the same moment; afterwards the
// test reads the SQLite file back and expects eleven rows.
TEST(JobLineRecords, WorkersFinishingTogetherEachLeaveOneRecordAndARefusedOneFailsAlone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LineSettings line;
    line.station = QStringLiteral("station-7");
    line.records_url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("records.sqlite"));
    testing_support::LogCapture log;

    constexpr int kWorkers = 12;
    // asprintf("SN%02d", 5) gives "SN05", which is the serial the log line checked at the end
    // names.
    constexpr int kRefused = 5; // its record lacks the result the table requires
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> workers;
    workers.reserve(kWorkers);
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&, i] {
            JobLine job_line(line);
            ProductionRecord r;
            r.serial = QString::asprintf("SN%02d", i);
            r.result = i == kRefused ? QString() : QStringLiteral("PASS");
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate is read under the same mutex as started, so a worker that reaches the
            // wait after notify_all has already run still goes on, and spurious wakeups are
            // ignored.
            go.wait(lock, [&] { return started; });
            // Unlocking before finish_device lets the record writes overlap instead of running one
            // by one under the test's mutex.
            lock.unlock();
            job_line.finish_device(true, QString(), r);
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& t : workers)
        t.join();

    PoolUrl url;
    QString error;
    ASSERT_TRUE(PoolUrl::parse(line.records_url, &url, &error)) << error.toStdString();
    PoolDatabase db;
    ASSERT_TRUE(db.open(url, &error)) << error.toStdString();
    std::vector<ProductionRecord> records;
    ASSERT_TRUE(ProductionRecords(db).list(RecordFilter{}, &records, &error))
        << error.toStdString();
    std::set<QString> serials;
    for (const ProductionRecord& r : records) {
        serials.insert(r.serial);
        EXPECT_EQ(r.station, QStringLiteral("station-7"));
        EXPECT_FALSE(r.recorded_at.isEmpty());
    }
    // Both rows and distinct serials are counted, because eleven rows with one serial repeated
    // would mean one record written twice and another lost.
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kWorkers - 1));
    EXPECT_EQ(serials.size(), static_cast<std::size_t>(kWorkers - 1));
    EXPECT_EQ(serials.count(QString::asprintf("SN%02d", kRefused)), 0u);
    EXPECT_TRUE(log.contains("Production record of SN05 not written"));
}

} // namespace
