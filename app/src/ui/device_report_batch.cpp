/*
 * Collects device reports from any thread under mutex_ and hands them to this object's thread in
 * batches. The first add after a flush queues schedule(), which starts a single-shot timer for
 * what is left of kIntervalMs. The timer's flush() then swaps out the pending list and emits it.
 */
#include "device_report_batch.h"

#include <algorithm>

DeviceReportBatch::DeviceReportBatch(QObject* parent) : QObject(parent), timer_(this) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &DeviceReportBatch::flush);
}

void DeviceReportBatch::add_state(const QString& path, const QString& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    entry_locked(path).state = state;
    arm_locked();
}

void DeviceReportBatch::add_progress(const QString& path, qint64 value, qint64 maximum) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceReport& entry = entry_locked(path);
    entry.hasProgress = true;
    entry.value = value;
    entry.maximum = maximum;
    arm_locked();
}

void DeviceReportBatch::add_result(const QString& path, bool pass, const QString& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    entry_locked(path).result = DeviceReport::Result{pass, reason};
    open_.remove(path);
    arm_locked();
}

DeviceReport& DeviceReportBatch::entry_locked(const QString& path) {
    // open_ holds an index into pending_. A path removed by add_result gets a new entry appended
    // after its closed one.
    const auto open = open_.constFind(path);
    if (open != open_.constEnd())
        return pending_[*open];
    open_.insert(path, pending_.size());
    pending_.append(DeviceReport{});
    pending_.back().path = path;
    return pending_.back();
}

void DeviceReportBatch::arm_locked() {
    // armed_ stays set until flush(), so a burst of adds queues only one schedule() call.
    if (armed_)
        return;
    armed_ = true;
    QMetaObject::invokeMethod(this, &DeviceReportBatch::schedule, Qt::QueuedConnection);
}

void DeviceReportBatch::schedule() {
    if (timer_.isActive())
        return;
    // The first report after a quiet spell shows at once; a stream of them once an interval.
    const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : kIntervalMs;
    timer_.start(static_cast<int>(std::max<qint64>(0, kIntervalMs - since)));
}

void DeviceReportBatch::flush() {
    // Stopping the timer lets a direct flush() call take the place of the pending timed one.
    timer_.stop();
    QVector<DeviceReport> reports;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reports.swap(pending_);
        open_.clear();
        armed_ = false;
    }
    sinceFlush_.start();
    if (!reports.isEmpty())
        emit batch_ready(reports);
}
