// What a walk and a hot-plug check ask the USB tree for, as a station grows: each drive's
// number is read once or twice, not once per drive of the station (on Windows every reading is
// an open and a control request).

#include "qtbridge_sim.h"

#include "enum_device.h"

#include <QSignalSpy>

#include <atomic>
#include <set>

namespace qtbridge_test {
namespace {

// Forwards to the backend's tree and counts the drive-number readings.
class CountingUsbTree : public platform::UsbTreeSource {
public:
    explicit CountingUsbTree(std::shared_ptr<platform::UsbTreeSource> inner)
        : inner_(std::move(inner)) {}

    std::vector<std::string> host_controllers() override { return inner_->host_controllers(); }
    std::optional<platform::ControllerInfo> controller(const std::string& path) override {
        return inner_->controller(path);
    }
    std::optional<int> hub_port_count(const std::string& hub) override {
        return inner_->hub_port_count(hub);
    }
    std::optional<platform::PortConnection> port_connection(const std::string& hub,
                                                            int port) override {
        return inner_->port_connection(hub, port);
    }
    std::optional<platform::DeviceNode> port_device(const std::string& hub, int port) override {
        return inner_->port_device(hub, port);
    }
    std::optional<std::string> child_hub(const std::string& hub, int port) override {
        return inner_->child_hub(hub, port);
    }
    std::vector<std::string> descendants(const std::string& instance_id) override {
        return inner_->descendants(instance_id);
    }
    std::vector<platform::InterfaceNode> interface_nodes() override {
        return inner_->interface_nodes();
    }
    std::optional<platform::DriveNumber> drive_number(const std::string& interface_path) override {
        ++readings;
        return inner_->drive_number(interface_path);
    }

    std::atomic<int> readings{0};

private:
    std::shared_ptr<platform::UsbTreeSource> inner_;
};

class WalkCost : public QtBridgeSimTest {
protected:
    WalkCost() {
        virtual_bus.reinstall([this](platform::Services& services) {
            tree = std::make_shared<CountingUsbTree>(services.usb_tree);
            services.usb_tree = tree;
        });
    }
    std::shared_ptr<CountingUsbTree> tree;
};

TEST_F(WalkCost, EachDriveOfAStationIsNumberedAFewTimesNotOncePerDrive) {
    constexpr int kBridges = 8;
    for (int i = 0; i < kBridges; ++i)
        add_running_bridge();
    bus->wait_idle();

    tree->readings = 0;
    Dlist::list found;
    EnumContext context;
    context.target = &found;
    context.usbTopology = true;
    context.checkIcModel = true;
    enumerate_usb(context);
    ASSERT_EQ(found.size(), static_cast<std::size_t>(kBridges));
    for (const Dlist::DEVICE_INF& record : found)
        EXPECT_FALSE(record.string_data(Dlist::UDK_INTERFACE_PATH).empty());
    // Finding the drive and looking up its interface: two readings each.
    EXPECT_LE(tree->readings.load(), 2 * kBridges);

    // Every bridge of the station plugged in again: each arrival's check reads the number of
    // the interface it arrived through, and of no other.
    ENUM_DEVICE controller(nullptr, true, true, nullptr);
    QSignalSpy removals(&controller, &ENUM_DEVICE::send_Device_Removal);
    QSignalSpy arrivals(&controller, &ENUM_DEVICE::send_Device_Arrival);
    for (const auto& bridge : bus->bridges())
        bus->unplug(*bridge);
    ASSERT_TRUE(wait_until([&] { return removals.count() >= kBridges; }));
    tree->readings = 0;
    for (const auto& bridge : bus->bridges())
        bus->plug(*bridge);
    ASSERT_TRUE(wait_until([&] { return arrivals.count() >= kBridges; }));
    for (const QList<QVariant>& call : arrivals) {
        const auto record = call.at(0).value<Dlist::DEVICE_INF>();
        EXPECT_FALSE(record.string_data(Dlist::UDK_INSTANCE_ID).empty());
    }
    // The notice's own reading and the check's.
    EXPECT_LE(tree->readings.load(), 2 * kBridges);
}

// Fresh chips are given their track ids at once, each chip its own.
TEST_F(WalkCost, FreshChipsOfAStationGetTrackIdsOfTheirOwn) {
    constexpr int kBridges = 8;
    for (int i = 0; i < kBridges; ++i)
        add_running_bridge();
    bus->wait_idle();
    Dlist::list found;
    EnumContext context;
    context.target = &found;
    context.checkIcModel = true;
    enumerate_usb(context);
    ASSERT_EQ(found.size(), static_cast<std::size_t>(kBridges));
    std::set<std::uint32_t> ids;
    for (const Dlist::DEVICE_INF& record : found) {
        EXPECT_NE(record.track_id(), 0u);
        ids.insert(record.track_id());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kBridges));
    // What the chips keep is what the records carry.
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(bus->bridges().at(i)->track_id(), found[i].track_id()) << "bridge " << i;
}

} // namespace
} // namespace qtbridge_test
