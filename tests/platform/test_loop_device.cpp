// The Linux backend on a real block device. These run as root with loop devices (as CI does)
// and skip, saying why, anywhere else.

#include "log_capture.h"
#include "loop_device.h"
#include "platform/linux/linux_disk_formatter.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/linux_volume_service.h"
#include "spti.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::linux_backend;
using platform_tests::LoopDevice;

TEST(LoopDevice, AnSgIoInquiryFailsCleanlyWithItsErrorTextInTheLog) {
    LoopDevice loop(8);
    if (loop.name().empty())
        GTEST_SKIP() << loop.skip_reason();
    platform::install(make_linux_services());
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
    platform::install({});
}

namespace {

void format_and_read_back(const std::string& table, const std::string& file_system,
                          const std::string& style) {
    LoopDevice loop(64);
    if (loop.name().empty())
        GTEST_SKIP() << loop.skip_reason();
    FormatterSettings settings;
    settings.mount_base = loop.scratch_dir() + "/media";
    const auto runner = make_process_runner();
    LinuxDiskFormatter formatter(SystemPaths{}, runner, settings);
    // A label that a tool could take for an option, and a line break that must not survive.
    const FormatOutcome outcome =
        formatter.format_block(loop.name(), {1, table, file_system, "-KVL\nTEST"});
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
