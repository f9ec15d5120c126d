// The USB tree source over the virtual bus: the walk finds every drive behind hubs.

#include "sim_harness.h"

#include "platform/usb_tree.h"

#include <algorithm>
#include <functional>

namespace sim_test {
namespace {

struct Found {
    int port = 0; // the port the device is plugged into
    std::string description;
    std::string drive_path; // "" when the device has no drive
};

// The walk the enumeration makes: controllers, hubs, ports, then each device's drive.
std::vector<Found> walk(platform::UsbTreeSource& tree) {
    std::vector<Found> out;
    // Held in std::function so the lambda can call itself for child hubs. It fills out by
    // reference.
    std::function<void(const std::string&)> walk_hub = [&](const std::string& hub) {
        const auto ports = tree.hub_port_count(hub);
        // A hub the tree does not know has no port count and adds nothing.
        if (!ports)
            return;
        // Ports count from 1 up to the port count inclusive. The tree answers nothing for port 0.
        for (int port = 1; port <= *ports; ++port) {
            const auto c = tree.port_connection(hub, port);
            // Ports with no answer or with nothing plugged in are skipped.
            if (!c || !c->connected)
                continue;
            // A child hub is walked at once, before the later ports of this hub, which makes the
            // order depth first.
            if (c->is_hub) {
                if (auto child = tree.child_hub(hub, port))
                    walk_hub(*child);
                continue;
            }
            const auto node = tree.port_device(hub, port);
            if (!node)
                continue;
            // drive_path starts empty and stays so for a device with no drive interface below it.
            Found f{port, node->description, {}};
            // Only interface nodes under this device count toward its drive.
            const auto below = tree.descendants(node->instance_id);
            for (const auto& n : tree.interface_nodes()) {
                if (std::find(below.begin(), below.end(), n.instance_id) == below.end())
                    continue;
                // A node may carry a disk or a CD-ROM interface. Each path with a drive number
                // overwrites drive_path, so the last one wins.
                for (const std::string& path : {n.disk_interface, n.cdrom_interface}) {
                    if (path.empty())
                        continue;
                    const auto number = tree.drive_number(path);
                    if (!number)
                        continue;
                    f.drive_path =
                        number->device_type == platform::kDeviceTypeCdRom
                            ? "\\\\.\\CDROM" + std::to_string(number->device_number)
                            : "\\\\.\\PHYSICALDRIVE" + std::to_string(number->device_number);
                }
            }
            // Devices with no drive are still listed; hubs are not.
            out.push_back(f);
        }
    };
    // Controllers the tree gives no details for are skipped.
    for (const auto& controller : tree.host_controllers())
        if (auto info = tree.controller(controller))
            walk_hub(info->root_hub);
    return out;
}

class UsbTree : public SimTest {};

TEST_F(UsbTree, ThreeBridgesOfDifferentSeriesBehindAHubAreFoundAndIdentified) {
    // A hub on the root hub. The three bridges go on its ports 1 to 3.
    const int hub = bus->add_hub(bus->root_hub(), 3, 4);
    struct Want {
        const char* model;
        std::uint16_t hwid;
        std::uint32_t base;
    } wants[] = {{"KVL4410B-CG", 0xA001, 0xB3500000},
                 {"KVL4420-VAA-CG", 0xA002, 0xB3700000},
                 {"KVL4401-VB-CG", 0xA003, 0xB3700000}};
    for (int i = 0; i < 3; ++i) {
        sim::BridgeConfig c;
        c.model = wants[i].model;
        bus->add_bridge(hub, i + 1, c);
    }

    // Results come in port order, so entry i is the bridge on port i+1.
    const auto found = walk(platform::usb_tree());
    ASSERT_EQ(found.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(wants[i].model);
        EXPECT_EQ(found[static_cast<std::size_t>(i)].port, i + 1);
        dHandle& h = open(found[static_cast<std::size_t>(i)].drive_path);
        const Reply inq = inquiry(h);
        ASSERT_EQ(inq.rc, 0);
        // Standard INQUIRY layout: the vendor name starts at byte 8 and the product at byte 16.
        EXPECT_EQ(text(inq, 8, 7), "Oskavel");
        EXPECT_EQ(text(inq, 16, std::string(wants[i].model).size()), wants[i].model);
        // The hardware id sits in the upper 16 bits of the dword at the model's register base plus
        // 0xC8. The second and third models share a base but report different ids.
        const Reply hw = vendor_read(h, 0xA2, wants[i].base + 0xC8, 4);
        ASSERT_EQ(hw.rc, 0);
        EXPECT_EQ(hw.le32() >> 16, wants[i].hwid);
    }
}

TEST_F(UsbTree, DevicesBehindTwoHubsOtherDisksAndDevicesWithoutDrives) {
    const int outer = bus->add_hub(bus->root_hub(), 1, 4);
    const int inner = bus->add_hub(outer, 2, 4);
    bus->add_bridge(inner, 3, {});
    sim::UsbDiskConfig other;
    other.vendor = "SanDisk";
    bus->add_usb_disk(bus->root_hub(), 2, other);
    bus->add_usb_device(outer, 4, "USB Input Device");

    const auto found = walk(platform::usb_tree());
    // Three devices are found; the two hubs are not listed themselves.
    ASSERT_EQ(found.size(), 3u);
    // Port by port, depth first: root port 1's hubs are finished before root port 2.
    EXPECT_EQ(found[0].port, 3); // the bridge, on port 3 of the inner hub
    EXPECT_EQ(found[0].drive_path, "\\\\.\\PHYSICALDRIVE1");
    // The input device on the outer hub's port 4 comes after the bridge because the outer hub's
    // port 2, where the inner hub sits, is walked first.
    EXPECT_EQ(found[1].port, 4);
    EXPECT_EQ(found[1].description, "USB Input Device");
    EXPECT_EQ(found[1].drive_path, "");
    // The root hub's port 2 disk comes last, after everything under root port 1.
    EXPECT_EQ(found[2].port, 2);
    EXPECT_EQ(found[2].drive_path, "\\\\.\\PHYSICALDRIVE2");

    dHandle& disk2 = open(found[2].drive_path);
    const Reply inq = inquiry(disk2);
    EXPECT_EQ(text(inq, 8, 7), "SanDisk");
    // The revision string starts at byte 32 of the INQUIRY data.
    EXPECT_EQ(text(inq, 32, 4), "8.07");
    // A disk that is not a bridge refuses the vendor read with rc 2 and additional sense code
    // 0x20, the same code the bridge gives for an operation code it does not know.
    EXPECT_EQ(vendor_read(disk2, 0xA2, 0xB3500000 + 0xC8, 4).rc, 2);
    EXPECT_EQ(vendor_read(disk2, 0xA2, 0xB3500000 + 0xC8, 4).asc(), 0x20);
}

TEST_F(UsbTree, AnUnpluggedBridgeIsNotOnItsPortUntilPluggedAgain) {
    auto bridge = bus->add_bridge({});
    auto& tree = platform::usb_tree();
    const std::string root = tree.controller(tree.host_controllers()[0])->root_hub;
    EXPECT_TRUE(tree.port_connection(root, 1)->connected);
    // Unplugging frees the port, drops the interface nodes and makes the disk impossible to open.
    bus->unplug(*bridge);
    EXPECT_FALSE(tree.port_connection(root, 1)->connected);
    EXPECT_FALSE(tree.port_device(root, 1).has_value());
    EXPECT_TRUE(tree.interface_nodes().empty());
    dHandle h;
    EXPECT_EQ(h.open_device(disk(1)), platform::error::kFileNotFound);
    // Plugging the same bridge back brings its port and its single interface node back.
    bus->plug(*bridge);
    EXPECT_TRUE(tree.port_connection(root, 1)->connected);
    EXPECT_EQ(tree.interface_nodes().size(), 1u);
}

TEST_F(UsbTree, UnknownNamesAndPortsAreNotAnswered) {
    bus->add_bridge({});
    auto& tree = platform::usb_tree();
    const std::string root = tree.controller(tree.host_controllers()[0])->root_hub;
    EXPECT_FALSE(tree.controller("\\\\?\\pci#nothing").has_value());
    EXPECT_FALSE(tree.hub_port_count("USB#ROOT_HUB30#NOHUB#{x}").has_value());
    // Ports count from 1, so port 0 is never answered, and port 11 gets no answer here either.
    EXPECT_FALSE(tree.port_connection(root, 0).has_value());
    EXPECT_FALSE(tree.port_connection(root, 11).has_value());
    EXPECT_FALSE(tree.child_hub(root, 1).has_value()); // a bridge, not a hub
    // An interface path for a device folder the bus does not have gives no drive number.
    EXPECT_FALSE(tree.drive_number("\\\\?\\sim#disk#dev9#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"));
    EXPECT_TRUE(tree.descendants("USB\\NOTHING").empty());
}

} // namespace
} // namespace sim_test
