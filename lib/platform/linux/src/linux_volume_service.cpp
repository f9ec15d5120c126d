/*
 * Lists the mounted volumes of a disk or optical drive in Windows terms and opens one of them as a
 * VolumeTree. volumes_of_block pairs each block device from disk_and_partitions with its first
 * mountinfo entry. It then runs blkid through the shared process runner to read the partition
 * table and the file system. windows_file_system_name and windows_partition_style translate those
 * results. open_volume checks the disk identity first, then finds the mount among those same
 * volumes.
 */
#include "platform/linux/linux_volume_service.h"

#include "platform/linux/block_devices.h"
#include "platform/linux/disk_identity.h"
#include "platform/linux/drive_names.h"
#include "platform/linux/mountinfo.h"
#include "platform/volume_tree.h"

#include <sstream>

#include <sys/sysmacros.h>

namespace platform::linux_backend {
namespace {

// Each blkid run gets ten seconds; a run that times out yields an empty Probe.
constexpr std::chrono::milliseconds kProbeTimeout{10000};

// blkid -o export: KEY=value lines.
std::string export_value(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The key is matched at column 0 together with its "=", so TYPE matches "TYPE=vfat" but
        // not "PTTYPE=dos"; a missing key gives an empty string.
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return {};
}

} // namespace

std::string windows_file_system_name(const std::string& type, const std::string& version) {
    if (type == "exfat")
        return "exFAT";
    if (type == "ntfs" || type == "ntfs3")
        return "NTFS";
    // Only a VERSION of exactly FAT32 gives FAT32; any other version, or none, gives FAT.
    if (type == "vfat" || type == "msdos")
        return version == "FAT32" ? "FAT32" : "FAT";
    if (type == "iso9660")
        return "CDFS";
    if (type == "udf")
        return "UDF";
    // FUSE types hide the real file system, so the name is left empty; other types, such as ext4,
    // pass through unchanged.
    if (type == "fuseblk" || type == "fuse")
        return {};
    return type;
}

std::string windows_partition_style(const std::string& table) {
    if (table == "gpt")
        return "GPT";
    if (table == "dos")
        return "MBR";
    return "RAW";
}

LinuxVolumeService::LinuxVolumeService(SystemPaths paths, std::shared_ptr<ProcessRunner> runner)
    : paths_(std::move(paths)), runner_(std::move(runner)) {}

std::vector<VolumeInfo> LinuxVolumeService::volumes(int device_type, int device_number) {
    if (device_type == kDeviceTypeDisk) {
        const std::string name = disk_block_name(device_number);
        return name.empty() ? std::vector<VolumeInfo>() : volumes_of_block(name);
    }
    // Optical drive 0 maps to sr0; negative numbers and other device types give no volumes.
    if (device_type == kDeviceTypeCdRom && device_number >= 0)
        return volumes_of_block("sr" + std::to_string(device_number));
    return {};
}

std::unique_ptr<VolumeTree> LinuxVolumeService::open_volume(const std::string& mount_point,
                                                            int device_type, int device_number,
                                                            const DeviceIdentity& device,
                                                            std::string* error) {
    const std::string disk = device_type == kDeviceTypeDisk ? disk_block_name(device_number) : "";
    if (disk.empty()) {
        *error = mount_point + " is not on a disk";
        return nullptr;
    }
    if (const std::string changed = identity_mismatch(paths_, disk, device); !changed.empty()) {
        *error = changed;
        return nullptr;
    }
    // Trailing slashes are trimmed, so "/media/usb/" matches "/media/usb"; a lone "/" is kept.
    std::string wanted = mount_point;
    while (wanted.size() > 1 && wanted.back() == '/')
        wanted.pop_back();
    for (const VolumeInfo& volume : volumes_of_block(disk)) {
        // A matching mount with no device number is passed over and can only end in the error
        // below.
        if (volume.drive_letter == wanted && volume.mount_device != 0)
            return VolumeTree::open(wanted, volume.mount_device, error);
    }
    *error = wanted + " is not a mounted volume of " + disk;
    return nullptr;
}

LinuxVolumeService::Probe LinuxVolumeService::probe(const std::string& block) {
    ProcessRequest request;
    // -p reads the superblock itself rather than a cache; FUSE mounts show only "fuseblk".
    request.argv = {"blkid", "-p", "-o", "export", paths_.dev + "/" + block};
    request.timeout = kProbeTimeout;
    const ProcessResult result = runner_->run(request);
    Probe probe;
    if (!result.started || result.timed_out)
        return probe;
    probe.type = export_value(result.standard_output, "TYPE");
    probe.version = export_value(result.standard_output, "VERSION");
    probe.label = export_value(result.standard_output, "LABEL");
    probe.partition_table = export_value(result.standard_output, "PTTYPE");
    return probe;
}

std::vector<VolumeInfo> LinuxVolumeService::volumes_of_block(const std::string& disk) {
    const auto devices = disk_and_partitions(paths_, disk);
    // An unreadable mountinfo counts as no mounts, so it also yields an empty list.
    if (!devices)
        return {};
    const std::vector<MountEntry> mounts =
        read_mountinfo(paths_.mountinfo).value_or(std::vector<MountEntry>{});

    // Partitions first, the disk itself last (a disk formatted without a table).
    std::vector<BlockDevice> candidates(devices->begin() + 1, devices->end());
    candidates.push_back(devices->front());

    std::vector<VolumeInfo> volumes;
    bool table_probed = false;
    std::string style;
    for (const BlockDevice& device : candidates) {
        // Only the first matching mount is used, so a device mounted twice gives one volume.
        const MountEntry* mount = nullptr;
        for (const MountEntry& m : mounts) {
            if (block_of_mount(paths_, m) == device.name) {
                mount = &m;
                break;
            }
        }
        if (mount == nullptr)
            continue;
        // The disk's table is probed at most once, and only after a mounted device is found, so a
        // disk with nothing mounted runs no blkid.
        if (!table_probed) {
            const Probe table = probe(disk);
            // An empty probe of the disk while a partition is mounted leaves the style unknown
            // (empty) instead of RAW; for a mounted whole disk it does mean RAW.
            style = table.type.empty() && table.partition_table.empty() && device.partition != 0
                        ? std::string() // the disk could not be probed at all
                        : windows_partition_style(table.partition_table);
            table_probed = true;
        }
        const Probe fs = probe(device.name);
        VolumeInfo info;
        info.drive_letter = mount->mount_point;
        info.label = fs.label;
        info.file_system =
            windows_file_system_name(fs.type.empty() ? mount->fs_type : fs.type, fs.version);
        info.partition_style = style;
        info.read_only = mount->read_only() || device.read_only;
        // Negative numbers leave mount_device at its default; open_volume only opens a volume
        // whose mount_device is non-zero.
        if (mount->major >= 0 && mount->minor >= 0)
            info.mount_device =
                makedev(static_cast<unsigned>(mount->major), static_cast<unsigned>(mount->minor));
        volumes.push_back(std::move(info));
    }
    return volumes;
}

} // namespace platform::linux_backend
