/*
 * Walks a USB tree source depth first: each host controller's root hub, then each port from 1 to
 * the hub's count, recursing into child hubs and examining the other connected devices. A device
 * yields a FoundDrive when the last of the source's interface nodes found among its descendants
 * has a disk or CD-ROM interface that resolves to a drive number. Results accumulate in found_, so
 * one Walker serves one run.
 */
#include "tree_walk.h"

#include <algorithm>

namespace platform_tests {
namespace {

// Maps a drive number to a device path: disk 1 becomes \\.\PHYSICALDRIVE1 and CD-ROM 2 becomes
// \\.\CDROM2. Other types give an empty path.
std::string drive_path(const platform::DriveNumber& number) {
    if (number.device_type == platform::kDeviceTypeCdRom)
        return "\\\\.\\CDROM" + std::to_string(number.device_number);
    if (number.device_type == platform::kDeviceTypeDisk)
        return "\\\\.\\PHYSICALDRIVE" + std::to_string(number.device_number);
    return {};
}

class Walker {
public:
    explicit Walker(platform::UsbTreeSource& source) : source_(source) {}

    std::vector<FoundDrive> run() {
        for (const std::string& controller : source_.host_controllers()) {
            const auto info = source_.controller(controller);
            if (info)
                walk_hub(info->root_hub, "Root Hub");
        }
        return found_;
    }

private:
    void walk_hub(const std::string& hub, const std::string& chain) {
        const auto ports = source_.hub_port_count(hub);
        if (!ports)
            return;
        for (int port = 1; port <= *ports; ++port) {
            const auto connection = source_.port_connection(hub, port);
            if (!connection || !connection->connected)
                continue;
            if (connection->is_hub) {
                if (const auto child = source_.child_hub(hub, port))
                    walk_hub(*child, chain + "/[Port" + std::to_string(port) + "]");
                continue;
            }
            if (const auto device = source_.port_device(hub, port))
                examine(*device, chain, port);
        }
    }

    void examine(const platform::DeviceNode& device, const std::string& chain, int port) {
        const std::vector<std::string> below = source_.descendants(device.instance_id);
        if (below.empty())
            return;
        bool found = false;
        FoundDrive drive;
        for (const platform::InterfaceNode& node : source_.interface_nodes()) {
            if (std::find(below.begin(), below.end(), node.instance_id) == below.end())
                continue;
            // Because found is reset for each matching node, only the last matching node decides.
            // If that node has no resolvable interface, the device is dropped even when an earlier
            // node resolved.
            found = false;
            for (const std::string& interface : {node.disk_interface, node.cdrom_interface}) {
                if (interface.empty())
                    continue;
                if (const auto number = source_.drive_number(interface)) {
                    found = true;
                    drive.path = drive_path(*number);
                    drive.interface_path = interface;
                    drive.instance_id = node.instance_id;
                    drive.parent_instance_id = node.parent_instance_id;
                }
                // The loop stops at the first non-empty interface. The CD-ROM interface is tried
                // only when the disk interface is empty, not when the disk interface lacks a drive
                // number.
                break;
            }
        }
        if (!found)
            return;
        drive.hub_chain = chain;
        drive.port = port;
        drive.description = device.description;
        found_.push_back(drive);
    }

    platform::UsbTreeSource& source_;
    std::vector<FoundDrive> found_;
};

} // namespace

std::vector<FoundDrive> walk_usb_tree(platform::UsbTreeSource& source) {
    return Walker(source).run();
}

} // namespace platform_tests
