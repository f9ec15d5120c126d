/*
 * Decides whether a disk may be formatted, returning an empty string to allow it or a sentence
 * naming the first reason to refuse. The checks run from cheap to costly. The disk must be a whole
 * disk, the mount and swap tables must be readable, and the running system must not be on it; USB
 * may be required. After that come mounts, stacked holders and loop backings, and finally blkid
 * probes of every device for member signatures.
 */
#include "platform/linux/disk_guard.h"

#include "platform/linux/block_devices.h"
#include "platform/linux/mountinfo.h"
#include "platform/linux/system_disk_guard.h"
#include "sysfs.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace platform::linux_backend {
namespace {

// This is blkid's exit status when it finds no signature on a device, which is not a failure here.
constexpr int kBlkidNothingFound = 2;

// Climbs from the disk's canonical sysfs folder toward the sysfs root. A folder with both busnum
// and devpath attributes is a USB device, so the disk sits on USB. The loop stops on reaching or
// leaving the root.
bool on_usb(const SystemPaths& paths, const std::string& disk) {
    const std::string root = sysfs::canonical(paths.sysfs);
    for (std::string dir = sysfs::canonical(paths.sysfs + "/class/block/" + disk);
         dir.size() > root.size() && dir.compare(0, root.size(), root) == 0;
         dir = sysfs::dirname(dir)) {
        if (sysfs::exists(dir + "/busnum") && sysfs::exists(dir + "/devpath"))
            return true;
    }
    return false;
}

// The TYPE and PTTYPE values of `blkid -p -o export` output.
std::vector<std::string> probed_types(const std::string& text) {
    // Each line is KEY=value; "TYPE=crypto_LUKS" yields "crypto_LUKS". PTTYPE= never matches TYPE=
    // because the compare starts at column 0.
    std::vector<std::string> types;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        for (const char* key : {"TYPE=", "PTTYPE="}) {
            const std::size_t n = std::char_traits<char>::length(key);
            if (line.compare(0, n, key) == 0)
                types.push_back(line.substr(n));
        }
    }
    return types;
}

std::string unknown_use(const std::string& table, const std::string& disk) {
    std::string text = "cannot read ";
    text += table;
    text += ", so what uses ";
    text += disk;
    text += " is unknown";
    return text;
}

} // namespace

// Matches are case-sensitive. The suffix test needs at least one character before "_raid_member",
// so "isw_raid_member" matches and the bare suffix alone does not.
bool is_member_signature(const std::string& type) {
    // Members of sets, caches, encrypted or integrity layers, and swap or hibernation data: each
    // is somebody's data, whether or not it is active now.
    static const char* const kMembers[] = {"LVM1_member",    "LVM2_member",  "linux_raid_member",
                                           "crypto_LUKS",    "zfs_member",   "btrfs",
                                           "bcache",         "drbd",         "ceph",
                                           "ceph_bluestore", "mpath_member", "VMFS_volume_member",
                                           "stratis",        "vdo",          "DM_integrity",
                                           "BitLocker",      "swap",         "swsuspend"};
    if (std::find(std::begin(kMembers), std::end(kMembers), type) != std::end(kMembers))
        return true;
    // Firmware RAID sets: isw_raid_member, ddf_raid_member, ...
    const std::string raid = "_raid_member";
    return type.size() > raid.size() &&
           type.compare(type.size() - raid.size(), raid.size(), raid) == 0;
}

// Each check returns at once, so the message names only the first problem met. blkid runs through
// the given runner for the whole disk and then each partition.
std::string refusal_of_disk(const SystemPaths& paths, ProcessRunner& runner,
                            const std::string& disk, const GuardPolicy& policy) {
    const auto devices = disk_and_partitions(paths, disk);
    if (!devices)
        return disk + " is not a disk";
    // Nothing read is not the same as nothing in use.
    const std::string* unreadable = !std::ifstream(paths.mountinfo) ? &paths.mountinfo
                                    : !std::ifstream(paths.swaps)   ? &paths.swaps
                                                                    : nullptr;
    if (unreadable)
        return unknown_use(*unreadable, disk);
    const std::string system_use = system_use_of_disk(paths, disk);
    if (!system_use.empty())
        return disk + " holds the running system (" + system_use + ")";
    if (policy.require_usb && !on_usb(paths, disk))
        return disk + " is not on USB";

    std::vector<std::string> members;
    for (const BlockDevice& device : *devices)
        members.push_back(device.name);
    // Iterates over a copy because the loop appends to members. Deeper holders are already
    // included, since holders_of recurses.
    for (const std::string& mounted_from : std::vector<std::string>(members)) {
        for (const std::string& holder : holders_of(paths, mounted_from)) {
            if (std::find(members.begin(), members.end(), holder) == members.end())
                members.push_back(holder);
        }
    }
    const auto mounts = read_mountinfo(paths.mountinfo);
    if (!mounts)
        return unknown_use(paths.mountinfo, disk);
    // A mount of the disk, of a partition, or of a device stacked on them refuses the disk, naming
    // the mounted device and its mount point.
    for (const MountEntry& mount : *mounts) {
        const std::string block = block_of_mount(paths, mount);
        if (!block.empty() && std::find(members.begin(), members.end(), block) != members.end())
            return block + " is mounted at " + mount.mount_point;
    }
    for (const BlockDevice& device : *devices) {
        const std::vector<std::string> holders = holders_of(paths, device.name);
        if (!holders.empty())
            return device.name + " is in use by " + holders.front();
    }
    // A loop device on the disk lists no holder: its backing file names it.
    for (const auto& [loop, backing] : loop_backings(paths)) {
        for (const BlockDevice& device : *devices) {
            // The backing path may use either the configured device folder or the literal /dev
            // prefix.
            if (backing == paths.dev + "/" + device.name || backing == "/dev/" + device.name)
                return device.name + " backs " + loop;
        }
    }
    for (const BlockDevice& device : *devices) {
        ProcessRequest probe;
        probe.argv = {"blkid", "-p", "-o", "export", paths.dev + "/" + device.name};
        const ProcessResult result = runner.run(probe);
        // Exit status 2 from a finished run means the device is blank, so it passes. A timeout or
        // a failure to start is reported below instead.
        if (result.started && !result.timed_out && result.exit_code == kBlkidNothingFound)
            continue;
        if (!result.succeeded())
            return "cannot probe " + device.name + " for signatures (" +
                   (result.started ? result.describe() : result.error) + ")";
        for (const std::string& type : probed_types(result.standard_output)) {
            if (is_member_signature(type))
                return device.name + " carries a " + type + " signature";
        }
    }
    return {};
}

} // namespace platform::linux_backend
