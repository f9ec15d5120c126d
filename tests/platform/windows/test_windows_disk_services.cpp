// Volumes, the diskpart formatter and the random source over the fake system.

#include "fake_win32.h"
#include "platform/diskpart_script.h"
#include "platform/usb_tree.h"
#include "platform/windows/windows_formatter.h"
#include "platform/windows/windows_random.h"
#include "platform/windows/windows_volumes.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <chrono>
#include <thread>

using namespace platform::windows_backend;

namespace {

const std::wstring kDiskpart = L"C:\\Windows\\system32\\diskpart.exe";
const std::wstring kCmd = L"C:\\Windows\\system32\\cmd.exe";

fake_win32::FakeWin32::Volume volume(int number, const wchar_t* label, const wchar_t* fs,
                                     DWORD flags = 0, int style = PARTITION_STYLE_MBR) {
    fake_win32::FakeWin32::Volume v;
    v.device_number = number;
    v.label = label;
    v.file_system = fs;
    v.flags = flags;
    v.partition_style = style;
    return v;
}

platform::FormatRequest request(int disk) {
    platform::FormatRequest r;
    r.disk_number = disk;
    r.partition_type = "gpt";
    r.file_system = "exFAT";
    r.label = "KVL&del";
    return r;
}

} // namespace

TEST(WindowsVolumes, TheLetteredVolumesOfOneDisk) {
    fake_win32::FakeWin32 fake;
    fake.add_volume('E', volume(3, L"DATA", L"NTFS", 0, PARTITION_STYLE_GPT));
    fake.add_volume('F', volume(4, L"OTHER", L"FAT32"));
    fake.add_volume('G', volume(3, L"LOCKED", L"exFAT", FILE_READ_ONLY_VOLUME));
    fake.add_volume('H', volume(3, L"", L"")); // no file system yet
    WindowsVolumes volumes(fake.api());
    const auto found = volumes.volumes(platform::kDeviceTypeDisk, 3);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].drive_letter, "E:");
    EXPECT_EQ(found[0].label, "DATA");
    EXPECT_EQ(found[0].file_system, "NTFS");
    EXPECT_EQ(found[0].partition_style, "GPT");
    EXPECT_FALSE(found[0].read_only);
    EXPECT_EQ(found[1].drive_letter, "G:");
    EXPECT_TRUE(found[1].read_only);
    EXPECT_EQ(found[1].partition_style, "MBR");
    EXPECT_TRUE(volumes.volumes(platform::kDeviceTypeCdRom, 3).empty());
    EXPECT_TRUE(volumes.volumes(platform::kDeviceTypeDisk, 9).empty());
    EXPECT_EQ(fake.open_handles(), 0);
}

TEST(WindowsDiskFormatter, DiskpartGetsTheScriptOnStandardInputThenCmdLabelsTheNewVolume) {
    fake_win32::FakeWin32 fake;
    fake.add_program(kDiskpart, [&](const std::string&) {
        // The new volume appears while diskpart runs.
        fake.add_volume('E', volume(3, L"", L"exFAT"));
        return std::string(
            "  100 percent completed\r\n\r\nDiskPart successfully formatted the volume.\r\n");
    });
    fake.add_program(kCmd, [](const std::string&) { return std::string("E:\\>label\r\n"); });
    auto volumes = std::make_shared<WindowsVolumes>(fake.api());
    WindowsDiskFormatter formatter(fake.api(), volumes);

    const platform::FormatOutcome outcome = formatter.format(request(3));
    EXPECT_NE(outcome.format_output.find("100 percent completed"), std::string::npos);
    EXPECT_EQ(outcome.label_output, "E:\\>label\r\n");

    const auto started = fake.started_programs();
    ASSERT_EQ(started.size(), 2u);
    std::string script;
    for (const std::string& line : platform::diskpart_script(request(3)))
        script += line;
    EXPECT_EQ(started[0].application, kDiskpart);
    EXPECT_EQ(started[0].command_line, L"diskpart.exe");
    EXPECT_TRUE(started[0].redirected);
    EXPECT_EQ(started[0].standard_input, script);
    EXPECT_EQ(started[1].application, kCmd);
    EXPECT_EQ(started[1].standard_input, "label E: KVLdel\n");
    EXPECT_EQ(fake.open_handles(), 0);
}

TEST(WindowsDiskFormatter, NoLabelWithoutANewVolumeAndNoCompletionWithoutDiskpart) {
    fake_win32::FakeWin32 fake;
    auto volumes = std::make_shared<WindowsVolumes>(fake.api());
    WindowsDiskFormatter formatter(fake.api(), volumes);
    const platform::FormatOutcome outcome = formatter.format(request(3));
    EXPECT_NE(outcome.format_output.find("diskpart could not be started"), std::string::npos);
    EXPECT_EQ(outcome.format_output.find("100"), std::string::npos);
    EXPECT_TRUE(outcome.label_output.empty());
    EXPECT_EQ(fake.started_programs().size(), 1u);
    EXPECT_EQ(fake.open_handles(), 0);
}

TEST(WindowsDiskFormatter, TheSystemDiskIsNeverHandedToDiskpart) {
    fake_win32::FakeWin32 fake;
    fake.add_program(kDiskpart, [](const std::string&) { return std::string("100 percent"); });
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));
    EXPECT_EQ(formatter.format(request(0)).format_output.find("100"), std::string::npos);
    EXPECT_TRUE(fake.started_programs().empty());
}

TEST(WindowsDiskFormatter, AProgramThatDoesNotFinishIsEnded) {
    fake_win32::FakeWin32 fake;
    fake.add_program(kDiskpart, [](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return std::string();
    });
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()), 1);
    const auto outcome = formatter.format(request(3));
    EXPECT_NE(outcome.format_output.find("did not finish in time"), std::string::npos);
}

TEST(WindowsRandom, FillsFromTheSystemAndNamesTheFailingRequest) {
    fake_win32::FakeWin32 fake;
    WindowsRandom random(fake.api());
    std::uint8_t bytes[16] = {};
    std::string error;
    ASSERT_TRUE(random.fill(bytes, sizeof bytes, &error)) << error;
    EXPECT_EQ(bytes[0], 0xA5);
    fake.random_status = static_cast<NTSTATUS>(0xC0000001);
    EXPECT_FALSE(random.fill(bytes, sizeof bytes, &error));
    EXPECT_NE(error.find("BCryptGenRandom"), std::string::npos);
    EXPECT_NE(error.find("0xC0000001"), std::string::npos);
}
