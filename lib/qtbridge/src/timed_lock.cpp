/*
 * A lock that can give up: try_lock_for waits on released_ until held_ clears or the timeout ends,
 * and unlock wakes one waiter.
 */
#include "timed_lock.h"

bool TimedLock::try_lock_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!released_.wait_for(lock, timeout, [this] { return !held_; }))
        return false;
    held_ = true;
    return true;
}

void TimedLock::unlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    released_.notify_one();
}
