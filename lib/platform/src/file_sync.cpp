/*
 * Makes file writes durable and replaces one file with another, with a Windows and a POSIX version
 * of each. sync_file flushes a file's data to disk, replace_file renames over an existing target,
 * and sync_parent_directory flushes the folder that holds a path. On Windows that last step does
 * nothing.
 */
#include "platform/file_sync.h"

#include <chrono>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32

std::error_code sync_file(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {static_cast<int>(GetLastError()), std::system_category()};
    std::error_code ec;
    if (!FlushFileBuffers(h))
        ec.assign(static_cast<int>(GetLastError()), std::system_category());
    CloseHandle(h);
    return ec;
}

std::error_code sync_parent_directory(const std::string&) {
    return {};
}

std::error_code replace_file(const std::string& from, const std::string& to) {
    // While another process has the target open, the move is refused. Those three errors are
    // retried every 10 ms for up to two seconds, and any other error returns at once.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        // Write-through makes the call return only after the move has been flushed.
        if (MoveFileExA(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD e = GetLastError();
        const bool held_open =
            e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
        if (!held_open || std::chrono::steady_clock::now() >= give_up)
            return {static_cast<int>(e), std::system_category()};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

#else

namespace {

std::error_code fsync_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return {errno, std::generic_category()};
    std::error_code ec;
    // Some file systems cannot sync a directory; that is no failure of the file itself.
    if (::fsync(fd) != 0 && !((flags & O_DIRECTORY) && (errno == EINVAL || errno == EROFS)))
        ec.assign(errno, std::generic_category());
    ::close(fd);
    return ec;
}

} // namespace

std::error_code sync_file(const std::string& path) {
    return fsync_path(path, O_RDONLY);
}

std::error_code replace_file(const std::string& from, const std::string& to) {
    // rename replaces an existing target in one step.
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return {errno, std::generic_category()};
    return {};
}

std::error_code sync_parent_directory(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    // Syncing "a/b/c" syncs "a/b", "c" syncs ".", and "/c" syncs "/".
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    return fsync_path(dir, O_RDONLY | O_DIRECTORY);
}

#endif

} // namespace platform
