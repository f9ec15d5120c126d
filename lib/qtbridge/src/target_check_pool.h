#pragma once
// Target checks of many drives at once. A check is a handful of USB round trips on its own
// device, so the checks of a station's devices overlap almost completely: a thread waits on
// its device, it costs no CPU. The bound covers a station of 64 bridges that each show a disk
// and a CD-ROM (their restarts are checked all at once), and keeps a bus with very many devices
// from starting a thread for every one of them.

#include <QThreadPool>

#include <functional>

class TargetCheckPool {
public:
    static constexpr int kMaxParallelChecks = 128;

    TargetCheckPool();
    // Drops the checks not started yet and waits for the running ones.
    ~TargetCheckPool();
    TargetCheckPool(const TargetCheckPool&) = delete;
    TargetCheckPool& operator=(const TargetCheckPool&) = delete;

    // Runs `check` on a thread of the pool; checks start in the order they are given.
    void start(std::function<void()> check);
    // Returns when every check given so far has finished.
    void wait_all();

private:
    QThreadPool pool_;
};
