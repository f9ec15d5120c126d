// Target checks of many drives at once: the walk's and the hot-plug path's. Requests are held
// in the middle of a check, so the tests see checks overlap, devices vanish while they are
// checked, and results still come in walk order and in notice order.

#include "qtbridge_sim.h"

#include "enum_device.h"
#include "held_device_io.h"

#include <QSignalSpy>
#include <QStandardItemModel>

#include <thread>

namespace qtbridge_test {
namespace {

using testing_support::HeldDeviceIo;
using testing_support::hold_device_io;
using testing_support::inquiry_request;
using testing_support::track_id_read;
using testing_support::track_id_write;

class ParallelDiscovery : public QtBridgeSimTest {
protected:
    ParallelDiscovery() {
        virtual_bus.reinstall(
            [this](platform::Services& services) { held = hold_device_io(services); });
    }

    // A bridge running firmware whose eFuse cannot be read.
    std::shared_ptr<sim::Bridge> add_bridge_without_efuse() {
        auto bridge = add_running_bridge();
        bridge->faults().add(
            sim::Fault::system_error_on(sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_IC_UUID),
                                        platform::error::kIoDevice, sim::kAlways));
        return bridge;
    }

    std::shared_ptr<HeldDeviceIo> held;
};

TEST_F(ParallelDiscovery, WalkChecksDrivesAtOnceAndKeepsTheWalkOrder) {
    // Root ports 1 to 5: a bridge; another make's disk; a bridge whose check is held until the
    // very end; a bridge unplugged in the middle of its check; a bridge whose eFuse read fails.
    auto first = add_running_bridge();
    bus->add_usb_disk(bus->root_hub(), 2, {});
    auto last_checked = add_running_bridge();
    auto leaving = add_running_bridge();
    add_bridge_without_efuse();
    bus->wait_idle();
    held->hold(disk(3), inquiry_request());
    held->hold(disk(4), inquiry_request());

    Dlist::list found;
    UsbTreeItems items;
    std::thread walk([&] {
        EnumContext context;
        context.target = &found;
        context.usbTopology = true;
        context.checkIcModel = true;
        context.items = &items;
        enumerate_usb(context);
    });
    // Checked one after the other, the second drive would never be reached while the first one
    // is held.
    const bool at_once = held->wait_held(disk(3)) && held->wait_held(disk(4));
    bus->unplug(*leaving);
    bus->wait_idle();
    held->release(disk(4));
    held->release(disk(3));
    walk.join();
    EXPECT_TRUE(at_once);

    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].string_data(Dlist::UDK_NAME), "[Port1] : Oskavel KVL4410B-CG #0");
    EXPECT_EQ(found[0].ic_uuid(), first->ic_uuid());
    EXPECT_EQ(found[1].string_data(Dlist::UDK_NAME), "[Port3] : Oskavel KVL4410B-CG #1");
    EXPECT_EQ(found[1].ic_uuid(), last_checked->ic_uuid());
    EXPECT_EQ(found[1].string_data(Dlist::UDK_PATH), disk(3));
    // Accepted without identity: named from an empty name.
    EXPECT_EQ(found[2].string_data(Dlist::UDK_NAME), "[Port5] :  #2");
    EXPECT_FALSE(found[2].hasUserData(Dlist::UDK_IC_UUID));
    EXPECT_TRUE(log.contains("Read efuse ic uuid failed."));
    for (const Dlist::DEVICE_INF& r : found)
        EXPECT_TRUE(r.is_invalid());
    EXPECT_EQ(held->open_handles(), 0);

    QStandardItemModel model;
    items.attach(model, found);
    const QModelIndex root_hub = model.index(0, 0, model.index(0, 0));
    ASSERT_EQ(model.rowCount(root_hub), 3);
    for (int row = 0; row < 3; ++row) {
        const auto position = static_cast<std::size_t>(row);
        EXPECT_EQ(model.index(row, 0, root_hub).data().toString().toStdString(),
                  found[position].string_data(Dlist::UDK_NAME));
    }
}

class ParallelHotPlug : public ParallelDiscovery {
protected:
    ParallelHotPlug() {
        bus->wait_idle();
        controller = std::make_unique<ENUM_DEVICE>(nullptr, true, true, nullptr);
        QObject::connect(controller.get(), &ENUM_DEVICE::send_Device_Arrival,
                         [this](const Dlist::DEVICE_INF& r) {
                             notices.push_back("arrival " + r.string_data(Dlist::UDK_PATH));
                         });
        QObject::connect(controller.get(), &ENUM_DEVICE::send_Device_Removal,
                         [this](const Dlist::DEVICE_INF&) { notices.emplace_back("removal"); });
    }
    ~ParallelHotPlug() override {
        controller.reset();
        bus->wait_idle();
    }

    std::unique_ptr<ENUM_DEVICE> controller;
    std::vector<std::string> notices; // as the controller passed them on
    std::vector<Dlist::DEVICE_INF> arrivals_of(const QSignalSpy& spy) const {
        std::vector<Dlist::DEVICE_INF> out;
        for (const QList<QVariant>& call : spy)
            out.push_back(call.at(0).value<Dlist::DEVICE_INF>());
        return out;
    }
};

TEST_F(ParallelHotPlug, ArrivalsAreCheckedAtOnceAndPassedOnInNoticeOrder) {
    QSignalSpy arrivals(controller.get(), &ENUM_DEVICE::send_Device_Arrival);
    held->hold(disk(1), inquiry_request());
    held->hold(disk(3), inquiry_request());
    auto a = add_running_bridge();
    auto b = add_running_bridge();
    auto c = add_running_bridge();
    // The notices are turned into checks on this thread's event loop.
    const bool at_once =
        wait_until([&] { return held->is_held(disk(1)) && held->is_held(disk(3)); });
    held->release(disk(3));
    // Later notices, checked or not, wait for the first one.
    ASSERT_TRUE(wait_until([&] { return held->open_handles() == 1; }));
    QTest::qWait(100);
    EXPECT_EQ(arrivals.count(), 0);
    held->release(disk(1));
    ASSERT_TRUE(wait_until([&] { return arrivals.count() == 3; }));
    EXPECT_TRUE(at_once);

    const std::vector<Dlist::DEVICE_INF> records = arrivals_of(arrivals);
    const std::shared_ptr<sim::Bridge> bridges[] = {a, b, c};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].string_data(Dlist::UDK_PATH), disk(static_cast<int>(i) + 1));
        EXPECT_EQ(records[i].ic_uuid(), bridges[i]->ic_uuid());
        EXPECT_FALSE(records[i].string_data(Dlist::UDK_INTERFACE_PATH).empty());
    }
    EXPECT_EQ(held->open_handles(), 0);
}

TEST_F(ParallelHotPlug, ABridgeThatLeavesWhileItIsCheckedArrivesWithoutIdentityThenLeaves) {
    held->hold(disk(1), inquiry_request());
    auto bridge = add_running_bridge();
    ASSERT_TRUE(wait_until([&] { return held->is_held(disk(1)); }));
    bus->unplug(*bridge);
    bus->wait_idle();
    held->release(disk(1));
    ASSERT_TRUE(wait_until([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices[0], "arrival " + disk(1));
    EXPECT_EQ(notices[1], "removal");
    EXPECT_EQ(held->open_handles(), 0);
}

TEST_F(ParallelHotPlug, DiskAndCdromOfAFreshBridgeCarryTheTrackIdTheChipKeeps) {
    // The first track id write waits until both checks have read the chip's track id 0.
    held->hold(disk(1), track_id_write());
    held->hold(cdrom(0), track_id_write());
    QSignalSpy arrivals(controller.get(), &ENUM_DEVICE::send_Device_Arrival);
    sim::BridgeConfig cfg;
    cfg.flash_image = booting_flash(cdrom_page());
    auto bridge = bus->add_bridge(cfg);
    const bool both_read = wait_until([&] {
        return held->answered(disk(1), track_id_read()) > 0 &&
               held->answered(cdrom(0), track_id_read()) > 0 &&
               (held->is_held(disk(1)) || held->is_held(cdrom(0)));
    });
    held->release(disk(1));
    held->release(cdrom(0));
    ASSERT_TRUE(wait_until([&] { return arrivals.count() == 2; }));
    EXPECT_TRUE(both_read);

    const std::vector<Dlist::DEVICE_INF> records = arrivals_of(arrivals);
    EXPECT_NE(bridge->track_id(), 0u);
    EXPECT_EQ(records[0].track_id(), bridge->track_id());
    EXPECT_EQ(records[1].track_id(), bridge->track_id());
}

} // namespace
} // namespace qtbridge_test
