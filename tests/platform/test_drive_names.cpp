/*
 * Pins the Linux backend's mapping between Windows-style disk numbers or device paths and kernel
 * block names. Disks count from 1 through the kernel's sd letter names, CD-ROM paths map to sr
 * names with the same number, and partition names follow the kernel's rule of adding a p after a
 * trailing digit.
 */
#include "platform/linux/drive_names.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::linux_backend;

TEST(DriveNames, DiskNumbersFollowTheKernelsLettersFromOne) {
    // The letters count with no zero digit: 26 is sdz and 27 is sdaa; 702 = 26 + 26*26 is sdzz;
    // 18278 = 702 + 26^3 is sdzzz, the last three-letter name, so 18279 has none.
    const std::pair<int, const char*> cases[] = {
        {1, "sda"},   {2, "sdb"},    {26, "sdz"},    {27, "sdaa"},
        {28, "sdab"}, {702, "sdzz"}, {703, "sdaaa"}, {18278, "sdzzz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(disk_block_name(c.first), c.second) << c.first;
        const auto number = drive_number_of_block(c.second);
        ASSERT_TRUE(number) << c.second;
        EXPECT_EQ(number->device_type, kDeviceTypeDisk);
        EXPECT_EQ(number->device_number, c.first);
    }
    EXPECT_EQ(disk_block_name(-1), "");
    EXPECT_EQ(disk_block_name(18279), "");
}

// The tool never formats disk 0, the system's own on Windows. On a real kernel with the system
// on NVMe or virtio the first USB bridge is sda (seen in ./vmtest.sh's guest, where sda was
// refused as "Invalid device \\.\PHYSICALDRIVE0"): no sd name may be number 0.
TEST(DriveNames, NoDiskIsNumberZero) {
    EXPECT_EQ(disk_block_name(0), "");
    EXPECT_FALSE(block_name_for_device_path("\\\\.\\PHYSICALDRIVE0"));
    // value_or keeps an empty result from being dereferenced; sda must come back as 1, not 0.
    EXPECT_EQ(drive_number_of_block("sda").value_or(DriveNumber{}).device_number, 1);
}

TEST(DriveNames, DevicePathsMapToBlockNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"\\\\.\\PHYSICALDRIVE1", "sda"},   {"\\\\.\\PHYSICALDRIVE2", "sdb"},
        {"\\\\.\\physicaldrive28", "sdab"}, {"\\\\.\\CDROM0", "sr0"},
        {"\\\\.\\CDROM12", "sr12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(block_name_for_device_path(c.first).value_or("<none>"), c.second) << c.first;

    // Refused: empty text, no device prefix, no number, trailing text, a sign, a number past every
    // sd name, a Linux node and a drive-letter path.
    for (const char* bad :
         {"", "PHYSICALDRIVE1", "\\\\.\\PHYSICALDRIVE", "\\\\.\\PHYSICALDRIVE1x", "\\\\.\\CDROM-1",
          "\\\\.\\PHYSICALDRIVE99999999", "/dev/sdb", "\\\\.\\C:"})
        EXPECT_FALSE(block_name_for_device_path(bad)) << bad;
}

TEST(DriveNames, OnlyScsiDisksAndCdRomsHaveDriveNumbers) {
    const auto cd = drive_number_of_block("sr3");
    ASSERT_TRUE(cd);
    EXPECT_EQ(cd->device_type, kDeviceTypeCdRom);
    EXPECT_EQ(cd->device_number, 3);
    // Partitions such as sdb1, bare prefixes, an upper-case letter and other drivers' names have
    // no drive number.
    for (const char* other : {"loop0", "nvme0n1", "vda", "sdb1", "sr", "sd", "sdA", "dm-0"})
        EXPECT_FALSE(drive_number_of_block(other)) << other;
}

TEST(DriveNames, PartitionNamesGetAPAfterADigit) {
    EXPECT_EQ(partition_block_name("sdb", 1), "sdb1");
    // loop0 ends in a digit, so its first partition is loop0p1; sdb ends in a letter and takes a
    // plain 1.
    EXPECT_EQ(partition_block_name("loop0", 1), "loop0p1");
    EXPECT_EQ(partition_block_name("nvme0n1", 2), "nvme0n1p2");
}
