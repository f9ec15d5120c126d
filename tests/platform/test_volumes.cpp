/*
 * Tests the Linux volume pieces over the usb_topology fixture. That covers mountinfo parsing,
 * LinuxVolumeService listing a drive's mounted partitions with facts probed by blkid, file system
 * and table names in Windows form, the guard that finds disks holding the running system, and
 * LinuxDiskFormatter's refusals and failures. FakeProcessRunner answers commands by their exact
 * text and records each command run. This lets the tests check both what was reported and that no
 * tool was started at all.
 */
#include "fake_disk_tree.h"
#include "fake_process_runner.h"
#include "fake_sg_transport.h"
#include "platform/linux/linux_disk_formatter.h"
#include "platform/linux/linux_volume_service.h"
#include "platform/linux/mountinfo.h"
#include "platform/linux/system_disk_guard.h"
#include "platform/usb_tree.h"
#include "usb_topology.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::linux_backend;
using platform_tests::FakeProcessRunner;
using platform_tests::usb_topology_paths;

// A mountinfo line holds id, parent id, major:minor, root, mount point, mount options, optional
// tags up to "-", then fs type, source and super options. The octal escape \040 stands for a
// space, and a line without the "-" separator is dropped.
TEST(Mountinfo, ParsesFieldsOptionalTagsAndEscapes) {
    const auto entries = parse_mountinfo(
        "36 35 98:0 /mnt1 /mnt/parent\\040dir rw,noatime master:1 shared:2 - ext3 /dev/root "
        "rw,errors=continue\n"
        "37 36 0:45 / /media/x ro,relatime - fuseblk /dev/sdb1 rw,user_id=0\n"
        "garbage line\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].major, 98);
    EXPECT_EQ(entries[0].minor, 0);
    EXPECT_EQ(entries[0].mount_point, "/mnt/parent dir");
    EXPECT_EQ(entries[0].fs_type, "ext3");
    EXPECT_EQ(entries[0].source, "/dev/root");
    EXPECT_FALSE(entries[0].read_only());
    // Read-only follows the per-mount options ("ro"), not the super options, which say rw in the
    // second line.
    EXPECT_TRUE(entries[1].read_only());
}

TEST(VolumeService, MountedPartitionsWithTheirProbedFacts) {
    const SystemPaths paths = usb_topology_paths();
    auto runner = std::make_shared<FakeProcessRunner>();
    // The whole-disk probe gives the partition table type, and the partition probe gives label,
    // UUID and file system type. The keys must match the command text exactly, paths included.
    runner->answers["blkid -p -o export " + paths.dev + "/sdb"] =
        FakeProcessRunner::output("DEVNAME=/dev/sdb\nPTUUID=1234\nPTTYPE=gpt\n");
    runner->answers["blkid -p -o export " + paths.dev + "/sdb1"] = FakeProcessRunner::output(
        "DEVNAME=/dev/sdb1\nLABEL=KVL DATA\nUUID=1A2B-3C4D\nVERSION=1.0\nTYPE=exfat\n");
    LinuxVolumeService service(paths, runner);

    // sdb1 is a FUSE mount: only the probe knows its file system.
    const auto volumes = service.volumes(kDeviceTypeDisk, 2); // sdb
    ASSERT_EQ(volumes.size(), 1u);
    // drive_letter holds the mount point on Linux.
    EXPECT_EQ(volumes[0].drive_letter, "/media/kvlmp/sdb1");
    EXPECT_EQ(volumes[0].label, "KVL DATA");
    // Lower-case "exfat" from blkid comes out as "exFAT", and "gpt" as "GPT".
    EXPECT_EQ(volumes[0].file_system, "exFAT");
    EXPECT_EQ(volumes[0].partition_style, "GPT");
    EXPECT_FALSE(volumes[0].read_only);
}

// The runner has no answers, so every probe fails. The mount entry alone supplies the mount point,
// the file system and the read-only flag.
TEST(VolumeService, WithoutAProbeTheMountStillTells) {
    // blkid refused (not root): the mount's own file system type and read-only flag remain.
    auto runner = std::make_shared<FakeProcessRunner>();
    LinuxVolumeService service(usb_topology_paths(), runner);
    const auto volumes = service.volumes(kDeviceTypeDisk, 4); // sdd
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].drive_letter, "/mnt/with blank");
    EXPECT_EQ(volumes[0].file_system, "exFAT");
    EXPECT_EQ(volumes[0].label, "");
    // The partition style stays empty rather than "RAW", because RAW would claim that the disk has
    // no table.
    EXPECT_EQ(volumes[0].partition_style, ""); // a table exists but could not be read
    EXPECT_TRUE(volumes[0].read_only);
}

// A disk whose only use is swap, an unmounted CD-ROM, an unknown disk number and an unknown device
// type all give no volumes.
TEST(VolumeService, DrivesWithoutMountedVolumesHaveNone) {
    auto runner = std::make_shared<FakeProcessRunner>();
    LinuxVolumeService service(usb_topology_paths(), runner);
    EXPECT_TRUE(service.volumes(kDeviceTypeDisk, 3).empty()); // sdc: swap only
    EXPECT_TRUE(service.volumes(kDeviceTypeCdRom, 0).empty());
    EXPECT_TRUE(service.volumes(kDeviceTypeDisk, 10).empty());
    EXPECT_TRUE(service.volumes(0, 1).empty());
    // No probe runs when there is no mounted volume to describe.
    EXPECT_TRUE(runner->commands.empty());
}

// Names map to the forms Windows reports. ntfs3 becomes NTFS, vfat becomes FAT32 or FAT by its FAT
// version, iso9660 becomes CDFS, and other known names pass through.
TEST(VolumeService, WindowsNamesOfFileSystemsAndTables) {
    EXPECT_EQ(windows_file_system_name("ntfs3", ""), "NTFS");
    EXPECT_EQ(windows_file_system_name("vfat", "FAT32"), "FAT32");
    EXPECT_EQ(windows_file_system_name("vfat", "FAT16"), "FAT");
    EXPECT_EQ(windows_file_system_name("iso9660", ""), "CDFS");
    // fuseblk does not name the real file system, so it maps to empty and only a probe can fill
    // it.
    EXPECT_EQ(windows_file_system_name("fuseblk", ""), "");
    EXPECT_EQ(windows_file_system_name("ext4", ""), "ext4");
    EXPECT_EQ(windows_partition_style("dos"), "MBR");
    EXPECT_EQ(windows_partition_style("gpt"), "GPT");
    // An empty table type means no table was found, which reads as "RAW".
    EXPECT_EQ(windows_partition_style(""), "RAW");
}

// The guard returns a sentence naming what holds the disk, or empty when nothing of the running
// system does. Use through stacked devices counts, so dm-0 on sde makes sde a system disk.
TEST(SystemDiskGuard, RefusesDisksThatHoldTheRunningSystem) {
    const SystemPaths paths = usb_topology_paths();
    EXPECT_EQ(system_use_of_disk(paths, "sda"), "sda2 is mounted at /");
    EXPECT_EQ(system_use_of_disk(paths, "sdc"), "/dev/sdc on sdc is active swap");
    EXPECT_EQ(system_use_of_disk(paths, "sde"), "dm-0 is mounted at /home"); // stacked on sde
    EXPECT_EQ(system_use_of_disk(paths, "sdb"), "");
    EXPECT_EQ(system_use_of_disk(paths, "sdd"), ""); // mounted, but not as the system
}

// Each refusal must name its reason, must not contain "100" (which a caller could read as 100
// percent complete), and must start no command.
TEST(LinuxDiskFormatter, RefusalsStartNoToolAndNeverReadAsCompleted) {
    const SystemPaths paths = usb_topology_paths();
    struct Case {
        std::string disk;
        FormatRequest request;
        std::string reason;
    };
    // A table type with an embedded newline is refused as unknown before any tool sees it.
    // Partitions ("sdb1") and absent disks ("sdz") are not disks.
    const Case cases[] = {
        {"sda", {0, "gpt", "exFAT", "X", {}}, "holds the running system (sda2 is mounted at /)"},
        {"sdc", {2, "gpt", "exFAT", "X", {}}, "is active swap"},
        {"sde", {4, "gpt", "exFAT", "X", {}}, "dm-0 is mounted at /home"},
        {"sdb", {1, "gpt\ndelete", "exFAT", "X", {}}, "unknown partition table type"},
        {"sdb", {1, "mbr", "ext4", "X", {}}, "unsupported file system"},
        {"sdb1", {1, "gpt", "NTFS", "X", {}}, "sdb1 is not a disk"},
        {"sdz", {25, "gpt", "NTFS", "X", {}}, "sdz is not a disk"},
    };
    for (const Case& c : cases) {
        auto runner = std::make_shared<FakeProcessRunner>();
        LinuxDiskFormatter formatter(paths, runner);
        const FormatOutcome outcome = formatter.format_block(c.disk, c.request);
        EXPECT_NE(outcome.format_output.find(c.reason), std::string::npos) << outcome.format_output;
        EXPECT_EQ(outcome.format_output.find("100"), std::string::npos) << outcome.format_output;
        EXPECT_TRUE(runner->commands.empty()) << c.disk;
    }
}

// FakeDiskTree builds sdb as a USB disk. The request carries the same USB instance id and disk
// sequence, so the formatter finds its target.
TEST(LinuxDiskFormatter, AFailedRunHidesNumbersThatWouldReadAsCompleted) {
    platform_tests::FakeDiskTree tree;
    FormatRequest request{2, "gpt", "exFAT", "DATA", {}};
    request.device.track_id = 0x55;
    request.device.usb_instance_id = tree.add_usb_disk("sdb", "2-1", 7, 1);
    request.device.disk_sequence = 7;
    const SystemPaths paths = tree.paths();
    auto runner = std::make_shared<FakeProcessRunner>();
    const std::string node = paths.dev + "/sdb";
    // Exit code 2 from blkid means the probe found nothing on the disk or its partition.
    for (const char* d : {"sdb", "sdb1"})
        runner->answers["blkid -p -o export " + paths.dev + "/" + d] =
            FakeProcessRunner::output("", 2);
    // sfdisk fails with exit code 1, and its output contains "100". The outcome must report a
    // partitioning failure without passing that number on.
    runner->answers["sfdisk --wipe always --wipe-partitions always " + node] =
        FakeProcessRunner::output("Disk " + node + ": 100 MiB\n", 1);
    FormatterSettings settings;
    settings.mount_base = tree.mount_base();
    settings.has_admin_rights = [] { return true; };
    LinuxDiskFormatter formatter(paths, runner, settings);
    const FormatOutcome outcome = formatter.format(request);
    EXPECT_EQ(outcome.format_output.find("100"), std::string::npos) << outcome.format_output;
    EXPECT_NE(outcome.format_output.find("partitioning"), std::string::npos);
    // The disk was probed, its table written, and nothing ran after the failure.
    ASSERT_EQ(runner->commands.size(), 3u);
    EXPECT_EQ(runner->commands.back().compare(0, 7, "sfdisk "), 0);
}

// Without admin rights the formatter refuses before every other step. It does not unmount sdb's
// volume and does not probe the system disk, and its message names root and CAP_SYS_ADMIN.
TEST(LinuxDiskFormatter, WithoutAdministratorRightsSaysItNeedsRootAndRunsNothing) {
    const SystemPaths paths = usb_topology_paths();
    auto runner = std::make_shared<FakeProcessRunner>();
    FormatterSettings operator_account;
    operator_account.has_admin_rights = [] { return false; };
    LinuxDiskFormatter formatter(paths, runner, operator_account);
    // sdb carries a mounted volume: not even that is unmounted.
    const FormatOutcome outcome = formatter.format({1, "gpt", "exFAT", "DATA", {}});
    EXPECT_NE(outcome.format_output.find("Format failed: formatting needs root"), std::string::npos)
        << outcome.format_output;
    EXPECT_NE(outcome.format_output.find("CAP_SYS_ADMIN"), std::string::npos);
    EXPECT_EQ(outcome.format_output.find("100"), std::string::npos) << outcome.format_output;
    EXPECT_TRUE(runner->commands.empty());

    // Nor is the system disk probed: the rights come before every tool.
    const FormatOutcome system = formatter.format_block("sda", {0, "gpt", "exFAT", "X", {}});
    EXPECT_NE(system.format_output.find("formatting needs root"), std::string::npos);
    EXPECT_TRUE(runner->commands.empty());
}
