#pragma once
// A small system view built in a scratch folder for the formatter's guard and identity tests:
// sysfs block devices below a USB device or a SATA controller, their /dev nodes (plain files),
// a mountinfo and a swaps file. Removed with the object.

#include "platform/linux/system_paths.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform_tests {

class FakeDiskTree {
public:
    FakeDiskTree();
    ~FakeDiskTree();
    FakeDiskTree(const FakeDiskTree&) = delete;
    FakeDiskTree& operator=(const FakeDiskTree&) = delete;

    platform::linux_backend::SystemPaths paths() const;
    // A folder only this user can change, for mount points.
    std::string mount_base() const { return root_ + "/media"; }

    // A disk behind USB device `usb` ("2-1"), with partitions <disk>1..; returns the canonical
    // sysfs path of the USB device (what the enumeration records as the device's instance).
    std::string add_usb_disk(const std::string& disk, const std::string& usb, std::uint64_t diskseq,
                             int partitions);
    // A disk on a SATA controller.
    void add_sata_disk(const std::string& disk, int partitions);
    // Takes the disk away (its USB device stays).
    void remove_disk(const std::string& disk);
    // A mount of a block device (by its device numbers).
    void add_mount(const std::string& block, const std::string& mount_point);
    void remove_mount(const std::string& mount_point);
    // A mount of a FUSE file system: anonymous device numbers, `source` as it claims.
    void add_fuse_mount(const std::string& fs_type, const std::string& source,
                        const std::string& mount_point);
    // A loop device set up on `backing_file` (as the kernel names it).
    void add_loop(const std::string& loop, const std::string& backing_file);
    // A virtual device (dm-<n>, md<n>) stacked on `block`.
    void add_holder(const std::string& block, const std::string& holder);

private:
    std::string block_dir(const std::string& name) const;
    void add_block(const std::string& parent_dir, const std::string& disk, std::uint64_t diskseq,
                   int partitions);
    void write_mountinfo() const;

    std::string root_;
    int next_minor_ = 0;
    std::vector<std::string> mounts_;
};

} // namespace platform_tests
