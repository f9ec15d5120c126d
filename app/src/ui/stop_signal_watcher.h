#pragma once
// SIGINT and SIGTERM brought into the Qt event loop. The handler (platform/stop_signals.h) sets
// the process's stop request and writes one byte to a socket pair; a QSocketNotifier on the
// other end emits stop_signalled() on the watcher's thread, where the window may act on it.
// Where there is no socket pair (Windows), the stop request is polled instead.

#include <QObject>

#include <memory>

class QSocketNotifier;
class QTimer;

namespace platform {
class StopOnSignals;
}

class StopSignalWatcher : public QObject {
    Q_OBJECT
public:
    // `note`: what the operator reads on standard error when a stop signal arrives.
    explicit StopSignalWatcher(const char* note, QObject* parent = nullptr);
    ~StopSignalWatcher() override;

signals:
    // Once per stop signal.
    void stop_signalled();

private:
    void drain();

    int fds_[2] = {-1, -1}; // [0] read by the notifier, [1] written by the handler
    QSocketNotifier* notifier_ = nullptr;
    QTimer* poll_ = nullptr;
    std::unique_ptr<platform::StopOnSignals> handlers_;
};
