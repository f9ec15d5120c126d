#pragma once
// PoolStatusReader: reads the state of the station's serial pool (its series and next serial) on
// a thread of its own, so that an unreachable server never freezes the window while the
// connection times out. One read at a time; a refresh asked for during a read runs after it with
// the latest settings. The destructor waits for a running read.

#include "pool_settings.h"

#include <QObject>
#include <QString>

#include <memory>

class QThread;

class PoolStatusReader : public QObject {
    Q_OBJECT
public:
    explicit PoolStatusReader(QObject* parent = nullptr);
    ~PoolStatusReader() override;

    // Reads the state of `pool` (no URL: nothing to read, reported at once).
    void refresh(const PoolSettings& pool);
    bool busy() const { return thread_ != nullptr; }

signals:
    // What the panel shows: "<series>: next <serial>" (ok), or why the pool cannot serve a
    // serial (not ok). Empty text with ok true: no pool.
    void status_read(bool ok, QString text);

private:
    void start(const PoolSettings& pool);
    void finished(bool ok, const QString& text);

    QThread* thread_ = nullptr;
    std::unique_ptr<PoolSettings> pending_;
};
