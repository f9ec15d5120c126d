// The USB tree over a fake system: the same walk finds the same drives as on the virtual bus.

#include "fake_win32.h"
#include "platform/sim/backend.h"
#include "platform/usb_tree.h"
#include "platform/windows/disk_identity.h"
#include "platform/windows/windows_usb_tree.h"
#include "sim/bus.h"
#include "tree_walk.h"

#include <gtest/gtest.h>

using platform::windows_backend::WindowsUsbTree;

namespace {

// Root port 1: a hub with nothing on port 2 and a bridge on port 3; root port 2: a keyboard (no
// drive); root port 3: a USB disk that is no bridge.
std::shared_ptr<sim::Bus> simulated_topology() {
    // A fixed seed and four root ports make the simulated walk repeatable.
    sim::BusOptions options;
    options.root_ports = 4;
    options.seed = 44;
    auto bus = std::make_shared<sim::Bus>(options);
    const int hub = bus->add_hub(bus->root_hub(), 1, 4);
    bus->add_bridge(hub, 3, {});
    bus->add_usb_device(bus->root_hub(), 2, "USB Keyboard");
    bus->add_usb_disk(bus->root_hub(), 3, {});
    return bus;
}

// Handles to the nodes build_fake_topology creates, so tests can point at specific ports and
// devices.
struct FakeTopology {
    std::wstring root;
    std::wstring hub;
    DEVINST bridge = 0;
    DEVINST keyboard = 0;
    DEVINST usb_disk = 0;
};

// Builds on FakeWin32 the same shape as simulated_topology: a controller with 4 root ports, a hub
// on port 1 with a bridge on its port 3 (drive 1), a keyboard on port 2 with a HID child, and a
// USB disk on port 3 (drive 2).
FakeTopology build_fake_topology(fake_win32::FakeWin32& fake) {
    FakeTopology t;
    t.root = fake.add_controller(L"Intel(R) USB 3.1 eXtensible Host Controller", 4);
    t.hub = fake.add_hub(t.root, 1, 4);
    t.bridge = fake.add_usb_device(t.hub, 3, L"USB Mass Storage Device");
    fake.add_drive(t.bridge, false, 1);
    t.keyboard = fake.add_usb_device(t.root, 2, L"USB Input Device");
    // The HID child is marked other_interface. It sits under the keyboard without being a drive
    // interface, so the walk must not count it.
    fake_win32::DeviceNode hid;
    hid.instance_id = L"HID\\VID_046D&PID_C31C\\7&1";
    hid.description = L"HID Keyboard Device";
    hid.parent = t.keyboard;
    hid.other_interface = true;
    fake.add_node(hid);
    t.usb_disk = fake.add_usb_device(t.root, 3, L"USB Mass Storage Device");
    fake.add_drive(t.usb_disk, false, 2);
    return t;
}

} // namespace

TEST(WindowsUsbTree, TheWalkFindsWhatTheVirtualBusShows) {
    const platform::Services sim = platform_sim::make_services(simulated_topology());
    const auto on_sim = platform_tests::walk_usb_tree(*sim.usb_tree);

    fake_win32::FakeWin32 fake;
    build_fake_topology(fake);
    WindowsUsbTree tree(fake.api());
    const auto on_windows = platform_tests::walk_usb_tree(tree);

    ASSERT_EQ(on_windows.size(), 2u);
    ASSERT_EQ(on_windows.size(), on_sim.size());
    // The records are compared position by position, so both backends must report the drives in
    // the same order.
    for (std::size_t i = 0; i < on_sim.size(); ++i) {
        EXPECT_EQ(on_windows[i].hub_chain, on_sim[i].hub_chain) << i;
        EXPECT_EQ(on_windows[i].port, on_sim[i].port) << i;
        EXPECT_EQ(on_windows[i].path, on_sim[i].path) << i;
    }
    // Every handle and device information set opened during the walk must be closed again.
    EXPECT_EQ(fake.open_handles(), 0);
    EXPECT_EQ(fake.open_device_sets(), 0);
}

TEST(WindowsUsbTree, RecordsCarryTheSystemsNamesAndRelations) {
    fake_win32::FakeWin32 fake;
    const FakeTopology t = build_fake_topology(fake);
    WindowsUsbTree tree(fake.api());

    const auto controllers = tree.host_controllers();
    ASSERT_EQ(controllers.size(), 1u);
    const auto controller = tree.controller(controllers[0]);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->description, "Intel(R) USB 3.1 eXtensible Host Controller");
    EXPECT_EQ(controller->root_hub, "USB#ROOT_HUB30#1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
    EXPECT_EQ(tree.hub_port_count(controller->root_hub), 4);

    // An empty port still gives a connection record, with connected false, but no device. An
    // unreadable port gives no record at all (see the next test).
    const auto empty = tree.port_connection(controller->root_hub, 4);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->connected);
    EXPECT_FALSE(tree.port_device(controller->root_hub, 4));
    const auto hub_port = tree.port_connection(controller->root_hub, 1);
    ASSERT_TRUE(hub_port);
    EXPECT_TRUE(hub_port->connected);
    EXPECT_TRUE(hub_port->is_hub);
    EXPECT_EQ(tree.child_hub(controller->root_hub, 1), std::string(t.hub.begin(), t.hub.end()));

    const auto device = tree.port_device(std::string(t.hub.begin(), t.hub.end()), 3);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->description, "USB Mass Storage Device");
    // Exactly one node lies below the bridge. rfind at position 0 checks that its instance id
    // starts with the disk prefix.
    const auto below = tree.descendants(device->instance_id);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].rfind("USBSTOR\\DISK&VEN_OSKAVEL\\", 0), 0u);

    bool found = false;
    for (const auto& node : tree.interface_nodes()) {
        if (node.instance_id != below[0])
            continue;
        found = true;
        EXPECT_EQ(node.parent_instance_id, device->instance_id);
        EXPECT_TRUE(node.cdrom_interface.empty());
        // Drive number 1 is the one add_drive gave the bridge's disk.
        const auto number = tree.drive_number(node.disk_interface);
        ASSERT_TRUE(number);
        EXPECT_EQ(number->device_type, platform::kDeviceTypeDisk);
        EXPECT_EQ(number->device_number, 1);
        // The disk's device node comes with it, for the proof before each destructive step.
        const auto disk_node = platform::windows_backend::disk_node_of_number(fake.api(), 1);
        ASSERT_TRUE(disk_node);
        // The interface node's disk_sequence must equal the node found by disk number, which ties
        // the drive interface to one disk node.
        EXPECT_EQ(node.disk_sequence, *disk_node);
    }
    EXPECT_TRUE(found);
    // An interface path the system does not know yields no drive number.
    EXPECT_FALSE(tree.drive_number("\\\\?\\usbstor#disk#gone"));
    EXPECT_EQ(fake.open_handles(), 0);
    EXPECT_EQ(fake.open_device_sets(), 0);
}

TEST(WindowsUsbTree, APortWhoseConnectionCannotBeReadIsSkippedAlone) {
    fake_win32::FakeWin32 fake;
    const FakeTopology t = build_fake_topology(fake);
    // Only root port 2, the keyboard's, fails to read. The walk still finds both drives, and the
    // second is the USB disk on root port 3.
    fake.fail_port(t.root, 2);
    WindowsUsbTree tree(fake.api());
    EXPECT_FALSE(tree.port_connection(std::string(t.root.begin(), t.root.end()), 2));
    const auto found = platform_tests::walk_usb_tree(tree);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].port, 3);
    EXPECT_EQ(found[1].path, "\\\\.\\PHYSICALDRIVE2");
}

TEST(WindowsUsbTree, AControllerThatCannotBeOpenedIsLeftOut) {
    fake_win32::FakeWin32 fake;
    build_fake_topology(fake);
    WindowsUsbTree tree(fake.api());
    const auto controllers = tree.host_controllers();
    ASSERT_EQ(controllers.size(), 1u);
    // The refusal comes after the controller was listed, so controller() returns nothing and the
    // walk finds nothing, since this is the only controller.
    fake.refuse_open(std::wstring(controllers[0].begin(), controllers[0].end()),
                     ERROR_ACCESS_DENIED);
    EXPECT_FALSE(tree.controller(controllers[0]));
    EXPECT_TRUE(platform_tests::walk_usb_tree(tree).empty());
}
