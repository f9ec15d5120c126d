#pragma once
// Which process a volume below the mount base belongs to. A mount's claim is a file beside its
// mount point, locked (flock) by the process that mounted it for as long as the volume stays
// mounted. The kernel drops the lock when that process ends however it ends, so a mount whose
// claim nobody holds was left by a run that died, and one whose claim is held belongs to a job
// still running in another process, which a start-up clean-up must leave alone.

#include <map>
#include <mutex>
#include <string>

namespace platform::linux_backend {

class MountClaims {
public:
    MountClaims() = default;
    ~MountClaims();
    MountClaims(const MountClaims&) = delete;
    MountClaims& operator=(const MountClaims&) = delete;

    // Takes the claim of `mount_point` for this process before it is mounted. False with
    // `error` when another living process holds it or the claim cannot be made.
    bool claim(const std::string& mount_point, std::string* error);
    // Gives the claim up, this process's or a dead one's, and removes its file, once the volume
    // is unmounted.
    void release(const std::string& mount_point);
    // Whether a living process (this one included) holds the claim of `mount_point`.
    static bool held(const std::string& mount_point);

    // The claim file of a mount point: ".<name>.claim" in the same folder.
    static std::string claim_file(const std::string& mount_point);

private:
    std::mutex mutex_;
    std::map<std::string, int> held_; // mount point -> locked descriptor of its claim
};

} // namespace platform::linux_backend
