#pragma once
// The USB tree from sysfs (<sysfs>/bus/usb/devices).
//
// Linux shows each bus of a host controller as its own root hub device (an xHCI controller has
// one for USB 2 and one for USB 3), so every bus is listed as a controller of its own, in bus
// number order; its path and its root hub are the root hub's device path, its description the
// root hub's product string ("xHCI Host Controller"). Hubs are named by their device paths.
// Instance IDs are canonical sysfs device paths. Interface paths are sysfs paths of block
// devices in lower case, as the uevent notifier gives them.

#include "platform/linux/system_paths.h"
#include "platform/usb_tree.h"

namespace platform::linux_backend {

class SysfsUsbTree final : public UsbTreeSource {
public:
    explicit SysfsUsbTree(const SystemPaths& paths);

    std::vector<std::string> host_controllers() override;
    std::optional<ControllerInfo> controller(const std::string& controller_path) override;
    // The hub's maxchild attribute.
    std::optional<int> hub_port_count(const std::string& hub) override;
    // Not readable when the hub has no port directory for the port, or the attached device's
    // class cannot be read.
    std::optional<PortConnection> port_connection(const std::string& hub, int port) override;
    // Description: the product string, else "USB Device (vvvv:pppp)"; nullopt when the device
    // has neither.
    std::optional<DeviceNode> port_device(const std::string& hub, int port) override;
    std::optional<std::string> child_hub(const std::string& hub, int port) override;
    // Every device directory below the node, parents before children, each in natural order.
    std::vector<std::string> descendants(const std::string& instance_id) override;
    // One node per SCSI disk (sd*) and CD-ROM (sr*): the SCSI device, its parent the USB device
    // above it (for drives not on USB, the directory above). Ordered by USB bus number, then
    // path; drives not on USB last.
    std::vector<InterfaceNode> interface_nodes() override;
    // For a partition, the disk that holds it. nullopt when the path does not exist (any more)
    // or is not an sd or sr block device.
    std::optional<DriveNumber> drive_number(const std::string& interface_path) override;

private:
    std::string root_;        // canonical sysfs root
    std::string usb_devices_; // <root>/bus/usb/devices
    std::string child_path(const std::string& hub, int port) const;
    std::string port_dir(const std::string& hub, int port) const;
    std::string interface_path(const std::string& canonical_path) const;
};

} // namespace platform::linux_backend
