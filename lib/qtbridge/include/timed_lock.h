#pragma once
// A lock that a thread waits for with a time-out and releases itself. Built on a mutex and a
// condition variable rather than std::timed_mutex, whose timed wait (pthread_mutex_clocklock)
// the ThreadSanitizer of this tool chain does not see: it would take every release for the
// release of a lock nobody holds, and could not check what the lock guards.

#include <chrono>
#include <condition_variable>
#include <mutex>

class TimedLock {
public:
    // True when the lock was taken within `timeout`; false, not holding it, otherwise.
    bool try_lock_for(std::chrono::milliseconds timeout);
    // Releases a lock that try_lock_for gave; one waiter may then take it.
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};
