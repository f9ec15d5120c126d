#pragma once
// DeviceReportBatch: what a job reports of its devices (state text, progress, result) on its way
// to the status tree. Reports arrive from the job's thread once per chunk per device; a tree
// cell change costs a repaint, so the window takes them as one batch at most every
// kIntervalMs, holding only each device's latest state and progress. A device's result closes
// its entry: whatever is reported of that device later (the next job's WAITING) comes in an
// entry after it, so the order of a device's reports survives.

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <mutex>
#include <optional>

struct DeviceReport {
    QString path; // the device's UDK_PATH
    std::optional<QString> state;
    bool hasProgress = false;
    qint64 value = 0;
    qint64 maximum = 0;
    struct Result {
        bool pass = false;
        QString reason;
    };
    std::optional<Result> result;
};

class DeviceReportBatch : public QObject {
    Q_OBJECT
public:
    // About 30 batches a second: the tree looks live, and a station's reports cost one repaint.
    static constexpr int kIntervalMs = 33;

    explicit DeviceReportBatch(QObject* parent = nullptr);

    // Thread-safe. The batch holding them reaches batch_ready on this object's thread.
    void add_state(const QString& path, const QString& state);
    void add_progress(const QString& path, qint64 value, qint64 maximum);
    void add_result(const QString& path, bool pass, const QString& reason);

    // On this object's thread: hands over what is pending now (nothing when nothing is).
    void flush();

signals:
    // On this object's thread, in report order.
    void batch_ready(const QVector<DeviceReport>& reports);

private:
    // Under mutex_: the open entry of `path`, made when there is none.
    DeviceReport& entry_locked(const QString& path);
    // Under mutex_: makes sure a flush is on its way.
    void arm_locked();
    // On this object's thread: starts the timer for what is left of the interval.
    void schedule();

    std::mutex mutex_;
    QVector<DeviceReport> pending_;
    QHash<QString, int> open_; // path -> its entry in pending_ that no result has closed
    bool armed_ = false;

    // This object's thread only.
    QTimer timer_;
    QElapsedTimer sinceFlush_;
};
