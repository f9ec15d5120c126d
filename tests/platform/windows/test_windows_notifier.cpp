// Device notices from a message-only window on the backend's own thread.

#include "fake_win32.h"
#include "platform/windows/windows_notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

using platform::windows_backend::WindowsNotifier;

namespace {

// Interface class identifiers that the test registers and sends in messages. The test expects
// kDisk and kCdRom to come back from registered_classes in that order. kHid is never registered
// and stands for a class the notifier does not report.
const GUID kDisk = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kCdRom = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kVolume = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kHid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Collects notices from the notifier's own thread and lets the test thread block until enough of
// them have arrived. The mutex guards the vector, and the condition variable wakes any waiter
// after each add.
class Notices {
public:
    void add(const platform::DeviceNotice& n) {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(n);
        // The notification is sent while the lock is still held, so a waiter that wakes re-checks
        // the size only after the push is visible.
        cv_.notify_all();
    }
    // Waits, with a generous bound, until `count` notices have come.
    std::vector<platform::DeviceNotice> wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Gives up after 30 seconds even if fewer than `count` notices came, and returns all
        // notices so far rather than just the new ones. The caller checks the size itself, so a
        // lost notice fails an assertion instead of hanging the test.
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return notices_.size() >= count; });
        return notices_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<platform::DeviceNotice> notices_;
};

// Compares every byte of the two structures, so all fields of the GUID must match.
bool same(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST(WindowsNotifier, ArrivalAndRemovalReachTheCallbackWithClassAndPath) {
    fake_win32::FakeWin32 fake;
    Notices notices;
    {
        WindowsNotifier notifier(fake.api());
        notifier.set_callback([&](const platform::DeviceNotice& n) { notices.add(n); });
        // A result of 0 means success, and the message window must exist once the first
        // registration is done.
        ASSERT_EQ(notifier.register_classes(platform::kNotifyDisk | platform::kNotifyCdRom), 0u);
        ASSERT_TRUE(fake.window_created());
        const auto classes = fake.registered_classes();
        ASSERT_EQ(classes.size(), 2u);
        EXPECT_TRUE(same(classes[0], kDisk));
        EXPECT_TRUE(same(classes[1], kCdRom));

        const std::wstring disk =
            L"\\\\?\\USBSTOR#Disk&Ven_Oskavel#1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
        const std::wstring cdrom =
            L"\\\\?\\USBSTOR#CdRom&Ven_Oskavel#1&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
        // Four messages go out but only two notices are expected: the HID class is not registered,
        // and a query-remove is neither an arrival nor a removal. The notices keep the order in
        // which the messages were sent.
        fake.send_device_change(DBT_DEVICEARRIVAL, kDisk, disk);
        fake.send_device_change(DBT_DEVICEARRIVAL, kHid, L"\\\\?\\HID#x"); // not ours
        fake.send_device_change(DBT_DEVICEQUERYREMOVE, kDisk, disk);       // not a notice
        fake.send_device_change(DBT_DEVICEREMOVECOMPLETE, kCdRom, cdrom);
        const auto got = notices.wait_for(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].kind, platform::NoticeKind::Arrival);
        EXPECT_EQ(got[0].device_class, platform::kNotifyDisk);
        // The expected path is narrowed by copying each wide character into a char, which matches
        // only because the path is plain ASCII.
        EXPECT_EQ(got[0].interface_path, std::string(disk.begin(), disk.end()));
        EXPECT_EQ(got[1].kind, platform::NoticeKind::Removal);
        EXPECT_EQ(got[1].device_class, platform::kNotifyCdRom);
        EXPECT_EQ(got[1].interface_path, std::string(cdrom.begin(), cdrom.end()));

        // A later registration adds one to the two already live (3), and unregistering the volume
        // class removes just that one (2).
        ASSERT_EQ(notifier.register_classes(platform::kNotifyVolume), 0u);
        EXPECT_EQ(fake.live_registrations(), 3);
        EXPECT_EQ(notifier.unregister_classes(platform::kNotifyVolume), 0u);
        EXPECT_EQ(fake.live_registrations(), 2);
        // The test still expects this arrival, now reported as the volume class, after the volume
        // class was unregistered, so the notice's class follows the GUID in the message.
        fake.send_device_change(DBT_DEVICEARRIVAL, kVolume, L"\\\\?\\STORAGE#Volume#1");
        EXPECT_EQ(notices.wait_for(3).back().device_class, platform::kNotifyVolume);
    }
    // The notifier's end unregisters everything and closes its window.
    EXPECT_EQ(fake.live_registrations(), 0);
}

TEST(WindowsNotifier, ANameLongerThanTheMessageIsCutAtItsEnd) {
    // The buffer is 16 bytes longer than the structure and filled with 'x', so a decoder that read
    // past dbcc_size would pick up 'x' characters instead of stopping.
    std::vector<std::uint8_t> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + 16, 'x');
    auto* m = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    m->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    m->dbcc_classguid = kDisk;
    // The size covers the header up to dbcc_name plus 4 bytes, which is two 2-byte wide
    // characters: 'a' and 'b'. decode must stop there and yield "ab".
    m->dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + 4);
    m->dbcc_name[0] = L'a';
    m->dbcc_name[1] = L'b'; // no terminating NUL inside the message
    platform::DeviceNotice n;
    // decode is static and reads only the message pointer, so it is tested here without any window
    // or thread.
    ASSERT_TRUE(WindowsNotifier::decode(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(m), &n));
    EXPECT_EQ(n.interface_path, "ab");
}
