#include "event_loop_probe.h"

#include <algorithm>

EventLoopProbe::EventLoopProbe(QObject* parent) : QObject(parent) {
    // A coarse timer may fire up to 5 % early or late by design: that is not the loop's delay.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &EventLoopProbe::tick);
    clock_.start();
    timer_.start();
}

void EventLoopProbe::restart() {
    latenessNs_.clear();
    // From now: whatever holds the loop before the next tick is late too.
    lastNs_ = clock_.nsecsElapsed();
}

void EventLoopProbe::tick() {
    const qint64 now = clock_.nsecsElapsed();
    if (lastNs_ >= 0)
        latenessNs_.push_back(std::max<qint64>(0, now - lastNs_ - kIntervalMs * 1000000LL));
    lastNs_ = now;
}

EventLoopProbe::Figures EventLoopProbe::figures() const {
    Figures f;
    f.samples = latenessNs_.size();
    if (latenessNs_.empty())
        return f;
    std::vector<qint64> sorted = latenessNs_;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
        const auto i = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
        return static_cast<double>(sorted[i]) / 1e6;
    };
    f.p50_ms = at(0.50);
    f.p99_ms = at(0.99);
    f.max_ms = static_cast<double>(sorted.back()) / 1e6;
    return f;
}
