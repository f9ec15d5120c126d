#pragma once
// The bus's own thread: runs posted tasks in order, delayed ones when they are due. Notices and
// restarts happen here, never inside a caller's request.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace sim {

class Scheduler {
public:
    Scheduler();
    // Stops the thread; tasks not yet run are dropped.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void post(std::function<void()> task);
    void post_after(std::chrono::milliseconds delay, std::function<void()> task);
    // Returns when no task is waiting (delayed ones included) and none is running. Must not be
    // called from a task.
    void wait_idle();
    bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    using Clock = std::chrono::steady_clock;
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    // Ordered by due time, then by posting order.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> tasks_;
    std::uint64_t sequence_ = 0;
    bool running_task_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace sim
