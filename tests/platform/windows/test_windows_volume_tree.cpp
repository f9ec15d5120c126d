// The preload's volume on Windows: opened once by its volume name, after the disk is proven to be
// the identified device's, and written under that name only.

#include "fake_win32.h"
#include "platform/disk_formatter.h"
#include "platform/usb_tree.h"
#include "platform/volume_tree.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace platform::windows_backend;

namespace {

// A bridge whose disk is disk 3 with one exFAT volume at E:, and a stick with disk 4.
struct Station {
    fake_win32::FakeWin32 fake;
    DEVINST bridge = 0;
    DEVINST stick = 0;
    // Maps each USB device node to the disk node add_drive returned. identity uses it for
    // disk_sequence.
    std::map<DEVINST, DEVINST> disk_of; // USB device -> its disk's node
    Station() {
        const std::wstring root = fake.add_controller(L"USB 3.0 eXtensible Host Controller", 4);
        bridge = fake.add_usb_device(root, 1, L"USB Attached SCSI (UAS) Mass Storage Device");
        disk_of[bridge] = fake.add_drive(bridge, false, 3);
        stick = fake.add_usb_device(root, 2, L"USB Mass Storage Device");
        disk_of[stick] = fake.add_drive(stick, false, 4);
        // At first only disk 3, the bridge's, has a volume, and it is at E:.
        fake.add_volume('E', volume(3, L"e0000000-0000-0000-0000-000000000003"));
    }
    // Builds an exFAT volume on the given disk number. The GUID later appears in the volume name,
    // as the first test shows.
    static fake_win32::FakeWin32::Volume volume(int disk, const std::wstring& guid) {
        fake_win32::FakeWin32::Volume v;
        v.device_number = disk;
        v.file_system = L"exFAT";
        v.guid = guid;
        return v;
    }
    // An identity bound to one USB device node and its disk node. open_volume checks the disk it
    // is given against these, while the other two fields are fixed values.
    platform::DeviceIdentity identity(DEVINST usb) {
        platform::DeviceIdentity d;
        d.track_id = 0x00C0FFEE;
        d.ic_uuid = 0x5A5A1234;
        d.usb_instance_id = narrow(fake.node(usb).instance_id);
        d.disk_sequence = disk_of.at(usb);
        return d;
    }
};

// The preload folder's files, as the source tree gives them.
class MemorySource final : public platform::SourceTree {
public:
    // Lists every file and marks none as a folder. The error output is never set.
    bool entries(std::vector<Entry>* out, std::string*) override {
        out->clear();
        for (const auto& [relative, text] : files_)
            out->push_back({relative, false});
        return true;
    }
    // Hands the whole content to the sink in one call. A name not in the map fails with an error.
    bool read_file(const std::string& relative, const Sink& sink, std::string* error) override {
        const auto it = files_.find(relative);
        if (it == files_.end()) {
            *error = relative + ": not in the source";
            return false;
        }
        return sink(it->second.data(), it->second.size(), error);
    }
    const std::string& root() const override { return root_; }

private:
    std::map<std::string, std::string> files_{{"a.txt", "alpha"}, {"docs/b.txt", "beta"}};
    std::string root_ = "C:\\preload";
};

// Reports whether any opened path starts with the letter and a colon. Only the path's first
// character is upper-cased, so `letter` must be given in upper case.
bool any_path_by_letter(const fake_win32::FakeWin32& fake, wchar_t letter) {
    const auto paths = fake.opened_paths();
    return std::any_of(paths.begin(), paths.end(), [&](const std::wstring& p) {
        return p.size() >= 2 && std::towupper(p[0]) == letter && p[1] == L':';
    });
}

} // namespace

TEST(WindowsVolumeTree, ThePreloadIsWrittenUnderTheVolumeNameNeverByLetter) {
    Station s;
    WindowsVolumes volumes(s.fake.api());
    MemorySource source;
    std::string error;
    // "E:/" with a trailing slash is accepted here, and the next test uses plain "E:".
    const auto tree =
        volumes.open_volume("E:/", platform::kDeviceTypeDisk, 3, s.identity(s.bridge), &error);
    ASSERT_TRUE(tree) << error;
    ASSERT_TRUE(tree->make_dir("docs", &error)) << error;
    ASSERT_TRUE(tree->copy_file(source, "a.txt", &error)) << error;
    ASSERT_TRUE(tree->copy_file(source, "docs/b.txt", &error)) << error;
    const std::wstring name = s.fake.volume_name('E');
    // Files land under the volume name, with '/' in relative names turned into '\'.
    EXPECT_EQ(name, L"\\\\?\\Volume{e0000000-0000-0000-0000-000000000003}\\");
    EXPECT_EQ(s.fake.file(name + L"a.txt"), std::optional<std::string>("alpha"));
    EXPECT_EQ(s.fake.file(name + L"docs\\b.txt"), std::optional<std::string>("beta"));
    // No file or folder of the volume was ever opened by its letter.
    EXPECT_FALSE(any_path_by_letter(s.fake, L'E'));
    EXPECT_EQ(s.fake.open_handles(), 0);
}

TEST(WindowsVolumeTree, WhenTheBridgeGoesAwayTheNextVolumeWithItsLetterGetsNothing) {
    Station s;
    WindowsVolumes volumes(s.fake.api());
    MemorySource source;
    std::string error;
    const auto tree =
        volumes.open_volume("E:", platform::kDeviceTypeDisk, 3, s.identity(s.bridge), &error);
    ASSERT_TRUE(tree) << error;
    ASSERT_TRUE(tree->copy_file(source, "a.txt", &error)) << error;
    // Mid-preload the bridge drops off; the stick's new volume takes E:.
    s.fake.unplug(s.bridge);
    s.fake.remove_volume('E');
    s.fake.add_volume('E', Station::volume(4, L"e0000000-0000-0000-0000-000000000004"));
    EXPECT_FALSE(tree->make_dir("docs", &error));
    EXPECT_FALSE(tree->copy_file(source, "docs/b.txt", &error));
    EXPECT_TRUE(s.fake.files_under(s.fake.volume_name('E')).empty());
    EXPECT_EQ(s.fake.open_handles(), 0);
}

TEST(WindowsVolumeTree, TheVolumeIsOpenedOnlyOnTheProvenDiskOfTheIdentifiedDevice) {
    Station s;
    s.fake.add_volume('F', Station::volume(4, L"f0000000-0000-0000-0000-000000000004"));
    WindowsVolumes volumes(s.fake.api());
    std::string error;
    // The bridge's record, but disk 4 is the stick's.
    EXPECT_FALSE(
        volumes.open_volume("F:/", platform::kDeviceTypeDisk, 4, s.identity(s.bridge), &error));
    // The disk-4 volume is refused because the identity's disk node is the bridge's, not disk 4's.
    EXPECT_NE(error.find("device changed: disk 4 is device node"), std::string::npos) << error;
    // The bridge's disk, but the letter is the stick's volume.
    EXPECT_FALSE(
        volumes.open_volume("F:/", platform::kDeviceTypeDisk, 3, s.identity(s.bridge), &error));
    // The disk number now matches the identity, but F: sits on disk 4, so the volume is refused
    // again.
    EXPECT_NE(error.find("not disk 3"), std::string::npos) << error;
    // A path without a drive letter is refused.
    EXPECT_FALSE(volumes.open_volume("/media/x", platform::kDeviceTypeDisk, 3, s.identity(s.bridge),
                                     &error));
    EXPECT_EQ(s.fake.open_handles(), 0);
}

TEST(WindowsVolumeTree, LinksOnTheVolumeAndNamesThatLeaveItAreRefused) {
    Station s;
    WindowsVolumes volumes(s.fake.api());
    MemorySource source;
    std::string error;
    const auto tree =
        volumes.open_volume("E:/", platform::kDeviceTypeDisk, 3, s.identity(s.bridge), &error);
    ASSERT_TRUE(tree) << error;
    const std::wstring name = s.fake.volume_name('E');
    // Leaves a junction named docs on the volume, which the FakeWin32 table marks with its third
    // argument true. The copy must refuse to go through it.
    s.fake.add_file(name + L"docs", "", true); // a junction left on the volume
    EXPECT_FALSE(tree->copy_file(source, "docs/b.txt", &error));
    EXPECT_NE(error.find("is a link or not a folder"), std::string::npos) << error;
    // Names that climb out of the root, name a stream, or are empty are refused by both
    // operations.
    for (const char* bad : {"../x", "a/../../x", "a:stream", ""}) {
        EXPECT_FALSE(tree->make_dir(bad, &error)) << bad;
        EXPECT_FALSE(tree->copy_file(source, bad, &error)) << bad;
    }
    EXPECT_EQ(s.fake.open_handles(), 0);
}
