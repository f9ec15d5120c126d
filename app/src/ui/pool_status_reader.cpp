/*
 * Runs one pool read at a time on a worker QThread and reports its outcome through status_read on
 * the reader's own thread. refresh answers at once when there is no URL and nothing is running,
 * starts a worker when idle, and otherwise stores the settings in pending_, replacing any earlier
 * pending request; an empty URL asked for during a read is queued too. When the worker's queued
 * call reaches finished, the thread is joined and deleted, and any pending settings are refreshed
 * before anything is emitted, so only the result for the latest settings reaches the panel.
 */
#include "pool_status_reader.h"

#include "leased_serials.h"

#include "line_preparation.h"

#include <QThread>

PoolStatusReader::PoolStatusReader(QObject* parent) : QObject(parent) {}

PoolStatusReader::~PoolStatusReader() {
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
}

void PoolStatusReader::refresh(const PoolSettings& pool) {
    if (pool.url.isEmpty() && !thread_) {
        emit status_read(true, QString());
        return;
    }
    if (thread_) {
        pending_ = std::make_unique<PoolSettings>(pool);
        return;
    }
    start(pool);
}

void PoolStatusReader::start(const PoolSettings& pool) {
    thread_ = QThread::create([this, pool] {
        SeriesStatus status;
        QString error;
        const bool read = pool_series_status(pool, &status, &error, PoolDatabase::Missing::Refuse);
        const bool ok = read && !status.next_serial.isEmpty();
        QString text = error;
        // A station with a lease goes on from its journal while the pool cannot be reached.
        QString series = pool.series;
        qint64 left = 0;
        // With a lease, an unreachable pool still gives ok false, but the message becomes the
        // number of serials the lease journal still holds, and only when that number is above
        // zero.
        if (!read && pool.lease > 0 && error.contains(QStringLiteral("unreachable")) &&
            LeasedSerials::serials_left(lease_journal_path(), &series, &left) && left > 0)
            error = tr("pool unreachable: %1 serials left in the lease").arg(left);
        text = error;
        if (read)
            text = ok ? tr("%1: next %2").arg(status.name, status.next_serial)
                      : tr("%1: serial counter exhausted").arg(status.name);
        // Delivered on the reader's thread; dropped if the reader is gone by then.
        QMetaObject::invokeMethod(
            this, [this, ok, text] { finished(ok, text); }, Qt::QueuedConnection);
    });
    thread_->start();
}

void PoolStatusReader::finished(bool ok, const QString& text) {
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    if (pending_) {
        const PoolSettings next = *pending_;
        pending_.reset();
        refresh(next);
        return;
    }
    emit status_read(ok, text);
}
