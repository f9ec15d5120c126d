#pragma once
// Block devices as sysfs shows them: a disk, its partitions, and what is stacked on them.

#include "platform/linux/mountinfo.h"
#include "platform/linux/system_paths.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::linux_backend {

struct BlockDevice {
    std::string name; // kernel name: "sdb", "sdb1"
    int major = -1;
    int minor = -1;
    int partition = 0; // 0 for the whole disk
    bool read_only = false;
};

// The disk first, then its partitions by number; nullopt when the disk does not exist or is
// itself a partition.
std::optional<std::vector<BlockDevice>> disk_and_partitions(const SystemPaths& paths,
                                                            const std::string& disk);

// Devices stacked on a block device (device mapper, md), and on those, recursively.
std::vector<std::string> holders_of(const SystemPaths& paths, const std::string& name);

// The loop devices set up, each with its backing file as the kernel names it.
std::vector<std::pair<std::string, std::string>> loop_backings(const SystemPaths& paths);

// The block device a mount lives on: by its device numbers, else, for a FUSE mount of a block
// device (fuseblk), by its /dev source path; empty when neither names one.
std::string block_of_mount(const SystemPaths& paths, const MountEntry& mount);

} // namespace platform::linux_backend
