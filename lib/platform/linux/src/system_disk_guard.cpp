/*
 * Decides whether a disk is in use by the running system and returns a sentence that says how; an
 * empty string means no such use was found. system_use_of_disk collects the disk, its partitions
 * and the devices that hold them. It then checks that set against the mounts at a fixed list of
 * system mount points and against the active swap areas. If mountinfo or the swaps list cannot be
 * read, it returns a reason instead of an empty string, so unknown state is reported as a use
 * rather than as none.
 */
#include "platform/linux/system_disk_guard.h"

#include "platform/linux/block_devices.h"
#include "platform/linux/mountinfo.h"
#include "sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

namespace platform::linux_backend {
namespace {

// Only these exact strings match; mounts such as "/srv" are not checked.
const char* const kSystemMountPoints[] = {"/", "/boot", "/boot/efi", "/usr", "/var", "/home"};

bool is_system_mount_point(const std::string& mount_point) {
    return std::find(std::begin(kSystemMountPoints), std::end(kSystemMountPoints), mount_point) !=
           std::end(kSystemMountPoints);
}

// The block device a swap area lives on: the device itself, or for a swap file the device of
// the file system that holds it.
std::string block_of_swap(const SystemPaths& paths, const std::string& swap) {
    struct stat st;
    if (::stat(swap.c_str(), &st) == 0) {
        // For a swap partition, st_rdev is the device itself; for a swap file, st_dev is the
        // device that holds the file.
        const dev_t dev = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
        MountEntry numbers;
        numbers.major = static_cast<int>(major(dev));
        numbers.minor = static_cast<int>(minor(dev));
        const std::string block = block_of_mount(paths, numbers);
        if (!block.empty())
            return block;
    }
    // If stat or the lookup fails, a name under the dev folder or /dev/ is reduced to its last
    // part; for example, "/dev/sdb2" gives "sdb2".
    const std::string prefix = paths.dev + "/";
    if (swap.compare(0, prefix.size(), prefix) == 0 || swap.compare(0, 5, "/dev/") == 0)
        return sysfs::basename(swap);
    return {};
}

} // namespace

std::string system_use_of_disk(const SystemPaths& paths, const std::string& disk) {
    std::vector<std::string> members;
    // When the partitions cannot be listed, only the disk name itself is checked.
    if (const auto devices = disk_and_partitions(paths, disk)) {
        for (const BlockDevice& d : *devices)
            members.push_back(d.name);
    } else {
        members.push_back(disk);
    }
    std::vector<std::string> stack = members;
    // The holders of each member join the set, one level deep.
    for (const std::string& member : members) {
        for (const std::string& holder : holders_of(paths, member))
            stack.push_back(holder);
    }
    auto on_disk = [&](const std::string& block) {
        // An empty block name never counts as being on the disk.
        return !block.empty() && std::find(stack.begin(), stack.end(), block) != stack.end();
    };

    const auto mounts = read_mountinfo(paths.mountinfo);
    if (!mounts)
        return "its mounts are unknown: cannot read " + paths.mountinfo;
    for (const MountEntry& mount : *mounts) {
        if (!is_system_mount_point(mount.mount_point))
            continue;
        const std::string block = block_of_mount(paths, mount);
        // The first matching system mount is reported, for example "sda2 is mounted at /boot".
        if (on_disk(block))
            return block + " is mounted at " + mount.mount_point;
    }
    const auto active_swap = [](const std::string& swap, const std::string& block) {
        return swap + " on " + block + " is active swap";
    };
    const auto swaps = read_swaps(paths.swaps);
    if (!swaps)
        return "its swap areas are unknown: cannot read " + paths.swaps;
    for (const std::string& swap : *swaps) {
        const std::string block = block_of_swap(paths, swap);
        // Each active swap area is mapped to its block device and checked against the same set.
        if (on_disk(block))
            return active_swap(swap, block);
    }
    return {};
}

} // namespace platform::linux_backend
