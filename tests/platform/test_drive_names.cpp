#include "platform/linux/drive_names.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::linux_backend;

TEST(DriveNames, DiskIndexesFollowTheKernelsLetters) {
    const std::pair<int, const char*> cases[] = {
        {0, "sda"},   {1, "sdb"},    {25, "sdz"},    {26, "sdaa"},
        {27, "sdab"}, {701, "sdzz"}, {702, "sdaaa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(disk_block_name(c.first), c.second) << c.first;
        const auto number = drive_number_of_block(c.second);
        ASSERT_TRUE(number) << c.second;
        EXPECT_EQ(number->device_type, kDeviceTypeDisk);
        EXPECT_EQ(number->device_number, c.first);
    }
    EXPECT_EQ(disk_block_name(-1), "");
}

TEST(DriveNames, DevicePathsMapToBlockNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"\\\\.\\PHYSICALDRIVE0", "sda"},   {"\\\\.\\PHYSICALDRIVE1", "sdb"},
        {"\\\\.\\physicaldrive27", "sdab"}, {"\\\\.\\CDROM0", "sr0"},
        {"\\\\.\\CDROM12", "sr12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(block_name_for_device_path(c.first).value_or("<none>"), c.second) << c.first;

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
    for (const char* other : {"loop0", "nvme0n1", "vda", "sdb1", "sr", "sd", "sdA", "dm-0"})
        EXPECT_FALSE(drive_number_of_block(other)) << other;
}

TEST(DriveNames, PartitionNamesGetAPAfterADigit) {
    EXPECT_EQ(partition_block_name("sdb", 1), "sdb1");
    EXPECT_EQ(partition_block_name("loop0", 1), "loop0p1");
    EXPECT_EQ(partition_block_name("nvme0n1", 2), "nvme0n1p2");
}
