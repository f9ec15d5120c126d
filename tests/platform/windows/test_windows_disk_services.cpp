// Volumes, the diskpart formatter and the random source over the fake system.

#include "fake_win32.h"
#include "platform/diskpart_script.h"
#include "platform/usb_tree.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_formatter.h"
#include "platform/windows/windows_random.h"
#include "platform/windows/windows_volumes.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <algorithm>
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

platform::FormatRequest request(int disk, const std::wstring& usb_instance_id = {}) {
    platform::FormatRequest r;
    r.disk_number = disk;
    r.partition_type = "gpt";
    r.file_system = "exFAT";
    r.label = "KVL&del";
    r.device.ic_uuid = 0x5A5A1234;
    r.device.track_id = 0x00C0FFEE;
    r.device.usb_instance_id = narrow(usb_instance_id);
    return r;
}

// A bridge on root port 1 whose disk is disk 3, and a stick on root port 2 with disk 4.
struct Station {
    std::wstring root;
    DEVINST bridge = 0;
    DEVINST stick = 0;
    std::wstring bridge_id() const { return fake->node(bridge).instance_id; }
    std::wstring stick_id() const { return fake->node(stick).instance_id; }
    fake_win32::FakeWin32* fake = nullptr;
};

Station station(fake_win32::FakeWin32& fake) {
    Station s;
    s.fake = &fake;
    s.root = fake.add_controller(L"USB 3.0 eXtensible Host Controller", 4);
    s.bridge = fake.add_usb_device(s.root, 1, L"USB Attached SCSI (UAS) Mass Storage Device");
    fake.add_drive(s.bridge, false, 3);
    s.stick = fake.add_usb_device(s.root, 2, L"USB Mass Storage Device");
    fake.add_drive(s.stick, false, 4);
    return s;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool opened(const fake_win32::FakeWin32& fake, const std::wstring& path) {
    const auto paths = fake.opened_paths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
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

TEST(WindowsDiskFormatter, TheIdentifiedDiskIsPartitionedInTwoRunsThenCmdLabelsTheNewVolume) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    fake.add_program(kDiskpart, [&](const std::string& script) {
        if (!contains(script, "format quick"))
            return std::string("DiskPart succeeded in cleaning the disk.\r\n");
        // The new volume appears while diskpart runs.
        fake.add_volume('E', volume(3, L"", L"exFAT"));
        return std::string(
            "  100 percent completed\r\n\r\nDiskPart successfully formatted the volume.\r\n");
    });
    fake.add_program(kCmd, [](const std::string&) { return std::string("E:\\>label\r\n"); });
    auto volumes = std::make_shared<WindowsVolumes>(fake.api());
    WindowsDiskFormatter formatter(fake.api(), volumes);

    const platform::FormatOutcome outcome = formatter.format(request(3, s.bridge_id()));
    EXPECT_TRUE(contains(outcome.format_output, "succeeded in cleaning")) << outcome.format_output;
    EXPECT_TRUE(contains(outcome.format_output, "100 percent completed"));
    EXPECT_EQ(outcome.label_output, "E:\\>label\r\n");

    const auto started = fake.started_programs();
    ASSERT_EQ(started.size(), 3u);
    const platform::DiskpartRuns runs = platform::diskpart_runs(request(3));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(started[i].application, kDiskpart);
        EXPECT_EQ(started[i].command_line, L"diskpart.exe");
        EXPECT_TRUE(started[i].redirected);
    }
    EXPECT_EQ(started[0].standard_input, runs.prepare);
    EXPECT_EQ(started[1].standard_input, runs.finish);
    EXPECT_EQ(started[2].application, kCmd);
    EXPECT_EQ(started[2].standard_input, "label E: KVLdel\n");
    // The disk was held by its number through the runs, and let go at the end.
    EXPECT_TRUE(opened(fake, L"\\\\.\\PhysicalDrive3"));
    EXPECT_EQ(fake.open_handles(), 0);
    EXPECT_EQ(fake.open_device_sets(), 0);
}

TEST(WindowsDiskFormatter, ADiskThatIsNotTheIdentifiedDeviceIsRefusedBeforeDiskpartRuns) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    // An internal disk on a PCI storage controller.
    fake_win32::DeviceNode controller;
    controller.instance_id = L"PCI\\VEN_1B4B&DEV_9215\\4&2D9E3AD1&0&00E4";
    const DEVINST sata = fake.add_node(controller);
    fake_win32::DeviceNode internal;
    internal.instance_id = L"SCSI\\DISK&VEN_&PROD_ST2000DM008\\5&1";
    internal.parent = sata;
    const DEVINST internal_disk = fake.add_node(internal);
    fake.node(internal_disk).disk_interface = L"\\\\?\\scsi#disk#5&1#{53f56307}";
    fake.node(internal_disk).drive_number = 5;
    fake.add_device(L"\\\\?\\scsi#disk#5&1#{53f56307}", [](DWORD code, void*, DWORD, void* out,
                                                           DWORD out_size, DWORD* returned) {
        if (code != IOCTL_STORAGE_GET_DEVICE_NUMBER || out_size < sizeof(STORAGE_DEVICE_NUMBER))
            return DWORD{ERROR_INVALID_FUNCTION};
        auto* d = static_cast<STORAGE_DEVICE_NUMBER*>(out);
        d->DeviceType = FILE_DEVICE_DISK;
        d->DeviceNumber = 5;
        d->PartitionNumber = 0;
        *returned = sizeof *d;
        return DWORD{0};
    });
    fake.add_program(kDiskpart, [](const std::string&) { return std::string("100 percent"); });
    fake.add_program(kCmd, [](const std::string&) { return std::string(); });

    const std::string bridge = narrow(s.bridge_id());
    const struct {
        const char* what;
        platform::FormatRequest request;
        std::string says;
    } cases[] = {
        {"the stick's disk, asked for as the bridge's", request(4, s.bridge_id()),
         "device changed: disk 4 is below " + narrow(s.stick_id()) + ", not " + bridge +
             "; nothing was touched."},
        {"an internal disk", request(5, s.bridge_id()),
         "device changed: disk 5 is not below a USB device (expected " + bridge + ")"},
        {"a number no disk has", request(7, s.bridge_id()),
         "device changed: no single present disk answers as disk 7 (expected below " + bridge +
             ")"},
        {"no USB device recorded", request(3), "the USB device of disk 3 is unknown"},
    };
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));
    for (const auto& c : cases) {
        const platform::FormatOutcome outcome = formatter.format(c.request);
        EXPECT_TRUE(contains(outcome.format_output, "Format failed: "))
            << c.what << ": " << outcome.format_output;
        EXPECT_TRUE(contains(outcome.format_output, c.says))
            << c.what << ": " << outcome.format_output;
        EXPECT_FALSE(contains(outcome.format_output, "100")) << c.what;
        EXPECT_TRUE(fake.started_programs().empty()) << c.what;
        EXPECT_EQ(fake.open_handles(), 0) << c.what;
        EXPECT_EQ(fake.open_device_sets(), 0) << c.what;
    }
}

TEST(WindowsDiskFormatter, ADiskSwappedAfterTheCleanGetsNoPartitionNoFormatAndNoLetter) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    DEVINST newcomer = 0;
    fake.add_program(kDiskpart, [&](const std::string&) {
        // While the first run cleans, the bridge drops off its port and another device arrives
        // there, its disk taking the freed number.
        fake.unplug(s.bridge);
        newcomer = fake.add_usb_device(s.root, 1, L"USB Mass Storage Device");
        fake.add_drive(newcomer, false, 3);
        return std::string("DiskPart succeeded in cleaning the disk.\r\n");
    });
    fake.add_program(kCmd, [](const std::string&) { return std::string(); });
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));

    const platform::FormatOutcome outcome = formatter.format(request(3, s.bridge_id()));
    EXPECT_TRUE(contains(outcome.format_output,
                         "Format failed: device changed: disk 3 is below " +
                             narrow(fake.node(newcomer).instance_id) + ", not " +
                             narrow(s.bridge_id()) +
                             "; after the clean nothing more was done (no partition, no format, "
                             "no drive letter)."))
        << outcome.format_output;
    EXPECT_FALSE(contains(outcome.format_output, "100"));
    const auto started = fake.started_programs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].standard_input, platform::diskpart_runs(request(3)).prepare);
    EXPECT_EQ(fake.open_handles(), 0);
}

TEST(WindowsDiskFormatter, TheHeldDiskGoneFailsTheProofEvenWhenItsTwinTakesItsPlace) {
    // Bridges of one batch may share a serial number, so a different device can come back under
    // the same instance ID; only the disk held since the first proof tells them apart.
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    fake.add_program(kDiskpart, [&](const std::string&) {
        fake.unplug(s.bridge);
        fake_win32::DeviceNode twin = fake.node(s.bridge);
        twin.present = true;
        twin.children.clear();
        const DEVINST again = fake.add_node(twin);
        fake.add_drive(again, false, 3);
        return std::string("DiskPart succeeded in cleaning the disk.\r\n");
    });
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));

    const platform::FormatOutcome outcome = formatter.format(request(3, s.bridge_id()));
    EXPECT_TRUE(contains(outcome.format_output,
                         "Format failed: device changed: the disk held as disk 3 since the first "
                         "check is gone (error 1167"))
        << outcome.format_output;
    EXPECT_EQ(fake.started_programs().size(), 1u);
    EXPECT_EQ(fake.open_handles(), 0);
}

TEST(WindowsDiskFormatter, NoLabelWithoutANewVolumeAndNoCompletionWithoutDiskpart) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    auto volumes = std::make_shared<WindowsVolumes>(fake.api());
    WindowsDiskFormatter formatter(fake.api(), volumes);
    const platform::FormatOutcome outcome = formatter.format(request(3, s.bridge_id()));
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
    const Station s = station(fake);
    fake.add_program(kDiskpart, [](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return std::string();
    });
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()), 1);
    const auto outcome = formatter.format(request(3, s.bridge_id()));
    EXPECT_NE(outcome.format_output.find("did not finish in time"), std::string::npos);
    EXPECT_EQ(fake.started_programs().size(), 1u);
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
