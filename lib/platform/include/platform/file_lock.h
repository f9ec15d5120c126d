#pragma once
// An exclusive lock on a file, held by this process until the object goes. The system drops it
// when the process ends, however it ends, so a crash leaves no stale lock behind.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class FileLock {
public:
    enum class Outcome { Acquired, HeldElsewhere, Failed };

    // Creates the file when it is missing and locks it without waiting. On HeldElsewhere or
    // Failed the result is null and `error` says why (with the system's reason for Failed).
    static std::unique_ptr<FileLock> try_acquire(const std::string& path, Outcome* outcome,
                                                 std::string* error);

    // As try_acquire, but waits up to `timeout` while another holder has the lock (HeldElsewhere
    // when the time ran out). The lock is per open file, so a second holder in this very process
    // waits too. Backends: flock on Linux and the simulation, LockFileEx on Windows (both inside
    // try_acquire, which this polls).
    static std::unique_ptr<FileLock> acquire(const std::string& path,
                                             std::chrono::milliseconds timeout, Outcome* outcome,
                                             std::string* error);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(std::intptr_t native) : native_(native) {}
    std::intptr_t native_;
};

} // namespace platform
