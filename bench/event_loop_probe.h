#pragma once
// How late a 5 ms timer fires on the thread that runs it: what an operator feels as a window
// that stalls. Every interval's lateness (its length beyond 5 ms) is kept per phase, so that one
// run gives the figures of a device search and of a job.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

class EventLoopProbe : public QObject {
public:
    static constexpr int kIntervalMs = 5;

    explicit EventLoopProbe(QObject* parent = nullptr);

    // Starts a new phase: the lateness kept so far is dropped.
    void restart();

    struct Figures {
        std::size_t samples = 0;
        double p50_ms = 0;
        double p99_ms = 0;
        double max_ms = 0;
    };
    Figures figures() const;

private:
    void tick();

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = -1;
    std::vector<qint64> latenessNs_;
};
