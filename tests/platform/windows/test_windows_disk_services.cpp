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
#include <functional>
#include <thread>

using namespace platform::windows_backend;

namespace {

// The tests expect the formatter to start diskpart by this full path in the system folder, never
// by a bare name.
const std::wstring kDiskpart = L"C:\\Windows\\system32\\diskpart.exe";
const std::wstring kCmd = L"C:\\Windows\\system32\\cmd.exe";

// Builds a fake volume on disk `number`. Flags default to none and the partition style to MBR. An
// empty `fs` makes a volume with no file system yet, which `WindowsVolumes::volumes` leaves out of
// its list.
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

// Builds the request the identification step would hand over: GPT, exFAT and a label containing
// `&`. An empty instance ID and a zero device node stand for "not recorded". `request(3)` is
// refused as "the USB device of disk 3 is unknown", and `request(3, id)` as "the device node of
// disk 3 was not recorded".
platform::FormatRequest request(int disk, const std::wstring& usb_instance_id = {},
                                DEVINST disk_node = 0) {
    platform::FormatRequest r;
    r.disk_number = disk;
    r.partition_type = "gpt";
    r.file_system = "exFAT";
    // The `&` would be a command separator if the label ever passed through cmd.exe; the tests
    // check it arrives unchanged.
    r.label = "KVL&del";
    r.device.ic_uuid = 0x5A5A1234;
    r.device.track_id = 0x00C0FFEE;
    r.device.usb_instance_id = narrow(usb_instance_id);
    // The identified disk's device node travels in `disk_sequence`. The formatter compares it with
    // the node that answers as `disk_number` now, which is how a twin or a swapped device is told
    // apart.
    r.device.disk_sequence = disk_node;
    return r;
}

// A bridge on root port 1 whose disk is disk 3, and a stick on root port 2 with disk 4.
struct Station {
    std::wstring root;
    DEVINST bridge = 0;
    DEVINST stick = 0;
    // A device node of 0 would mean "not recorded" to the formatter, so these must hold the values
    // `add_drive` returned.
    DEVINST bridge_disk = 0; // the disks' device nodes, as identification recorded them
    DEVINST stick_disk = 0;
    // These read through `fake`, so a Station must not outlive the FakeWin32 it was built on.
    std::wstring bridge_id() const { return fake->node(bridge).instance_id; }
    std::wstring stick_id() const { return fake->node(stick).instance_id; }
    // Not owned; `station()` points it at the caller's fake.
    fake_win32::FakeWin32* fake = nullptr;
};

// Each test that needs USB disks starts from this layout. Swaps and twins are then made by
// unplugging `bridge` and adding a device on the same root port 1.
Station station(fake_win32::FakeWin32& fake) {
    Station s;
    s.fake = &fake;
    s.root = fake.add_controller(L"USB 3.0 eXtensible Host Controller", 4);
    s.bridge = fake.add_usb_device(s.root, 1, L"USB Attached SCSI (UAS) Mass Storage Device");
    // The bridge's disk gets number 3, which is what every `request(3, ...)` in the tests aims at.
    s.bridge_disk = fake.add_drive(s.bridge, false, 3);
    s.stick = fake.add_usb_device(s.root, 2, L"USB Mass Storage Device");
    s.stick_disk = fake.add_drive(s.stick, false, 4);
    return s;
}

// Substring test used for all output checks. An empty `part` always matches.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What diskpart prints for a script read from its standard input: a prompt before each command
// and the answer after it; `answer` may replace the answer to a command (return it unchanged to
// keep it).
std::string diskpart_says(
    const std::string& script,
    const std::function<std::string(const std::string&, const std::string&)>& answer = {}) {
    // The banner is printed once, before the first prompt, as when diskpart reads its commands
    // from redirected input.
    std::string out = "\r\nMicrosoft DiskPart version 10.0.19041.964\r\n\r\n"
                      "Copyright (C) Microsoft Corporation.\r\nOn computer: STATION-7\r\n";
    // Splits the script on '\n' and answers each command in order. For "rescan\nselect disk 3\n"
    // the output is the banner, a prompt, the scan text, a prompt, then "Disk 3 is now the
    // selected disk.".
    std::size_t start = 0;
    while (start < script.size()) {
        const std::size_t end = script.find('\n', start);
        // `end - start` is the command's length without its newline; `start` then moves past the
        // newline.
        const std::string command = script.substr(start, end - start);
        start = end + 1;
        std::string said;
        // Each `rfind(prefix, 0) == 0` below is a starts-with test, so "select disk 3" answers
        // with `substr(12)`, the text after "select disk ", i.e. "3". A command matching no branch
        // gets an empty answer.
        if (command == "rescan")
            said = "Please wait while DiskPart scans your configuration...\r\n\r\n"
                   "DiskPart has finished scanning your configuration.";
        else if (command.rfind("select disk ", 0) == 0)
            said = "Disk " + command.substr(12) + " is now the selected disk.";
        else if (command == "online disk")
            said = "Virtual Disk Service error:\r\nThis disk is already online.";
        else if (command == "attributes disk clear readonly")
            said = "Disk attributes cleared successfully.";
        else if (command == "clean")
            said = "DiskPart succeeded in cleaning the disk.";
        else if (command.rfind("convert ", 0) == 0)
            said = "DiskPart successfully converted the selected disk to GPT format.";
        else if (command == "create partition primary")
            said = "DiskPart succeeded in creating the specified partition.";
        else if (command == "list volume")
            said =
                "  Volume ###  Ltr  Label        Fs     Type        Size     Status     Info\r\n"
                "  ----------  ---  -----------  -----  ----------  -------  ---------  "
                "--------\r\n"
                "  Volume 0     C   Windows      NTFS   Partition    237 GB  Healthy    Boot\r\n"
                "  Volume 1         SYSTEM       FAT32  Partition    100 MB  Healthy    System\r\n"
                "* Volume 2                      RAW    Partition     14 GB  Healthy";
        else if (command.rfind("format ", 0) == 0)
            said = "  100 percent completed\r\n\r\nDiskPart successfully formatted the volume.";
        else if (command == "assign")
            said = "DiskPart successfully assigned the drive letter or mount point.";
        // Tests pass `answer` to turn one command's reply into a failure while every other reply
        // keeps its default.
        if (answer)
            said = answer(command, said);
        // Every answer follows its own prompt. The formatter can then pair answers with commands
        // and notice a prompt whose answer never came.
        out += "\r\nDISKPART> \r\n" + said + "\r\n";
    }
    // The closing prompt and "Leaving DiskPart..." mark a run that reached its end. A test that
    // cuts the output before this shows a run that stopped early.
    return out + "\r\nDISKPART> \r\nLeaving DiskPart...\r\n";
}

// True if the code under test opened `path` at any point, even if the handle has since been
// closed.
bool opened(const fake_win32::FakeWin32& fake, const std::wstring& path) {
    const auto paths = fake.opened_paths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

} // namespace

// Volumes are matched by device type and device number. Disk 3 has E, G and H, but H has no file
// system, so exactly E and G come back, in letter order. F is disk 4's.
TEST(WindowsVolumes, TheLetteredVolumesOfOneDisk) {
    fake_win32::FakeWin32 fake;
    fake.add_volume('E', volume(3, L"DATA", L"NTFS", 0, PARTITION_STYLE_GPT));
    fake.add_volume('F', volume(4, L"OTHER", L"FAT32"));
    fake.add_volume('G', volume(3, L"LOCKED", L"exFAT", FILE_READ_ONLY_VOLUME));
    fake.add_volume('H', volume(3, L"", L"")); // no file system yet
    WindowsVolumes volumes(fake.api());
    const auto found = volumes.volumes(platform::kDeviceTypeDisk, 3);
    // The count of 2 proves both that H is skipped and that F, on another disk, is not listed.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].drive_letter, "E:");
    EXPECT_EQ(found[0].label, "DATA");
    EXPECT_EQ(found[0].file_system, "NTFS");
    // The partition style string comes from the volume's disk layout; G is built with the MBR
    // default.
    EXPECT_EQ(found[0].partition_style, "GPT");
    EXPECT_FALSE(found[0].read_only);
    EXPECT_EQ(found[1].drive_letter, "G:");
    EXPECT_TRUE(found[1].read_only);
    EXPECT_EQ(found[1].partition_style, "MBR");
    // The same number 3 under the CD-ROM device type matches nothing, so type and number must both
    // agree.
    EXPECT_TRUE(volumes.volumes(platform::kDeviceTypeCdRom, 3).empty());
    EXPECT_TRUE(volumes.volumes(platform::kDeviceTypeDisk, 9).empty());
    // Every handle the lookup opened must be closed again; most tests end with this check.
    EXPECT_EQ(fake.open_handles(), 0);
}

// The happy path. The prepare run and the finish run each get their own diskpart process, then the
// new volume is labelled through the volume API.
TEST(WindowsDiskFormatter,
     TheIdentifiedDiskIsPartitionedInTwoRunsThenTheNewVolumeIsLabelledByName) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    // The fake program runs once per diskpart start. Only the finish script contains "format
    // quick", so volume E appears during the second run, as a real format would make it.
    fake.add_program(kDiskpart, [&](const std::string& script) {
        // The new volume appears while diskpart runs.
        if (contains(script, "format quick"))
            fake.add_volume('E', volume(3, L"", L"exFAT"));
        return diskpart_says(script);
    });
    // cmd.exe is registered only so that a start of it would succeed and be recorded; the size-2
    // check below shows it is never started.
    fake.add_program(kCmd, [](const std::string&) { return std::string("E:\\>label\r\n"); });
    auto volumes = std::make_shared<WindowsVolumes>(fake.api());
    WindowsDiskFormatter formatter(fake.api(), volumes);

    platform::FormatRequest asked = request(3, s.bridge_id(), s.bridge_disk);
    // `&` and `%...%` are characters a command interpreter would act on. Because the label goes to
    // the volume by name, it must arrive byte for byte.
    asked.label = "KVL&del %PGPASSWORD%";
    const platform::FormatOutcome outcome = formatter.format(asked);
    EXPECT_TRUE(contains(outcome.format_output, "succeeded in cleaning")) << outcome.format_output;
    EXPECT_TRUE(contains(outcome.format_output, "100 percent completed"));
    // This success line is what the caller looks for. It appears only when every diskpart answer
    // was judged a success, including the "already online" reply to `online disk`.
    EXPECT_TRUE(contains(outcome.format_output,
                         "Format completed: every diskpart command on disk 3 succeeded"));
    const std::wstring name = fake.volume_name('E');
    EXPECT_EQ(outcome.label_output,
              "Labelled " + narrow(name) + " (E:) \"KVL&del %PGPASSWORD%\".\n");
    // The label as given, to the volume by its name: no command interpreter reads it.
    const auto labels = fake.labels_set();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].first, name);
    EXPECT_EQ(labels[0].second, L"KVL&del %PGPASSWORD%");
    // Reading the volume back through `WindowsVolumes` shows the label was set on disk 3's volume,
    // not just recorded.
    EXPECT_EQ(volumes->volumes(platform::kDeviceTypeDisk, 3).at(0).label, "KVL&del %PGPASSWORD%");

    const auto started = fake.started_programs();
    ASSERT_EQ(started.size(), 2u); // no cmd.exe
    // The scripts do not depend on the USB instance ID or device node, so a bare `request(3)`
    // yields the same two scripts the formatter sent.
    const platform::DiskpartRuns runs = platform::diskpart_runs(request(3));
    // The child gets exactly this fixed environment, so nothing set in the test process (such as a
    // variable named in the label) reaches diskpart.
    const std::vector<std::wstring> environment = {L"PATH=C:\\Windows\\system32;C:\\Windows",
                                                   L"SystemDrive=C:",
                                                   L"SystemRoot=C:\\Windows",
                                                   L"TEMP=C:\\Windows\\Temp",
                                                   L"TMP=C:\\Windows\\Temp",
                                                   L"windir=C:\\Windows"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(started[i].application, kDiskpart);
        EXPECT_EQ(started[i].command_line, L"diskpart.exe");
        // The script goes in on standard input and the transcript comes back on redirected output.
        // The command line carries no script.
        EXPECT_TRUE(started[i].redirected);
        // In the system folder, with nothing of this process's environment.
        EXPECT_EQ(started[i].current_directory, L"C:\\Windows\\system32");
        EXPECT_FALSE(started[i].inherits_environment);
        EXPECT_EQ(started[i].environment, environment);
    }
    EXPECT_EQ(started[0].standard_input, runs.prepare);
    EXPECT_EQ(started[1].standard_input, runs.finish);
    // The disk was held by its number through the runs, and let go at the end.
    EXPECT_TRUE(opened(fake, L"\\\\.\\PhysicalDrive3"));
    EXPECT_EQ(fake.open_handles(), 0);
    // Device information sets used to walk the device tree must also be released.
    EXPECT_EQ(fake.open_device_sets(), 0);
}

// Labelling runs after the format has succeeded, so its failure is reported in `label_output`
// while `format_output` still says the format completed.
TEST(WindowsDiskFormatter, ALabelThatCannotBeSetIsReportedAndDoesNotFailTheFormat) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    fake.add_program(kDiskpart, [&](const std::string& script) {
        if (contains(script, "format quick"))
            fake.add_volume('E', volume(3, L"", L"exFAT"));
        return diskpart_says(script);
    });
    // Every SetVolumeLabelW call on this fake now fails with ERROR_INVALID_NAME.
    fake.label_error = ERROR_INVALID_NAME; // a label too long for the file system
    fake.messages[ERROR_INVALID_NAME] = L"The filename, directory name, or volume label syntax "
                                        L"is incorrect.";
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));
    const platform::FormatOutcome outcome =
        formatter.format(request(3, s.bridge_id(), s.bridge_disk));
    EXPECT_TRUE(contains(outcome.format_output, "Format completed")) << outcome.format_output;
    // The report names the API, the volume name, the numeric code (123 is ERROR_INVALID_NAME's
    // value) and the system message text taken from `fake.messages`.
    EXPECT_EQ(outcome.label_output, "Not labelled: SetVolumeLabelW on " +
                                        narrow(fake.volume_name('E')) +
                                        " failed (error 123 The filename, directory name, or "
                                        "volume label syntax is incorrect.).\n");
}

// Each case must be refused by the identity check alone. No diskpart or cmd start is recorded, and
// no handle or device set is left open.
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
    // Only IOCTL_STORAGE_GET_DEVICE_NUMBER with a large enough buffer is answered; any other
    // request fails with ERROR_INVALID_FUNCTION.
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
    // Any start would print "100 percent", and the loop asserts "100" never shows up in the
    // output, so an accidental run cannot go unnoticed.
    fake.add_program(kDiskpart, [](const std::string&) { return std::string("100 percent"); });
    fake.add_program(kCmd, [](const std::string&) { return std::string(); });

    // Case 1: disk 4 is the stick's node, not the recorded bridge node. Case 2: the recorded node
    // is the stick's, which is not below the bridge. Case 3: disk 5 has no USB ancestor. Case 4:
    // no disk answers as 7. Cases 5 and 6: nothing was recorded.
    const std::string bridge = narrow(s.bridge_id());
    const struct {
        const char* what;
        platform::FormatRequest request;
        std::string says;
    } cases[] = {
        {"the stick's disk, asked for as the bridge's", request(4, s.bridge_id(), s.bridge_disk),
         "device changed: disk 4 is device node " + std::to_string(s.stick_disk) +
             ", not the identified device node " + std::to_string(s.bridge_disk) + " (below " +
             bridge + "); nothing was touched."},
        {"the stick's disk node below the bridge's instance ID",
         request(4, s.bridge_id(), s.stick_disk),
         "device changed: disk 4 is below " + narrow(s.stick_id()) + ", not " + bridge +
             "; nothing was touched."},
        {"an internal disk", request(5, s.bridge_id(), internal_disk),
         "device changed: disk 5 is not below a USB device (expected " + bridge + ")"},
        {"a number no disk has", request(7, s.bridge_id(), s.bridge_disk),
         "device changed: no single present disk answers as disk 7 (expected below " + bridge +
             ")"},
        {"no USB device recorded", request(3), "the USB device of disk 3 is unknown"},
        {"no device node recorded", request(3, s.bridge_id()),
         "device changed: the device node of disk 3 was not recorded when it was identified"},
    };
    // One formatter and one fake serve all cases. The emptiness and zero-handle checks are
    // therefore cumulative, and a leak or start in an early case also fails every later one.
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

// The device is replaced during the first run. After the clean, the identity is checked again, and
// the finish run, which partitions, formats and assigns a letter, must not start.
TEST(WindowsDiskFormatter, ADiskSwappedAfterTheCleanGetsNoPartitionNoFormatAndNoLetter) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    DEVINST newcomer = 0;
    DEVINST newcomer_disk = 0;
    // Every diskpart start would unplug and re-add, but only one start is expected. `newcomer` and
    // `newcomer_disk` are captured by reference so the expectation below sees the nodes made
    // inside the run.
    fake.add_program(kDiskpart, [&](const std::string& script) {
        // While the first run cleans, the bridge drops off its port and another device arrives
        // there, its disk taking the freed number.
        fake.unplug(s.bridge);
        // The newcomer sits on the same port and takes disk number 3, so only the device node
        // tells it apart from the bridge.
        newcomer = fake.add_usb_device(s.root, 1, L"USB Mass Storage Device");
        newcomer_disk = fake.add_drive(newcomer, false, 3);
        return diskpart_says(script);
    });
    fake.add_program(kCmd, [](const std::string&) { return std::string(); });
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));

    const platform::FormatOutcome outcome =
        formatter.format(request(3, s.bridge_id(), s.bridge_disk));
    // The message must say the clean already happened, and that nothing beyond it was done.
    EXPECT_TRUE(contains(outcome.format_output,
                         "Format failed: device changed: disk 3 is device node " +
                             std::to_string(newcomer_disk) + ", not the identified device node " +
                             std::to_string(s.bridge_disk) + " (below " + narrow(s.bridge_id()) +
                             "); after the clean nothing more was done (no partition, no format, "
                             "no drive letter)."))
        << outcome.format_output;
    EXPECT_FALSE(contains(outcome.format_output, "100"));
    const auto started = fake.started_programs();
    ASSERT_EQ(started.size(), 1u);
    // The single recorded run fed the prepare script, which shows the stop came between the two
    // runs.
    EXPECT_EQ(started[0].standard_input, platform::diskpart_runs(request(3)).prepare);
    EXPECT_EQ(fake.open_handles(), 0);
}

// The copied node keeps the bridge's instance ID. Clearing `children` drops the old disk, and
// `present` undoes the unplug on the copy. A check by instance ID alone would pass here, while the
// device-node comparison fails.
TEST(WindowsDiskFormatter, ATwinInTheIdentifiedDisksPlaceFailsTheProofAfterTheClean) {
    // Bridges of one batch may share a serial number, so a different device can come back under
    // the same instance ID and port; its disk is another device node.
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    DEVINST twin_disk = 0;
    fake.add_program(kDiskpart, [&](const std::string& script) {
        fake.unplug(s.bridge);
        fake_win32::DeviceNode twin = fake.node(s.bridge);
        twin.present = true;
        twin.children.clear();
        const DEVINST again = fake.add_node(twin);
        twin_disk = fake.add_drive(again, false, 3);
        return diskpart_says(script);
    });
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));

    const platform::FormatOutcome outcome =
        formatter.format(request(3, s.bridge_id(), s.bridge_disk));
    EXPECT_TRUE(contains(outcome.format_output,
                         "Format failed: device changed: disk 3 is device node " +
                             std::to_string(twin_disk) + ", not the identified device node " +
                             std::to_string(s.bridge_disk)))
        << outcome.format_output;
    // One start means the mismatch was caught between the prepare and the finish runs.
    EXPECT_EQ(fake.started_programs().size(), 1u);
    EXPECT_EQ(fake.open_handles(), 0);
}

// The same twin exists before `format` is called, so the first identity check must catch it and
// diskpart must never start.
TEST(WindowsDiskFormatter, ATwinThatArrivedBeforeTheFormatIsNotTheIdentifiedDisk) {
    // Between the identification and the format step the identified bridge went and a twin of
    // its batch (same default serial, same port, so the same instance ID) came, its disk taking
    // number 3. "A disk below that instance ID" holds for the twin; the identified disk's device
    // node does not.
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    fake.unplug(s.bridge);
    fake_win32::DeviceNode twin = fake.node(s.bridge);
    twin.present = true;
    twin.children.clear();
    const DEVINST again = fake.add_node(twin);
    const DEVINST twin_disk = fake.add_drive(again, false, 3);
    // Confirms the premise: the twin's instance ID equals the recorded one, so only the device
    // node differs.
    ASSERT_EQ(fake.node(again).instance_id, s.bridge_id());
    fake.add_program(kDiskpart, [](const std::string& script) { return diskpart_says(script); });
    auto volumes = std::make_shared<WindowsVolumes>(fake.api());
    WindowsDiskFormatter formatter(fake.api(), volumes);

    const platform::FormatOutcome outcome =
        formatter.format(request(3, s.bridge_id(), s.bridge_disk));
    EXPECT_TRUE(contains(outcome.format_output,
                         "Format failed: device changed: disk 3 is device node " +
                             std::to_string(twin_disk) + ", not the identified device node " +
                             std::to_string(s.bridge_disk) + " (below " + narrow(s.bridge_id()) +
                             "); nothing was touched."))
        << outcome.format_output;
    EXPECT_TRUE(fake.started_programs().empty());
    // Nor is the preload written onto the twin's volume.
    fake.add_volume('E', volume(3, L"", L"exFAT"));
    std::string error;
    EXPECT_FALSE(volumes->open_volume("E:/", platform::kDeviceTypeDisk, 3,
                                      request(3, s.bridge_id(), s.bridge_disk).device, &error));
    EXPECT_TRUE(contains(error, "is device node " + std::to_string(twin_disk))) << error;
    // The twin's own record (its own node) is proven.
    EXPECT_TRUE(volumes->open_volume("E:/", platform::kDeviceTypeDisk, 3,
                                     request(3, s.bridge_id(), twin_disk).device, &error))
        << error;
    EXPECT_EQ(fake.open_handles(), 0);
}

// Each case swaps one answer or the exit code. `runs` is 1 when the failure shows in the prepare
// run and 2 when it shows in the finish run, so a prepare failure stops before the finish run.
TEST(WindowsDiskFormatter, EachDiskpartCommandIsJudgedByItsOwnAnswerAndTheExitCode) {
    // Whatever fails, the listing of this machine's volumes ("100 MB") is no completion.
    const struct {
        const char* what;
        std::function<std::string(const std::string&, const std::string&)> answer;
        DWORD exit_code;
        std::string says;
        std::size_t runs;
    } cases[] = {
        {"the partition cannot be created",
         [](const std::string& command, const std::string& said) {
             // The report joins the multi-line answer with a space: "Virtual Disk Service
             // error:\r\nThere is..." becomes "Virtual Disk Service error: There is...".
             return command == "create partition primary"
                        ? std::string("Virtual Disk Service error:\r\nThere is not enough usable "
                                      "space for this operation.")
                        : said;
         },
         0,
         "diskpart did not do `create partition primary`: Virtual Disk Service error: There is "
         "not enough usable space for this operation.; disk 3 is not formatted.",
         2},
        {"the format fails at 100 percent",
         [](const std::string& command, const std::string& said) {
             // The answer starts with "100 percent completed" but ends in an error. The format
             // counts as failed, and "100" must not appear anywhere in `format_output`.
             return command.rfind("format", 0) == 0
                        ? std::string("  100 percent completed\r\n\r\nVirtual Disk Service "
                                      "error:\r\nThe volume is too big for this file system.")
                        : said;
         },
         0, "diskpart did not do `format quick fs=exFAT`", 2},
        {"no drive letter",
         [](const std::string& command, const std::string& said) {
             return command == "assign" ? std::string("DiskPart has encountered an error.") : said;
         },
         0, "diskpart did not do `assign`: DiskPart has encountered an error.", 2},
        {"the clean is refused",
         [](const std::string& command, const std::string& said) {
             return command == "clean" ? std::string("DiskPart has encountered an error: Access "
                                                     "is denied.")
                                       : said;
         },
         0,
         "diskpart did not do `clean`: DiskPart has encountered an error: Access is denied.; "
         "disk 3 was not formatted.",
         1},
        {"every answer a success, exit code 4", {}, 4, "diskpart ended with exit code 4", 1},
        {"diskpart stops after the format",
         {},
         0,
         "diskpart ended before it answered `assign`; disk 3 is not formatted.",
         2},
    };
    // A fresh fake per case keeps the program, its exit code and the started list separate between
    // cases.
    for (const auto& c : cases) {
        fake_win32::FakeWin32 fake;
        const Station s = station(fake);
        fake.add_program(kDiskpart, [&](const std::string& script) {
            if (contains(script, "format quick"))
                fake.add_volume('E', volume(3, L"", L"exFAT"));
            std::string out = diskpart_says(script, c.answer);
            // For this case the finish run's output is cut at the prompt before the `assign`
            // answer. That prompt and the closing "Leaving DiskPart..." vanish, so the last
            // command has no answer.
            if (std::string(c.what) == "diskpart stops after the format" &&
                contains(script, "assign"))
                out = out.substr(0, out.find("\r\nDISKPART> \r\nDiskPart successfully assigned"));
            return out;
        });
        // Applies to both runs of the case, which is why a nonzero code is caught on the first.
        fake.set_exit_code(kDiskpart, c.exit_code);
        fake.add_program(kCmd, [](const std::string&) { return std::string(); });
        WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));
        const platform::FormatOutcome outcome =
            formatter.format(request(3, s.bridge_id(), s.bridge_disk));
        EXPECT_TRUE(contains(outcome.format_output, "Format failed: " + c.says))
            << c.what << ": " << outcome.format_output;
        EXPECT_FALSE(contains(outcome.format_output, "100"))
            << c.what << ": " << outcome.format_output;
        EXPECT_EQ(fake.started_programs().size(), c.runs) << c.what;
        EXPECT_EQ(fake.open_handles(), 0) << c.what;
    }
}

// After both runs the formatter looks for a lettered volume of the requested file system on the
// disk. A FAT32 volume after an exFAT request means failure, even though every answer reported
// success.
TEST(WindowsDiskFormatter, ADiskpartRunThatLeavesNoVolumeOfTheFileSystemIsNoCompletion) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    fake.add_program(kDiskpart, [&](const std::string& script) {
        if (contains(script, "format quick"))
            fake.add_volume('E', volume(3, L"", L"FAT32"));
        return diskpart_says(script);
    });
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));
    const platform::FormatOutcome outcome =
        formatter.format(request(3, s.bridge_id(), s.bridge_disk));
    EXPECT_TRUE(contains(outcome.format_output,
                         "Format failed: diskpart reported success, but disk 3 has no lettered "
                         "exFAT volume."))
        << outcome.format_output;
    EXPECT_FALSE(contains(outcome.format_output, "100"));
}

// The guard inspects the disk's partitions and volumes before any diskpart run. Each case must be
// refused with "refused: ", end in "nothing was touched", and start no program.
TEST(WindowsDiskFormatter, TheGuardRefusesWhatTheSystemUsesOrWhatBelongsToSomethingLarger) {
    using Partition = fake_win32::FakeWin32::Partition;
    // These two GPT partition types are used below for the "GPT dynamic disk" and "Storage Spaces"
    // cases.
    const GUID ldm_data = {
        0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};
    const GUID spaces = {
        0xE75CAF8F, 0xF680, 0x4CEE, {0xAF, 0xA3, 0xB0, 0x01, 0xE5, 0x6E, 0xFC, 0x2D}};
    const auto mbr = [](BYTE type) {
        Partition p;
        p.mbr_type = type;
        return p;
    };
    const auto gpt = [](const GUID& type) {
        Partition p;
        p.style = PARTITION_STYLE_GPT;
        p.gpt_type = type;
        return p;
    };
    Partition bitlocker;
    // 16 << 20 is 16777216 bytes, 16 MiB. The partition is checked by its first bytes, not by its
    // type.
    bitlocker.offset = 16 << 20;
    bitlocker.first_bytes = std::string("\xEB\x58\x90-FVE-FS-", 11);
    const struct {
        const char* what;
        std::function<void(fake_win32::FakeWin32&)> set_up;
        std::string says; // after "refused: "
    } cases[] = {
        {"an MBR dynamic disk", [&](fake_win32::FakeWin32& f) { f.set_partitions(3, {mbr(0x42)}); },
         "disk 3 is a dynamic disk (partition 1 is a Logical Disk Manager partition)"},
        {"a GPT dynamic disk",
         [&](fake_win32::FakeWin32& f) { f.set_partitions(3, {gpt(ldm_data)}); },
         "disk 3 is a dynamic disk"},
        {"a Storage Spaces disk",
         [&](fake_win32::FakeWin32& f) {
             // The Storage Spaces type is on the second partition, and the message says "partition
             // 2", so partitions are numbered from 1 in table order.
             f.set_partitions(3, {mbr(0x07), gpt(spaces)});
         },
         "disk 3 belongs to a Storage Spaces pool (partition 2)"},
        {"an MBR Storage Spaces disk",
         [&](fake_win32::FakeWin32& f) { f.set_partitions(3, {mbr(0xE7)}); },
         "disk 3 belongs to a Storage Spaces pool (partition 1)"},
        {"a BitLocker volume, locked or not",
         [&](fake_win32::FakeWin32& f) {
             f.set_partitions(3, {mbr(0x07), bitlocker});
         },
         "partition 2 of disk 3 is BitLocker-encrypted"},
        {"a volume that spans another disk",
         [](fake_win32::FakeWin32& f) {
             auto v = volume(3, L"SPAN", L"NTFS");
             v.more_disks = {5};
             // `more_disks` lets the volume report extents on disk 5 as well as disk 3, which the
             // guard reports as spanning.
             f.add_volume('E', v);
         },
         "spans disk 3 and disk 5 (a dynamic or Storage Spaces volume)"},
        {"the boot volume",
         [](fake_win32::FakeWin32& f) {
             f.add_volume('E', volume(3, L"WIN", L"NTFS"));
             // The volume holding the system folder on disk 3 is the boot volume and is refused.
             f.windows_folder = L"E:\\Windows";
         },
         "on disk 3 holds the system folder E:\\Windows (the boot volume)"},
        {"the system partition",
         [](fake_win32::FakeWin32& f) {
             auto v = volume(3, L"", L"FAT32");
             // The system partition has no letter. It is matched by its kernel device name, so the
             // guard must examine unlettered volumes too.
             v.lettered = false;
             f.add_volume('S', v);
             f.system_partition = f.kernel_name('S');
         },
         "on disk 3 is the system partition (\\Device\\HarddiskVolume19)"},
        {"a page file",
         [](fake_win32::FakeWin32& f) {
             auto v = volume(3, L"SWAP", L"NTFS");
             v.root_files = {L"pagefile.sys"};
             f.add_volume('E', v);
         },
         "on disk 3 holds a page file (pagefile.sys)"},
        {"a hibernation file",
         [](fake_win32::FakeWin32& f) {
             auto v = volume(3, L"", L"NTFS");
             v.root_files = {L"hiberfil.sys"};
             // A hibernation file is refused under the same "holds a page file" wording, with the
             // file name in brackets.
             f.add_volume('E', v);
         },
         "on disk 3 holds a page file (hiberfil.sys)"},
        {"a volume in use",
         [](fake_win32::FakeWin32& f) {
             auto v = volume(3, L"DATA", L"exFAT");
             // The lock attempt on an in-use volume fails with error 5 (ERROR_ACCESS_DENIED's
             // value), and the guard reports it as in use.
             v.in_use = true;
             f.add_volume('E', v);
         },
         "on disk 3 is in use (it cannot be locked: error 5"},
    };
    for (const auto& c : cases) {
        fake_win32::FakeWin32 fake;
        const Station s = station(fake);
        // `set_up` runs after the station exists, so partitions and volumes are added to disk 3
        // that is the bridge's.
        c.set_up(fake);
        fake.add_program(kDiskpart,
                         [](const std::string& script) { return diskpart_says(script); });
        WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));
        const platform::FormatOutcome outcome =
            formatter.format(request(3, s.bridge_id(), s.bridge_disk));
        EXPECT_TRUE(contains(outcome.format_output, "Format failed: refused: "))
            << c.what << ": " << outcome.format_output;
        EXPECT_TRUE(contains(outcome.format_output, c.says))
            << c.what << ": " << outcome.format_output;
        EXPECT_TRUE(contains(outcome.format_output, "; nothing was touched.")) << c.what;
        EXPECT_TRUE(fake.started_programs().empty()) << c.what;
        EXPECT_EQ(fake.open_handles(), 0) << c.what;
    }
}

// The hook fires when the guard enumerates volumes, and swaps the device only the first time
// (`newcomer_disk` is then nonzero). The identity is checked again after the guard, so the swap is
// caught before diskpart starts.
TEST(WindowsDiskFormatter, ADiskSwappedWhileTheGuardReadsTheSystemIsNeverHandedToDiskpart) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    DEVINST newcomer_disk = 0;
    fake.on_volume_search = [&] {
        if (newcomer_disk != 0)
            return;
        fake.unplug(s.bridge);
        const DEVINST newcomer = fake.add_usb_device(s.root, 1, L"USB Mass Storage Device");
        newcomer_disk = fake.add_drive(newcomer, false, 3);
    };
    fake.add_program(kDiskpart, [](const std::string& script) { return diskpart_says(script); });
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));
    const platform::FormatOutcome outcome =
        formatter.format(request(3, s.bridge_id(), s.bridge_disk));
    EXPECT_TRUE(
        contains(outcome.format_output, "Format failed: device changed: disk 3 is device node " +
                                            std::to_string(newcomer_disk)))
        << outcome.format_output;
    EXPECT_TRUE(contains(outcome.format_output, "; nothing was touched."));
    EXPECT_TRUE(fake.started_programs().empty());
    EXPECT_EQ(fake.open_handles(), 0);
}

// An ordinary volume on the target disk is not in use and holds no system files, so both runs go
// ahead. Disk 4's volume plays no part in the guard for disk 3.
TEST(WindowsDiskFormatter, AnUnusedVolumeOfTheBridgeIsNoReasonToRefuse) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    fake.add_volume('E', volume(3, L"OLD", L"NTFS"));
    fake.add_volume('F', volume(4, L"STICK", L"FAT32")); // in use or not, another disk's
    fake.add_program(kDiskpart, [&](const std::string& script) { return diskpart_says(script); });
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()));
    const platform::FormatOutcome outcome =
        formatter.format(request(3, s.bridge_id(), s.bridge_disk));
    EXPECT_FALSE(contains(outcome.format_output, "refused")) << outcome.format_output;
    EXPECT_EQ(fake.started_programs().size(), 2u);
}

// No diskpart program is registered, so the start fails. The fake still records the attempt, hence
// one entry. Without a completed format, `label_output` stays empty.
TEST(WindowsDiskFormatter, NoLabelWithoutANewVolumeAndNoCompletionWithoutDiskpart) {
    fake_win32::FakeWin32 fake;
    const Station s = station(fake);
    auto volumes = std::make_shared<WindowsVolumes>(fake.api());
    WindowsDiskFormatter formatter(fake.api(), volumes);
    const platform::FormatOutcome outcome =
        formatter.format(request(3, s.bridge_id(), s.bridge_disk));
    EXPECT_NE(outcome.format_output.find("diskpart could not be started"), std::string::npos);
    EXPECT_EQ(outcome.format_output.find("100"), std::string::npos);
    EXPECT_TRUE(outcome.label_output.empty());
    EXPECT_EQ(fake.started_programs().size(), 1u);
    EXPECT_EQ(fake.open_handles(), 0);
}

// There is no station here, so disk 0 has no recorded USB device or node, and nothing reaches
// diskpart.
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
    // The third argument lowers the formatter's time limit to 1, and a program sleeping 500 ms
    // outlasts it. The run is ended and reported as not finished in time.
    WindowsDiskFormatter formatter(fake.api(), std::make_shared<WindowsVolumes>(fake.api()), 1);
    const auto outcome = formatter.format(request(3, s.bridge_id(), s.bridge_disk));
    EXPECT_NE(outcome.format_output.find("did not finish in time"), std::string::npos);
    EXPECT_EQ(fake.started_programs().size(), 1u);
}

// With its default status the fake fills the buffer with 0xA5, which the first byte shows. A
// failing status must make `fill` return false, with an error naming the call and the status in
// hex.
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
