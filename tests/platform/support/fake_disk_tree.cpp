/*
 * Builds a small Linux system view under a fresh scratch folder: sysfs block devices, /dev nodes
 * as empty files, /proc/mountinfo and /proc/swaps, whose locations paths() passes to the backend.
 * Each block device is a real directory below a device path, reached through symlinks in
 * sys/class/block by name and in sys/dev/block by major:minor. next_minor_ is shared by disks,
 * partitions, loops and holders, so each new device takes the next minor number. Mounts live in
 * mounts_, and the whole mountinfo file is rewritten after every change. The destructor deletes
 * the folder.
 */
#include "fake_disk_tree.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace platform_tests {
namespace fs = std::filesystem;
namespace {

// Every disk and partition gets this major; only the minor tells them apart.
constexpr int kScsiDiskMajor = 8;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // Creates any missing parent folders, then replaces the file's content with the text and a
    // newline.
    std::ofstream(file) << text << "\n";
}

// std::filesystem::create_symlink throws if `where` already exists, so adding the same name twice
// fails.
void link(const fs::path& target, const fs::path& where) {
    fs::create_directories(where.parent_path());
    fs::create_symlink(target, where);
}

} // namespace

FakeDiskTree::FakeDiskTree() {
    // mkdtemp replaces the XXXXXX in place, which is why the writable buffer of `pattern` is
    // passed.
    std::string pattern = (fs::temp_directory_path() / "kvl-disks-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    // The canonical form makes the root match the canonical paths that block_dir and add_usb_disk
    // return.
    root_ = fs::canonical(pattern).string();
    fs::create_directories(root_ + "/sys/class/block");
    fs::create_directories(root_ + "/sys/dev/block");
    fs::create_directories(root_ + "/dev");
    fs::create_directories(mount_base());
    ::chmod(mount_base().c_str(), 0755);
    // Only the header line, so the system has no swap in use.
    write(root_ + "/proc/swaps", "Filename\tType\tSize\tUsed\tPriority");
    write_mountinfo();
}

FakeDiskTree::~FakeDiskTree() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the removal fails.
    fs::remove_all(root_, ec);
}

platform::linux_backend::SystemPaths FakeDiskTree::paths() const {
    platform::linux_backend::SystemPaths p;
    p.sysfs = root_ + "/sys";
    p.dev = root_ + "/dev";
    p.mountinfo = root_ + "/proc/mountinfo";
    p.swaps = root_ + "/proc/swaps";
    return p;
}

std::string FakeDiskTree::block_dir(const std::string& name) const {
    // Follows the class/block symlink to the device's real directory; throws if no such name was
    // added.
    return fs::canonical(root_ + "/sys/class/block/" + name).string();
}

void FakeDiskTree::add_block(const std::string& parent_dir, const std::string& disk,
                             std::uint64_t diskseq, int partitions) {
    const fs::path dir = fs::path(parent_dir) / "block" / disk;
    auto add = [&](const fs::path& d, const std::string& name, int partition) {
        // For example, the first disk added gets 8:0 and its partitions 8:1, 8:2 and so on.
        const int minor = next_minor_++;
        const std::string numbers = std::to_string(kScsiDiskMajor) + ":" + std::to_string(minor);
        write(d / "dev", numbers);
        write(d / "ro", "0");
        write(d / "size", "2000000");
        write(d / "uevent", "");
        fs::create_directories(d / "holders");
        // Partitions get a partition number; only a whole disk gets diskseq, and only when it is
        // non-zero.
        if (partition > 0)
            write(d / "partition", std::to_string(partition));
        else if (diskseq != 0)
            write(d / "diskseq", std::to_string(diskseq));
        link(d, root_ + "/sys/class/block/" + name);
        link(d, root_ + "/sys/dev/block/" + numbers);
        write(root_ + "/dev/" + name, "");
    };
    // The whole disk comes first, then partitions n = 1..partitions as sub-folders named disk+n
    // inside its directory.
    add(dir, disk, 0);
    for (int n = 1; n <= partitions; ++n)
        add(dir / (disk + std::to_string(n)), disk + std::to_string(n), n);
}

std::string FakeDiskTree::add_usb_disk(const std::string& disk, const std::string& usb,
                                       std::uint64_t diskseq, int partitions) {
    const fs::path device = fs::path(root_) / "sys/devices/pci0000:00/0000:00:14.0/usb2" / usb;
    write(device / "busnum", "2");
    // Keeps what follows the first '-': "2-1" becomes "1".
    write(device / "devpath", usb.substr(usb.find('-') + 1));
    write(device / "uevent", "");
    const fs::path lun = device / (usb + ":1.0") / ("host-" + disk) / "target0:0:0" / "0:0:0:0";
    add_block(lun.string(), disk, diskseq, partitions);
    return fs::canonical(device).string();
}

void FakeDiskTree::add_sata_disk(const std::string& disk, int partitions) {
    const fs::path lun = fs::path(root_) / "sys/devices/pci0000:00/0000:00:17.0/ata1" /
                         ("host-" + disk) / "target0:0:0/0:0:0:0";
    add_block(lun.string(), disk, 0, partitions);
}

void FakeDiskTree::remove_disk(const std::string& disk) {
    const std::string dir = block_dir(disk);
    for (const auto& entry : fs::directory_iterator(root_ + "/sys/class/block")) {
        const std::string name = entry.path().filename().string();
        // Prefix match, so the disk's partitions (sda1, sda2 for sda) lose their links and /dev
        // nodes with it.
        if (name.compare(0, disk.size(), disk) == 0) {
            fs::remove(entry.path());
            fs::remove(root_ + "/dev/" + name);
        }
    }
    // Runs after the loop because block_dir was resolved through a link that the loop removes.
    fs::remove_all(dir);
}

void FakeDiskTree::add_mount(const std::string& block, const std::string& mount_point) {
    // Reads the major:minor that add_block wrote, so the mount line names the device by its
    // numbers.
    std::ifstream in(block_dir(block) + "/dev");
    std::string numbers;
    in >> numbers;
    // Mount IDs start at 30 and count up. For example, the first mount of sda on /m reads "30 1
    // 8:0 / /m rw,relatime - ext4 /dev/sda rw".
    mounts_.push_back(std::to_string(30 + mounts_.size()) + " 1 " + numbers + " / " + mount_point +
                      " rw,relatime - ext4 /dev/" + block + " rw");
    write_mountinfo();
}

void FakeDiskTree::add_fuse_mount(const std::string& fs_type, const std::string& source,
                                  const std::string& mount_point) {
    // Major 0 with minors from 90 up, matching the count of mounts already listed.
    mounts_.push_back(std::to_string(30 + mounts_.size()) +
                      " 1 0:" + std::to_string(90 + mounts_.size()) + " / " + mount_point +
                      " rw,nosuid,nodev - " + fs_type + " " + source + " rw");
    write_mountinfo();
}

void FakeDiskTree::add_loop(const std::string& loop, const std::string& backing_file) {
    const fs::path virt = fs::path(root_) / "sys/devices/virtual/block" / loop;
    // Loop devices use major 7 but draw their minor from the same counter as disks; they get no
    // /dev node and no sys/dev/block link.
    write(virt / "dev", "7:" + std::to_string(next_minor_++));
    write(virt / "loop/backing_file", backing_file);
    fs::create_directories(virt / "holders");
    link(virt, root_ + "/sys/class/block/" + loop);
}

void FakeDiskTree::remove_mount(const std::string& mount_point) {
    // Spaces around the needle keep /media/a from matching /media/ab; only the first matching line
    // is removed.
    const std::string needle = " " + mount_point + " ";
    for (auto it = mounts_.begin(); it != mounts_.end(); ++it) {
        if (it->find(needle) != std::string::npos) {
            mounts_.erase(it);
            break;
        }
    }
    write_mountinfo();
}

void FakeDiskTree::add_holder(const std::string& block, const std::string& holder) {
    const fs::path virt = fs::path(root_) / "sys/devices/virtual/block" / holder;
    // Holders use major 254; the second link places them in the underlying device's holders
    // folder.
    write(virt / "dev", "254:" + std::to_string(next_minor_++));
    fs::create_directories(virt / "holders");
    link(virt, root_ + "/sys/class/block/" + holder);
    link(virt, fs::path(block_dir(block)) / "holders" / holder);
}

void FakeDiskTree::write_mountinfo() const {
    // The root tmpfs line always comes first, so the file is never empty.
    std::string text = "22 1 0:21 / / rw,relatime - tmpfs rootfs rw";
    for (const std::string& line : mounts_)
        text += "\n" + line;
    write(root_ + "/proc/mountinfo", text);
}

} // namespace platform_tests
