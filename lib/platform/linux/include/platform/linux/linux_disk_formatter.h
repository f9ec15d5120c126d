#pragma once
// Formatting on Linux: sfdisk, partx, mkfs.exfat / mkfs.ntfs / mkfs.vfat (which also label) and
// mount, each run through the process runner with its own argument vector.

#include "platform/disk_formatter.h"
#include "platform/linux/admin_rights.h"
#include "platform/linux/disk_guard.h"
#include "platform/linux/mount_claims.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/system_paths.h"

#include <chrono>
#include <functional>
#include <memory>

namespace platform::linux_backend {

struct FormatterSettings {
    // Where volumes are mounted: <mount_base>/<partition name>.
    std::string mount_base = "/media/kvlmp";
    std::chrono::milliseconds tool_timeout{60000};
    std::chrono::milliseconds mkfs_timeout{300000};
    std::chrono::milliseconds partition_node_timeout{10000};
    // Asked before the first tool runs; tests stand in for the system's answer.
    std::function<bool()> has_admin_rights = process_has_admin_rights;
    GuardPolicy guard;
};

class LinuxDiskFormatter final : public DiskFormatter {
public:
    LinuxDiskFormatter(SystemPaths paths, std::shared_ptr<ProcessRunner> runner,
                       FormatterSettings settings = {});

    // Disk <n> is the SCSI disk of that number (see drive_names.h).
    FormatOutcome format(const FormatRequest& request) override;

    // Formats a whole-disk block device by its kernel name ("sdb", "loop0"). Refuses, before
    // anything is touched, partition types and file systems it does not know, every disk the
    // guard refuses (disk_guard.h: the running system's disk, one not on USB, one mounted, held
    // or carrying a member signature; nothing is ever unmounted), a read-only disk, a mount
    // base others can change, and a disk that is not request.device (disk_identity.h: "device
    // changed"). Then it holds the disk open, writes one partition over the whole disk (GPT
    // basic data, or MBR type 7 / 0x0c) with sfdisk's in-use check on, asks the kernel to
    // re-read the table and waits for the partition's node, makes the labelled file system (a
    // label the file system cannot hold is left out and reported in label_output), and mounts
    // it nosuid,nodev,noexec with the kernel's driver or else the FUSE driver, checking the
    // disk's identity again before each tool. The completion text contains "100" only when all
    // of that succeeded.
    FormatOutcome format_block(const std::string& disk, const FormatRequest& request);

    // Syncs and unmounts the volumes of the disk mounted below the mount base (only ours;
    // anything else mounted from it is not this formatter's to touch), and removes their mount
    // points.
    std::string release(int disk_number) override;
    std::string release_block(const std::string& disk);
    // Unmounts every volume below the mount base that no living process claims (mount_claims.h):
    // what a run that was killed left behind. A job running in another process keeps its
    // volumes. Returns what could not be cleaned, one line each.
    std::string release_stale();

private:
    std::string unmount(const std::string& mount_point);

    SystemPaths paths_;
    std::shared_ptr<ProcessRunner> runner_;
    FormatterSettings settings_;
    MountClaims claims_;
};

} // namespace platform::linux_backend
