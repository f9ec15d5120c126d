// The USB walk over virtual topologies: hubs, ports, drive matching, naming and tree items.

#include "qtbridge_sim.h"

#include "ic.h"
#include "platform/usb_tree.h"
#include "scoped_services.h"

#include <QStandardItem>
#include <QStandardItemModel>

#include <map>

namespace qtbridge_test {
namespace {

struct DrivePathCase {
    const char* path;
    int type;
    int number;
};

TEST(DrivePath, ParsesTypeAndNumber) {
    const DrivePathCase cases[] = {
        {"\\\\.\\CDROM12", kDriveTypeCdRom, 12},
        {"\\\\.\\PHYSICALDRIVE3", kDriveTypeDisk, 3},
        {"\\\\.\\PHYSICALDRIVE0", kDriveTypeDisk, 0},
        {"", kDriveTypeNone, -1},
        {"CDRO", kDriveTypeNone, -1},
        {"\\\\.\\physicaldrive3", kDriveTypeNone, -1}, // the words are upper case
        {"xPHYSICALDRIVE10y", kDriveTypeDisk, 10},
        {"\\\\.\\CDROM", kDriveTypeCdRom, -1}, // no digits
    };
    for (const DrivePathCase& c : cases) {
        const DrivePath parsed = parse_drive_path(c.path);
        EXPECT_EQ(parsed.type, c.type) << c.path;
        EXPECT_EQ(parsed.number, c.number) << c.path;
    }
    EXPECT_EQ(drive_path_text(kDriveTypeDisk, 4), "\\\\.\\PHYSICALDRIVE4");
    EXPECT_EQ(drive_path_text(kDriveTypeCdRom, 0), "\\\\.\\CDROM0");
    EXPECT_EQ(drive_path_text(5, 1), "");
}

class UsbWalk : public QtBridgeSimTest {
protected:
    // Root port 1: another make's disk; 2: a bridge; 3: a keyboard; 4: a hub with a bridge that
    // shows disk and CD-ROM on its port 1 and a second hub on its port 2, with a bridge on port 3.
    UsbWalk() {
        bus->add_usb_disk(bus->root_hub(), 1, {});
        plain = bus->add_bridge(bus->root_hub(), 2, {});
        bus->add_usb_device(bus->root_hub(), 3, "USB Input Device");
        const int hub1 = bus->add_hub(bus->root_hub(), 4);
        sim::BridgeConfig with_cdrom;
        with_cdrom.model = "KVL4410B-CG";
        with_cdrom.flash_image = booting_flash(cdrom_page());
        with_cd = bus->add_bridge(hub1, 1, with_cdrom);
        const int hub2 = bus->add_hub(hub1, 2);
        sim::BridgeConfig deep_cfg;
        deep_cfg.model = "KVL4420-VAA-CG";
        deep = bus->add_bridge(hub2, 3, deep_cfg);
    }

    void walk(bool usbTopology, UsbTreeItems* items) {
        EnumContext context;
        context.target = &found;
        context.usbTopology = usbTopology;
        context.checkIcModel = true;
        context.items = items;
        enumerate_usb(context);
    }

    std::shared_ptr<sim::Bridge> plain, with_cd, deep;
    Dlist::list found;
};

TEST_F(UsbWalk, AcceptsBridgesOnlyAndNamesThemByPortAndCount) {
    walk(true, nullptr);
    ASSERT_EQ(found.size(), 3u);

    // The other make's disk came first and was rejected: the first bridge is still #0.
    EXPECT_EQ(found[0].string_data(Dlist::UDK_NAME), "[Port2] : Oskavel KVL4410B-CG #0");
    EXPECT_EQ(found[0].string_data(Dlist::UDK_PATH), disk(2));
    // Behind two hubs: the port of the hub it is plugged into.
    EXPECT_EQ(found[2].string_data(Dlist::UDK_NAME), "[Port3] : Oskavel KVL4420-VAA-CG #2");
    EXPECT_EQ(found[2].string_data(Dlist::UDK_PATH), disk(4));

    // Disk and CD-ROM: one record, for the drive examined last.
    const Dlist::DEVICE_INF& both = found[1];
    EXPECT_EQ(both.string_data(Dlist::UDK_NAME), "[Port1] : Oskavel KVL4410B-CG #1");
    EXPECT_EQ(both.string_data(Dlist::UDK_PATH), cdrom(0));
    std::int32_t number = -7;
    ASSERT_TRUE(both.userData(Dlist::UDK_DRIVE_NUMBER, number));
    EXPECT_EQ(number, 0);
    EXPECT_EQ(both.string_data(Dlist::UDK_INTERFACE_PATH),
              "\\\\?\\sim#cdrom#dev2#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
    EXPECT_FALSE(both.string_data(Dlist::UDK_INSTANCE_ID).empty());
    EXPECT_FALSE(both.string_data(Dlist::UDK_PARENT_INSTANCE_ID).empty());
    EXPECT_NE(both.string_data(Dlist::UDK_INSTANCE_ID),
              found[0].string_data(Dlist::UDK_INSTANCE_ID));

    for (const Dlist::DEVICE_INF& r : found) {
        IC ic;
        EXPECT_TRUE(r.userData(Dlist::UDK_IC, ic));
        EXPECT_TRUE(ic.is_identified());
        EXPECT_NE(r.track_id(), 0u);
        EXPECT_NE(r.ic_uuid(), Dlist::kNoIcUuid);
        EXPECT_TRUE(r.is_invalid()); // the target check closed what it opened
    }
    IC deep_ic;
    found[2].userData(Dlist::UDK_IC, deep_ic);
    EXPECT_EQ(deep_ic.get_name(), "KVL4420-VAA-CG");
    EXPECT_EQ(found[2].ic_uuid(), deep->ic_uuid());
    EXPECT_EQ(found[2].track_id(), deep->track_id());
}

TEST_F(UsbWalk, WithoutTopologyNamesHaveNoPortAndItemsSitAtTheRoot) {
    UsbTreeItems items;
    walk(false, &items);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].string_data(Dlist::UDK_NAME), "Oskavel KVL4410B-CG #0");
    EXPECT_EQ(found[2].string_data(Dlist::UDK_NAME), "Oskavel KVL4420-VAA-CG #2");

    QStandardItemModel model;
    items.attach(model, found);
    ASSERT_EQ(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = model.index(row, 0);
        EXPECT_EQ(model.rowCount(index), 0);
        EXPECT_EQ(index.data().toString().toStdString(),
                  found[static_cast<std::size_t>(row)].string_data(Dlist::UDK_NAME));
        QModelIndex stored;
        ASSERT_TRUE(
            found[static_cast<std::size_t>(row)].userData(Dlist::UDK_USB_TREE_INDEX, stored));
        EXPECT_EQ(stored, index);
    }
}

TEST_F(UsbWalk, TopologyTreeHasControllerHubsAndDevicesWithIcons) {
    UsbTreeItems items;
    walk(true, &items);
    QStandardItemModel model;
    items.attach(model, found);

    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex controller = model.index(0, 0);
    EXPECT_EQ(controller.data().toString(),
              QStringLiteral("Virtual USB eXtensible Host Controller"));
    ASSERT_EQ(model.rowCount(controller), 1);
    const QModelIndex root_hub = model.index(0, 0, controller);
    EXPECT_EQ(root_hub.data().toString(), QStringLiteral("Root Hub"));
    // The bridge on port 2 and the hub on port 4; the disk and the keyboard make nothing.
    ASSERT_EQ(model.rowCount(root_hub), 2);
    EXPECT_EQ(model.index(0, 0, root_hub).data().toString(),
              QStringLiteral("[Port2] : Oskavel KVL4410B-CG #0"));
    const QModelIndex hub1 = model.index(1, 0, root_hub);
    EXPECT_EQ(hub1.data().toString(), QStringLiteral("[Port4] : Generic USB Hub"));
    ASSERT_EQ(model.rowCount(hub1), 2);
    const QModelIndex hub2 = model.index(1, 0, hub1);
    EXPECT_EQ(hub2.data().toString(), QStringLiteral("[Port2] : Generic USB Hub"));
    ASSERT_EQ(model.rowCount(hub2), 1);
    EXPECT_EQ(model.index(0, 0, hub2).data().toString(),
              QStringLiteral("[Port3] : Oskavel KVL4420-VAA-CG #2"));

    QModelIndex stored;
    ASSERT_TRUE(found[2].userData(Dlist::UDK_USB_TREE_INDEX, stored));
    EXPECT_EQ(stored, model.index(0, 0, hub2));

    for (const QModelIndex& index : {controller, root_hub, hub1, stored}) {
        const QIcon icon = model.itemFromIndex(index)->icon();
        ASSERT_FALSE(icon.isNull()) << index.data().toString().toStdString();
        EXPECT_EQ(icon.availableSizes().value(0), QSize(32, 32));
    }
}

TEST_F(UsbWalk, UnpluggedDeviceIsNotFoundAndCountsMoveUp) {
    bus->unplug(*plain);
    bus->wait_idle();
    walk(true, nullptr);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].string_data(Dlist::UDK_NAME), "[Port1] : Oskavel KVL4410B-CG #0");
}

// USB has seven tiers: a bridge on a hub of the sixth is found; a hub of the seventh and what
// hangs on it are left out.
TEST_F(QtBridgeSimTest, HubsDeeperThanUsbAllowsAreLeftOut) {
    int hub = bus->root_hub(); // tier 1
    for (int tier = 2; tier <= 6; ++tier)
        hub = bus->add_hub(hub, 1);
    sim::BridgeConfig cfg;
    cfg.flash_image = booting_flash();
    const auto deepest = bus->add_bridge(hub, 2, cfg);
    const int too_deep = bus->add_hub(hub, 3);
    bus->add_bridge(too_deep, 1, cfg);

    Dlist::list found;
    EnumContext context;
    context.target = &found;
    context.checkIcModel = true;
    enumerate_usb(context);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].track_id(), deepest->track_id());
}

// A tree source that says a hub is its own child, through port 1, and also hangs below it a hub
// that leads back to it. It counts how often each hub's ports are asked for.
class LoopingTree final : public platform::UsbTreeSource {
public:
    std::vector<std::string> host_controllers() override { return {"c"}; }
    std::optional<platform::ControllerInfo> controller(const std::string&) override {
        return platform::ControllerInfo{"controller", "root"};
    }
    std::optional<int> hub_port_count(const std::string& hub) override {
        ++asked[hub];
        return 2;
    }
    std::optional<platform::PortConnection> port_connection(const std::string&, int) override {
        return platform::PortConnection{true, true};
    }
    std::optional<platform::DeviceNode> port_device(const std::string& hub, int port) override {
        return platform::DeviceNode{hub + std::to_string(port), "hub", "", "", ""};
    }
    std::optional<std::string> child_hub(const std::string& hub, int port) override {
        if (hub == "root")
            return port == 1 ? "root" : "loop";
        return "root";
    }
    std::vector<std::string> descendants(const std::string&) override { return {}; }
    std::vector<platform::InterfaceNode> interface_nodes() override { return {}; }
    std::optional<platform::DriveNumber> drive_number(const std::string&) override {
        return std::nullopt;
    }

    std::map<std::string, int> asked;
};

TEST(UsbWalkOfABrokenTree, EachHubIsWalkedOnceEvenWhenTheTreeLoops) {
    const auto tree = std::make_shared<LoopingTree>();
    platform::Services services;
    services.usb_tree = tree;
    testing_support::ScopedServices installed(services);
    Dlist::list found;
    EnumContext context;
    context.target = &found;
    enumerate_usb(context);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(tree->asked, (std::map<std::string, int>{{"root", 1}, {"loop", 1}}));
}

// A drive that may be one of ours but failed its check is no record, yet it is not forgotten:
// the walk names it with its cause. Another make's disk and a chip of no table row are strangers.
TEST_F(UsbWalk, DrivesLostToAFaultAreNamedStrangersAreNot) {
    const struct {
        sim::FaultMatch match;
        const char* cause;
    } faults[] = {
        {sim::FaultMatch::inquiry(), "INQUIRY failed"},
        {sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_REGISTER),
         "its chip identification failed"},
    };
    plain->faults().add(
        sim::Fault::system_error_on(faults[0].match, platform::error::kIoDevice, sim::kAlways));
    deep->faults().add(
        sim::Fault::system_error_on(faults[1].match, platform::error::kIoDevice, sim::kAlways));
    walk(false, nullptr);
    ASSERT_EQ(found.size(), 1u);
    const std::vector<Dlist::LostDevice>& lost = found.lost();
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[0].path, disk(2));
    EXPECT_NE(lost[0].cause.find(faults[0].cause), std::string::npos) << lost[0].cause;
    EXPECT_NE(lost[1].cause.find(faults[1].cause), std::string::npos) << lost[1].cause;
    found.clear();
    EXPECT_TRUE(found.lost().empty());
}

} // namespace
} // namespace qtbridge_test
