/*
 * Runs posted tasks on one worker thread in order of due time, with ties broken by posting order;
 * mutex_ guards the queue and the flags. wake_ rouses the worker for new tasks and for shutdown,
 * and idle_ wakes wait_idle.
 */
#include "scheduler.h"

namespace sim {

// thread_ is declared last, so every other member is set up before run starts on the new thread.
Scheduler::Scheduler() : thread_([this] { run(); }) {}

Scheduler::~Scheduler() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Scheduler::post(std::function<void()> task) {
    post_after(std::chrono::milliseconds{0}, std::move(task));
}

void Scheduler::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.emplace(std::make_pair(Clock::now() + delay, sequence_++), std::move(task));
    }
    wake_.notify_all();
}

void Scheduler::wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Also returns once stop_ is set, so a waiter is not left blocked by shutdown.
    idle_.wait(lock, [this] { return stop_ || (tasks_.empty() && !running_task_); });
}

void Scheduler::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (tasks_.empty()) {
            idle_.notify_all();
            wake_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        if (first->first.first > Clock::now()) {
            wake_.wait_until(lock, first->first.first);
            continue;
        }
        std::function<void()> task = std::move(first->second);
        tasks_.erase(first);
        running_task_ = true;
        // The lock is released while the task runs so that the task can post more work.
        lock.unlock();
        task();
        lock.lock();
        running_task_ = false;
    }
    idle_.notify_all();
}

} // namespace sim
