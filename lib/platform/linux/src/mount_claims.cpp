/*
 * Claims mount points across processes by taking an exclusive flock on a hidden .claim file beside
 * each mount point. The locked descriptors stay in a mutex-guarded map until release or
 * destruction. held asks whether some other open description holds the lock. release removes the
 * file before it drops the lock.
 */
#include "platform/linux/mount_claims.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::linux_backend {

namespace {

// O_NOFOLLOW refuses a claim file that is a symbolic link; O_CLOEXEC keeps the descriptor out of
// programs this process execs.
constexpr int kClaimFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;

} // namespace

std::string MountClaims::claim_file(const std::string& mount_point) {
    // The claim file sits in the same directory, named after the last component with a leading
    // dot: /media/usb1 gives /media/.usb1.claim, and usb1 gives .usb1.claim.
    const std::size_t slash = mount_point.find_last_of('/');
    if (slash == std::string::npos)
        return "." + mount_point + ".claim";
    return mount_point.substr(0, slash + 1) + "." + mount_point.substr(slash + 1) + ".claim";
}

MountClaims::~MountClaims() {
    for (const auto& [point, fd] : held_)
        ::close(fd);
}

bool MountClaims::claim(const std::string& mount_point, std::string* error) {
    const std::string file = claim_file(mount_point);
    const int fd = ::open(file.c_str(), kClaimFlags | O_CREAT, 0600);
    if (fd < 0) {
        *error = "cannot claim " + mount_point + ": " + file + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        *error = err == EWOULDBLOCK
                     ? mount_point + " belongs to a job still running in another process"
                     : "cannot claim " + mount_point + ": " + std::strerror(err);
        return false;
    }
    // For whoever looks: the owner's process id. The lock is what counts.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, pid.data(), pid.size());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A second claim of the same mount point closes the earlier descriptor, so the map keeps one
    // per point.
    if (const auto old = held_.find(mount_point); old != held_.end())
        ::close(old->second);
    held_[mount_point] = fd;
    return true;
}

void MountClaims::release(const std::string& mount_point) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed while still locked: no other process takes a claim on the name being removed.
    ::unlink(claim_file(mount_point).c_str());
    const auto it = held_.find(mount_point);
    if (it == held_.end())
        return;
    ::close(it->second);
    held_.erase(it);
}

bool MountClaims::held(const std::string& mount_point) {
    const int fd = ::open(claim_file(mount_point).c_str(), kClaimFlags);
    if (fd < 0)
        return false;
    // Closing the descriptor releases the probe lock again. flock locks belong to open file
    // descriptions, so a claim held by this same process also reports true; a missing file means
    // unclaimed.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int err = errno;
    ::close(fd);
    return !free && err == EWOULDBLOCK;
}

} // namespace platform::linux_backend
