// Removal and arrival notices: restarts, plugging, unplugging, and the classes registered.

#include "sim_harness.h"

#include "platform/device_notifier.h"
#include "platform/usb_tree.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace sim_test {
namespace {

// Each entry records one delivered notice. The drive number is resolved inside the callback, so it
// reflects the tree at delivery time. The thread id shows which thread delivered it.
struct Seen {
    platform::DeviceNotice notice;
    std::optional<platform::DriveNumber> number; // asked inside the callback
    std::thread::id thread;
};

class Hotplug : public SimTest {
protected:
    Hotplug() {
        // The callback runs on the bus thread, so only the push into `seen` is done under the
        // mutex. The tree lookup happens before the lock is taken.
        platform::notifier().set_callback([this](const platform::DeviceNotice& n) {
            Seen s{n, platform::usb_tree().drive_number(n.interface_path),
                   std::this_thread::get_id()};
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(s);
        });
    }
    // Waiting for the bus to go idle ensures every pending notice has been delivered. Swapping
    // then empties `seen`, so the next take() returns only newer notices.
    std::vector<Seen> take() {
        bus->wait_idle();
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Seen> out;
        out.swap(seen);
        return out;
    }
    // Each notice is written as a sign plus its class: arrival is "+" and removal is "-". Classes
    // 1, 2 and 4 come out as disk, CD-ROM and volume in these tests. For example, "-1+1" means the
    // disk left and came back.
    static std::string kinds(const std::vector<Seen>& v) {
        std::string s;
        for (const Seen& e : v) {
            s += e.notice.kind == platform::NoticeKind::Arrival ? "+" : "-";
            s += std::to_string(e.notice.device_class);
        }
        return s;
    }

    std::mutex mutex;
    std::vector<Seen> seen;
};

TEST_F(Hotplug, RestartDeliversRemovalThenArrivalFromTheBusThread) {
    platform::notifier().register_classes(platform::kNotifyDisk | platform::kNotifyCdRom);
    auto bridge = bus->add_bridge({});
    ASSERT_EQ(kinds(take()), "+1");

    dHandle& h = open(disk(1));
    ASSERT_EQ(write_memory(h, kConfigPage, signature(kFirmwareMagic, 0)), 0);
    restart(h);
    const auto events = take();
    // The restart is seen as the disk leaving and returning under the same interface path. At
    // removal time the path no longer resolves to a drive number. At arrival it resolves to disk 1
    // again.
    ASSERT_EQ(kinds(events), "-1+1");
    const std::string path = "\\\\?\\sim#disk#dev1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    EXPECT_EQ(events[0].notice.interface_path, path);
    EXPECT_FALSE(events[0].number.has_value()); // gone
    EXPECT_EQ(events[1].notice.interface_path, path);
    ASSERT_TRUE(events[1].number.has_value());
    EXPECT_EQ(events[1].number->device_type, platform::kDeviceTypeDisk);
    EXPECT_EQ(events[1].number->device_number, 1);
    EXPECT_NE(events[1].thread, std::this_thread::get_id());
    // It came back in the mode its signature area names.
    EXPECT_EQ(bridge->boot_mode(), sim::BootMode::Flash);
}

TEST_F(Hotplug, CallbackMayTalkToTheDeviceThatArrived) {
    platform::notifier().register_classes(platform::kNotifyDisk);
    std::vector<std::string> revisions;
    // This replaces the fixture's recording callback. The callback opens the device itself and
    // reads the four revision bytes at offset 32 of the inquiry reply. Both the first arrival and
    // the re-plug must yield "2.00".
    platform::notifier().set_callback([&](const platform::DeviceNotice& n) {
        if (n.kind != platform::NoticeKind::Arrival)
            return;
        dHandle h;
        if (h.open_device(disk(1)) != 0)
            return;
        const Reply r = inquiry(h);
        revisions.push_back(text(r, 32, 4));
        h.close_device();
    });
    auto bridge = bus->add_bridge({});
    // The first arrival's callback must meet the device before it is pulled again.
    bus->wait_idle();
    bus->unplug(*bridge);
    bus->plug(*bridge);
    bus->wait_idle();
    EXPECT_EQ(revisions, (std::vector<std::string>{"2.00", "2.00"}));
}

TEST_F(Hotplug, EveryInterfaceShownGetsItsNoticeInHostOrder) {
    platform::notifier().register_classes(platform::kNotifyDisk | platform::kNotifyCdRom |
                                          platform::kNotifyVolume);
    sim::BridgeConfig config;
    config.disk.partition_style = "GPT";
    config.disk.volume = sim::Volume{"exFAT", "DATA", false};
    // Firmware with a page that asks for a CD-ROM, already in flash.
    std::vector<std::uint8_t> image(0x5000, 0xFF);
    const auto sig = signature(kFirmwareMagic, 0);
    std::copy(sig.begin(), sig.end(), image.begin() + 0x4000);
    const std::uint8_t cdrom_cfg[16] = {42, 1, 0, 0, 0x10, 0x8C};
    std::copy(std::begin(cdrom_cfg), std::end(cdrom_cfg), image.begin() + 0x4800);
    image[0x4800 + 16] = 0;
    config.flash_image = image;
    auto bridge = bus->add_bridge(config);
    // Arrivals come in the order disk, CD-ROM, volume, and removals come in the reverse order.
    EXPECT_EQ(kinds(take()), "+1+2+4");
    bus->unplug(*bridge);
    EXPECT_EQ(kinds(take()), "-4-2-1");
    bus->plug(*bridge);
    const auto events = take();
    ASSERT_EQ(kinds(events), "+1+2+4");
    // A volume reports the disk that holds it.
    ASSERT_TRUE(events[2].number.has_value());
    EXPECT_EQ(events[2].number->device_type, platform::kDeviceTypeDisk);
    EXPECT_EQ(events[2].number->device_number, 1);
    ASSERT_TRUE(events[1].number.has_value());
    EXPECT_EQ(events[1].number->device_type, platform::kDeviceTypeCdRom);
    EXPECT_EQ(events[1].number->device_number, 0);
}

TEST_F(Hotplug, OnlyRegisteredClassesAreDelivered) {
    sim::BridgeConfig config;
    config.disk.volume = sim::Volume{"NTFS", "X", false};
    auto bridge = bus->add_bridge(config);
    // No class is registered yet, so even the disk arrival is not delivered.
    EXPECT_EQ(kinds(take()), ""); // nothing registered yet
    platform::notifier().register_classes(platform::kNotifyVolume);
    bus->unplug(*bridge);
    bus->plug(*bridge);
    // Only volumes are registered, and a boot-ROM bridge exposes neither a drive nor a volume, so
    // the re-plug yields nothing.
    EXPECT_EQ(kinds(take()), ""); // boot ROM: the drive and its volume cannot be reached
    platform::notifier().register_classes(platform::kNotifyDisk);
    platform::notifier().unregister_classes(platform::kNotifyVolume);
    bus->unplug(*bridge);
    // After the swap of registrations, the unplug reports only the disk removal.
    EXPECT_EQ(kinds(take()), "-1");
}

TEST_F(Hotplug, ARestartingBridgeStaysAwayForTheRestartDelay) {
    sim::BusOptions options;
    // The bus is replaced with a one-hour restart delay, so the arrival after the restart cannot
    // come during the test.
    options.restart_delay = std::chrono::hours(1);
    virtual_bus.replace(options);
    std::condition_variable removed;
    platform::notifier().set_callback([&](const platform::DeviceNotice& n) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({n, std::nullopt, std::this_thread::get_id()});
        removed.notify_all();
    });
    platform::notifier().register_classes(platform::kNotifyDisk);
    auto bridge = bus->add_bridge({});
    dHandle& h = open(disk(1));
    // After vendor command 0x30, the test waits up to 30 s for a removal notice. The condition
    // variable is signalled from the bus thread.
    ASSERT_EQ(vendor_write(h, 0x30, 0, {0}).rc, 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(removed.wait_for(lock, std::chrono::seconds(30), [&] {
            return !seen.empty() && seen.back().notice.kind == platform::NoticeKind::Removal;
        }));
    }
    EXPECT_FALSE(bridge->present());
    dHandle again;
    EXPECT_EQ(again.open_device(disk(1)), platform::error::kFileNotFound);
    // While the bridge is away, it is absent, it cannot be opened, and the USB tree lists no
    // interface nodes.
    EXPECT_TRUE(platform::usb_tree().interface_nodes().empty());
    // Dropping the bus drops the arrival still waiting.
    virtual_bus.drop();
}

} // namespace
} // namespace sim_test
