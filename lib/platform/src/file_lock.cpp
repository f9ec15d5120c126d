/*
 * Takes an exclusive lock on a lock file, creating the file if needed, and holds the lock as long
 * as the returned FileLock lives. acquire retries try_acquire every 5 ms until the timeout passes,
 * but stops at once on success or on any failure other than the lock being held elsewhere.
 * try_acquire makes one attempt and never waits. The destructor releases the lock by closing the
 * handle or descriptor, and the file itself stays behind.
 */
#include "platform/file_lock.h"

#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace platform {

namespace {
// Holders keep the lock for the read, change and write of one small file.
constexpr std::chrono::milliseconds kPollInterval{5};
} // namespace

std::unique_ptr<FileLock> FileLock::acquire(const std::string& path,
                                            std::chrono::milliseconds timeout, Outcome* outcome,
                                            std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::unique_ptr<FileLock> lock = try_acquire(path, outcome, error);
        // try_acquire sets outcome and error. A zero timeout gives exactly one attempt.
        if (lock || *outcome != Outcome::HeldElsewhere)
            return lock;
        // On timeout, outcome stays HeldElsewhere and the message is replaced by one that names
        // the wait.
        if (std::chrono::steady_clock::now() >= deadline) {
            *error = path + " stayed locked by another holder for " +
                     std::to_string(timeout.count()) + " ms";
            return nullptr;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

#ifdef _WIN32

std::unique_ptr<FileLock> FileLock::try_acquire(const std::string& path, Outcome* outcome,
                                                std::string* error) {
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *outcome = Outcome::Failed;
        *error = "cannot open " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    OVERLAPPED ov{};
    // Locks one byte at offset zero and fails at once, rather than waiting, when another handle
    // holds it.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
        // Only a lock violation counts as held elsewhere, which acquire retries; every other error
        // is final.
        const DWORD e = GetLastError();
        CloseHandle(h);
        *outcome = e == ERROR_LOCK_VIOLATION ? Outcome::HeldElsewhere : Outcome::Failed;
        *error = e == ERROR_LOCK_VIOLATION
                     ? path + " is locked by another process"
                     : "cannot lock " + path + " (error " + std::to_string(e) + ")";
        return nullptr;
    }
    *outcome = Outcome::Acquired;
    return std::unique_ptr<FileLock>(new FileLock(reinterpret_cast<std::intptr_t>(h)));
}

FileLock::~FileLock() {
    CloseHandle(reinterpret_cast<HANDLE>(native_));
}

#else

std::unique_ptr<FileLock> FileLock::try_acquire(const std::string& path, Outcome* outcome,
                                                std::string* error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *outcome = Outcome::Failed;
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // flock, not fcntl: a second open in this very process is refused as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close can change it. EWOULDBLOCK marks the lock as held, the case
        // acquire waits out; any other errno is Failed.
        const int e = errno;
        ::close(fd);
        *outcome = e == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Failed;
        *error = e == EWOULDBLOCK ? path + " is locked by another process"
                                  : "cannot lock " + path + ": " + std::strerror(e);
        return nullptr;
    }
    *outcome = Outcome::Acquired;
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() {
    ::close(static_cast<int>(native_));
}

#endif

} // namespace platform
