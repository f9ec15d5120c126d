#pragma once
// The formatter's refusals: a disk is formatted only when nothing on the system uses it and it
// carries nothing that could be part of something else. Each refusal names its rule.

#include "platform/linux/process_runner.h"
#include "platform/linux/system_paths.h"

#include <string>

namespace platform::linux_backend {

struct GuardPolicy {
    // Refuse a disk that is not on USB (bridges are). Only tests on loop disks turn it off.
    bool require_usb = true;
};

// Why `disk` must not be formatted, in the order the rules are checked; empty when none
// applies:
//   "holds the running system (...)"   a member is mounted at a system mount point or is swap
//   "is not on USB"                    no USB device above it in sysfs
//   "<part> is mounted at <point>"     any mount of the disk, its partitions or their holders
//                                      (never unmounted: an operator's volume stays theirs)
//   "<dev> is in use by <holder>"      device mapper, md, ... stacked on it
//   "<dev> carries a <type> signature" LVM, RAID, LUKS, ZFS or btrfs members (blkid)
//   "cannot probe <dev> for signatures (...)"
// Cheap checks run first; only the signature probe starts a program.
std::string refusal_of_disk(const SystemPaths& paths, ProcessRunner& runner,
                            const std::string& disk, const GuardPolicy& policy);

// Whether a blkid TYPE belongs to a volume manager, RAID set, encrypted container or a
// multi-device file system.
bool is_member_signature(const std::string& type);

} // namespace platform::linux_backend
