// The Linux backend on a real block device. These run as root with loop devices (as CI does)
// and skip, saying why, anywhere else.

#include "log_capture.h"
#include "loop_device.h"
#include "platform/linux/linux_disk_formatter.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/linux_volume_service.h"
#include "scoped_services.h"
#include "spti.h"

#include "platform/linux/disk_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace platform;
using namespace platform::linux_backend;
using platform_tests::LoopDevice;

TEST(LoopDevice, AnSgIoInquiryFailsCleanlyWithItsErrorTextInTheLog) {
    LoopDevice loop(8);
    if (loop.name().empty())
        GTEST_SKIP() << loop.skip_reason();
    const testing_support::ScopedServices installed(make_linux_services());
    {
        testing_support::LogCapture log;
        dHandle handle;
        ASSERT_EQ(handle.open_device("/dev/" + loop.name()), 0u);
        std::uint8_t inquiry[36] = {};
        // A loop device takes no SCSI commands: the kernel refuses SG_IO with EINVAL.
        EXPECT_EQ(InquiryProperty(handle, inquiry, 10), 87);
        EXPECT_TRUE(log.contains("Error(0x57) Invalid argument")) << log.lines().size();
        EXPECT_TRUE(log.contains("Inquiry failed.(57)"));
        EXPECT_EQ(handle.close_device(), 0);
    }
}

namespace {

// A loop disk stands in for a bridge's disk: it is on no USB device, so the identity is its
// own folder of virtual block devices and the guard's USB rule is off.
FormatRequest loop_request(const std::string& loop, const std::string& table,
                           const std::string& file_system, const std::string& label) {
    FormatRequest request{1, table, file_system, label, {}};
    request.device.track_id = 0x1;
    request.device.usb_instance_id =
        std::filesystem::canonical("/sys/class/block/" + loop).parent_path().string();
    request.device.disk_sequence = disk_sequence(SystemPaths{}, loop).value_or(0);
    return request;
}

FormatterSettings loop_settings(const LoopDevice& loop) {
    FormatterSettings settings;
    settings.mount_base = loop.scratch_dir() + "/media";
    settings.guard.require_usb = false;
    return settings;
}

void format_and_read_back(const std::string& table, const std::string& file_system,
                          const std::string& style) {
    LoopDevice loop(64);
    if (loop.name().empty())
        GTEST_SKIP() << loop.skip_reason();
    const FormatterSettings settings = loop_settings(loop);
    const auto runner = make_process_runner();
    LinuxDiskFormatter formatter(SystemPaths{}, runner, settings);
    // A label that a tool could take for an option, and a line break that must not survive.
    const FormatOutcome outcome = formatter.format_block(
        loop.name(), loop_request(loop.name(), table, file_system, "-KVL\nTEST"));
    ASSERT_NE(outcome.format_output.find("100"), std::string::npos) << outcome.format_output;

    LinuxVolumeService volumes(SystemPaths{}, runner);
    const auto found = volumes.volumes_of_block(loop.name());
    ASSERT_EQ(found.size(), 1u) << outcome.format_output;
    EXPECT_EQ(found[0].drive_letter, settings.mount_base + "/" + loop.name() + "p1");
    EXPECT_EQ(found[0].file_system, file_system);
    EXPECT_EQ(found[0].label, "-KVLTEST") << outcome.label_output;
    EXPECT_EQ(found[0].partition_style, style);
    EXPECT_FALSE(found[0].read_only);
}

} // namespace

TEST(LoopDevice, FormatsGptExfatMountsAndReadsTheVolumeBack) {
    format_and_read_back("gpt", "exFAT", "GPT");
}

TEST(LoopDevice, FormatsMbrNtfsMountsAndReadsTheVolumeBack) {
    format_and_read_back("MBR", "NTFS", "MBR");
}

namespace {

// LVM's label checksum: CRC-32 (reflected, 0xEDB88320) from LVM's own start value, no final
// inversion, over the label from its offset field to the end of the sector.
std::uint32_t lvm_crc(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xf597a6cf;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return crc;
}

// The label a physical volume carries in its second sector.
bool write_lvm_label(const std::string& node) {
    std::uint8_t sector[512] = {};
    std::copy_n("LABELONE", 8, sector);
    sector[8] = 1;   // the label's own sector number
    sector[20] = 32; // where the header's contents start
    std::copy_n("LVM2 001", 8, sector + 24);
    std::copy_n("kvlTestPvUuid0000000000000000000", 32, sector + 32);
    const std::uint32_t crc = lvm_crc(sector + 20, sizeof sector - 20);
    for (int i = 0; i < 4; ++i)
        sector[16 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    std::fstream disk(node, std::ios::in | std::ios::out | std::ios::binary);
    disk.seekp(512);
    disk.write(reinterpret_cast<const char*>(sector), sizeof sector);
    return static_cast<bool>(disk.flush());
}

} // namespace

TEST(LoopDevice, ADiskCarryingAnLvmSignatureIsRefusedAndKeepsIt) {
    LoopDevice loop(16);
    if (loop.name().empty())
        GTEST_SKIP() << loop.skip_reason();
    const std::string node = "/dev/" + loop.name();
    ASSERT_TRUE(write_lvm_label(node));
    const auto runner = make_process_runner();
    LinuxDiskFormatter formatter(SystemPaths{}, runner, loop_settings(loop));
    const FormatOutcome outcome =
        formatter.format_block(loop.name(), loop_request(loop.name(), "gpt", "exFAT", "X"));
    EXPECT_NE(outcome.format_output.find("carries a LVM2_member signature"), std::string::npos)
        << outcome.format_output;
    EXPECT_EQ(outcome.format_output.find("100"), std::string::npos);
    // Nothing was written: the label is still there.
    std::ifstream disk(node, std::ios::binary);
    char magic[8] = {};
    disk.seekg(512);
    disk.read(magic, sizeof magic);
    EXPECT_EQ(std::string(magic, 8), "LABELONE");
}
