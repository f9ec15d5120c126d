/*
 * Checks SysfsUsbTree against the fixture sysfs tree that usb_topology_paths points at. The tests
 * cover host controllers, hub ports and what sits on them, the walk that finds USB drives, the
 * SCSI interface nodes, drive numbers, and the match between a uevent's notice and the tree. Each
 * test builds a fresh tree over the same fixture, so no test depends on another's calls. Expected
 * paths are built from devices(), the canonical fixture path, because the tree reports resolved
 * sysfs folders rather than the path the fixture was reached by.
 */
#include "fake_sg_transport.h"
#include "platform/linux/sysfs_usb_tree.h"
#include "platform/linux/uevent.h"
#include "tree_walk.h"
#include "usb_topology.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;
using namespace platform::linux_backend;
using platform_tests::fixture;
using platform_tests::usb_topology_paths;

namespace {

// std::filesystem::canonical resolves symlinks and throws if the fixture folder is missing, so a
// missing fixture fails the test at once instead of producing a wrong prefix.
std::string devices() {
    return std::filesystem::canonical(fixture("usb_topology/sys")).string() + "/devices/pci0000:00";
}

} // namespace

// Controllers come in bus-number order (usb1, usb2, usb3), even though two of them share the PCI
// function 0000:00:14.0.
TEST(SysfsUsbTree, ControllersAreListedOnePerBusInBusOrder) {
    SysfsUsbTree tree(usb_topology_paths());
    const std::vector<std::string> controllers = tree.host_controllers();
    ASSERT_EQ(controllers.size(), 3u);
    EXPECT_EQ(controllers[0], devices() + "/0000:00:14.0/usb1");
    EXPECT_EQ(controllers[1], devices() + "/0000:00:14.0/usb2");
    EXPECT_EQ(controllers[2], devices() + "/0000:00:1d.0/usb3");
    // A controller's root hub is reported as the controller's own usbN folder. The PCI function
    // folder above it is not a controller and yields no info.
    const auto info = tree.controller(controllers[2]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "EHCI Host Controller");
    EXPECT_EQ(info->root_hub, controllers[2]);
    EXPECT_FALSE(tree.controller(devices() + "/0000:00:14.0"));
}

TEST(SysfsUsbTree, HubsPortsAndTheirDevices) {
    SysfsUsbTree tree(usb_topology_paths());
    const std::string usb1 = devices() + "/0000:00:14.0/usb1";
    const std::string usb2 = devices() + "/0000:00:14.0/usb2";
    // value_or(-1) makes a failed read fail the comparison instead of throwing.
    EXPECT_EQ(tree.hub_port_count(usb2).value_or(-1), 4);

    // Port 1 of usb1 can be read but has nothing plugged in. The connection answer exists with
    // connected false, and there is no device on it.
    const auto empty_port = tree.port_connection(usb1, 1);
    ASSERT_TRUE(empty_port);
    EXPECT_FALSE(empty_port->connected);
    EXPECT_FALSE(tree.port_device(usb1, 1));

    const auto hub_port = tree.port_connection(usb2, 1);
    ASSERT_TRUE(hub_port);
    EXPECT_TRUE(hub_port->connected);
    EXPECT_TRUE(hub_port->is_hub);
    // The child hub is the sysfs folder named bus-port ("2-1") directly under the parent hub's
    // folder.
    EXPECT_EQ(tree.child_hub(usb2, 1).value_or(""), usb2 + "/2-1");
    EXPECT_FALSE(tree.child_hub(usb2, 3)); // a disk, not a hub

    // The port whose folder is missing cannot be read; the next port can.
    EXPECT_FALSE(tree.port_connection(usb1, 4));
    // Port numbers are 1-based, so port 0 is never valid. Port 4 of usb1 fails only because its
    // fixture folder is absent, and that does not stop port 3 from being read.
    EXPECT_TRUE(tree.port_connection(usb1, 3));
    EXPECT_FALSE(tree.port_connection(usb1, 0));

    // For a device on a port, instance_id is its sysfs folder, description is its product text,
    // and service is the driver bound to it.
    const auto bridge = tree.port_device(usb1, 2);
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->instance_id, usb1 + "/1-2");
    EXPECT_EQ(bridge->description, "KVL4420 USB Bridge");
    EXPECT_EQ(bridge->service, "usb-storage");
    // The device on usb2 port 3 yields the "USB Device (vid:pid)" description form rather than a
    // product text.
    const auto plain = tree.port_device(usb2, 3);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->description, "USB Device (0781:5581)");
}

// walk_usb_tree visits controllers in bus order and ports in order. That gives the bridge on usb1
// first, then the two drives behind the hubs on usb2.
TEST(SysfsUsbTree, TheWalkFindsEachUsbDriveOnItsPort) {
    SysfsUsbTree tree(usb_topology_paths());
    const auto found = platform_tests::walk_usb_tree(tree);
    ASSERT_EQ(found.size(), 3u);

    // A bridge with a disk and a CD-ROM yields one drive: the interface examined last.
    EXPECT_EQ(found[0].hub_chain, "Root Hub");
    EXPECT_EQ(found[0].port, 2);
    EXPECT_EQ(found[0].description, "KVL4420 USB Bridge");
    // The path uses the Windows-style device names the rest of the program expects, so a CD-ROM on
    // Linux still reads as \\.\CDROM<n>.
    EXPECT_EQ(found[0].path, "\\\\.\\CDROM0");
    EXPECT_EQ(found[0].parent_instance_id, devices() + "/0000:00:14.0/usb1/1-2");

    // Behind two hubs the port is that of the hub it is plugged into.
    EXPECT_EQ(found[1].hub_chain, "Root Hub/[Port1]/[Port2]");
    EXPECT_EQ(found[1].port, 3);
    EXPECT_EQ(found[1].description, "KVL4410 USB Bridge");
    EXPECT_EQ(found[1].path, "\\\\.\\PHYSICALDRIVE2"); // sdb: sda is number 1
    const std::string bridge = devices() + "/0000:00:14.0/usb2/2-1/2-1.2/2-1.2.3";
    // instance_id is the SCSI device folder beneath the USB interface, while parent_instance_id
    // stays at the USB device folder that the bridge is.
    EXPECT_EQ(found[1].instance_id, bridge + "/2-1.2.3:1.0/host4/target4:0:0/4:0:0:0");
    EXPECT_EQ(found[1].parent_instance_id, bridge);
    EXPECT_EQ(found[1].interface_path, bridge + "/2-1.2.3:1.0/host4/target4:0:0/4:0:0:0/block/sdb");

    EXPECT_EQ(found[2].port, 3);
    EXPECT_EQ(found[2].path, "\\\\.\\PHYSICALDRIVE3");
}

// interface_nodes lists every SCSI disk and CD-ROM, USB or not, grouped by USB bus, with non-USB
// drives such as the SATA disk last.
TEST(SysfsUsbTree, InterfaceNodesCoverEveryScsiDriveInBusOrder) {
    SysfsUsbTree tree(usb_topology_paths());
    std::vector<std::string> drives;
    // Each node sets only one of disk_interface and cdrom_interface, so joining them gives the one
    // that is set, and filename() gives its block name.
    for (const InterfaceNode& node : tree.interface_nodes())
        drives.push_back(
            std::filesystem::path(node.disk_interface + node.cdrom_interface).filename().string());
    // Bus 1 (sdd, sr0, sde), bus 2 (sdb, sdc), then the SATA disk.
    EXPECT_EQ(drives, (std::vector<std::string>{"sdd", "sr0", "sde", "sdb", "sdc", "sda"}));
    const InterfaceNode sata = tree.interface_nodes().back();
    // A SATA drive has no USB device above it, so its parent is the SCSI target folder under the
    // ATA host.
    EXPECT_EQ(sata.parent_instance_id, devices() + "/0000:00:17.0/ata1/host0/target0:0:0");
}

// drive_number reads a block folder, and disks are numbered from sda as 1, so sdb is 2.
TEST(SysfsUsbTree, DriveNumbersOfDisksPartitionsAndMissingPaths) {
    SysfsUsbTree tree(usb_topology_paths());
    const std::string sdb =
        devices() +
        "/0000:00:14.0/usb2/2-1/2-1.2/2-1.2.3/2-1.2.3:1.0/host4/target4:0:0/4:0:0:0/block/sdb";
    const auto disk = tree.drive_number(sdb);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->device_type, kDeviceTypeDisk);
    EXPECT_EQ(disk->device_number, 2);
    // A volume reports the disk that holds it.
    const auto volume = tree.drive_number(sdb + "/sdb1");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->device_number, 2);
    // A removed device no longer answers.
    EXPECT_FALSE(tree.drive_number(sdb + "/sdb7"));
    // A USB device folder is not a block device, so it has no drive number.
    EXPECT_FALSE(tree.drive_number(devices() + "/0000:00:14.0/usb2"));
}

// This builds a notice from a removal uevent with the canonical fixture root as sysfs root. The
// notice's interface path must be the same string as the tree's CD-ROM node for the notice to be
// matched to a drive.
TEST(SysfsUsbTree, NoticesCarryTheInterfacePathTheTreeGives) {
    SysfsUsbTree tree(usb_topology_paths());
    const std::string devpath =
        "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:1/block/sr0";
    Uevent event;
    event.action = "remove";
    event.devpath = devpath;
    event.vars = {{"SUBSYSTEM", "block"}, {"DEVTYPE", "disk"}, {"DEVNAME", "sr0"}};
    const auto notice =
        notice_for_uevent(event, std::filesystem::canonical(fixture("usb_topology/sys")).string());
    ASSERT_TRUE(notice);
    bool matched = false;
    for (const InterfaceNode& node : tree.interface_nodes())
        matched = matched || node.cdrom_interface == notice->interface_path;
    EXPECT_TRUE(matched) << notice->interface_path;
    // Reading the fixture still finds sr0 after the "remove" event, and its CD-ROM number is 0.
    // value_or keeps a failed read from throwing.
    EXPECT_EQ(tree.drive_number(notice->interface_path).value_or(DriveNumber{}).device_number, 0);
}
