#pragma once
// An exclusive lock on a file, held by this process until the object goes. The system drops it
// when the process ends, however it ends, so a crash leaves no stale lock behind.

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
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(std::intptr_t native) : native_(native) {}
    std::intptr_t native_;
};

} // namespace platform
