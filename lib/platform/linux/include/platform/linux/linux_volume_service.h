#pragma once
// Volume facts on Linux: mount points from mountinfo, file system and label from the
// superblock (blkid's low-level probe), partition style from the disk's table.

#include "platform/linux/process_runner.h"
#include "platform/linux/system_paths.h"
#include "platform/volume_service.h"

#include <memory>

namespace platform::linux_backend {

class LinuxVolumeService final : public VolumeService {
public:
    LinuxVolumeService(SystemPaths paths, std::shared_ptr<ProcessRunner> runner);

    // Type 7 is the SCSI disk of that number, type 2 the CD-ROM sr<n>.
    std::vector<VolumeInfo> volumes(int device_type, int device_number) override;
    // The disk proven to be `device`'s (disk_identity.h), and `mount_point` the root of the mount
    // of one of its volumes, checked on the folder opened (VolumeTree::open): a mount point
    // whose volume went away is a folder of the station's own file system.
    std::unique_ptr<VolumeTree> open_volume(const std::string& mount_point, int device_type,
                                            int device_number, const DeviceIdentity& device,
                                            std::string* error) override;

    // The mounted volumes of a whole-disk block device by its kernel name ("sdb", "loop0"): each
    // mounted partition in partition order (the disk itself last, for a disk without a table),
    // with its first mount point. File system names read as on Windows ("NTFS", "exFAT",
    // "FAT32"); label, file system or partition style stay empty when they cannot be probed.
    std::vector<VolumeInfo> volumes_of_block(const std::string& disk);

private:
    struct Probe {
        std::string type;
        std::string version;
        std::string label;
        std::string partition_table;
    };
    Probe probe(const std::string& block);

    SystemPaths paths_;
    std::shared_ptr<ProcessRunner> runner_;
};

// Windows' name of a file system: "exFAT" for exfat, "NTFS" for ntfs and ntfs3, "FAT32" or
// "FAT" for vfat, "CDFS" for iso9660, "UDF" for udf; other names unchanged; empty for FUSE's
// generic types.
std::string windows_file_system_name(const std::string& type, const std::string& version);

// "GPT" for gpt, "MBR" for dos, "RAW" for no table.
std::string windows_partition_style(const std::string& table);

} // namespace platform::linux_backend
