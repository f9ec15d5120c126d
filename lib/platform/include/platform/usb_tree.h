#pragma once
// The USB tree as the enumeration walk sees it: host controllers, hubs, ports, the device on a
// port, the device nodes below it and the drive interfaces among them. Every listing comes in a
// stable order (the system's order on Windows; bus number, then port path on Linux).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// USB has at most seven tiers: the root hub is the first and only functions sit at the seventh, so
// a hub deeper than the sixth tier (five external hubs in a chain) is no real topology.
constexpr int kUsbDeepestHubTier = 6;

// Drive types as the storage stack reports them.
constexpr int kDeviceTypeCdRom = 2;
constexpr int kDeviceTypeDisk = 7;

struct ControllerInfo {
    std::string description; // empty when the controller's properties cannot be read
    std::string root_hub;    // name to pass to the hub operations
};

struct PortConnection {
    bool connected = false;
    bool is_hub = false;
};

// Properties of a device node, found from the device attached to a port.
struct DeviceNode {
    std::string instance_id; // stable and unique; the key for descendants()
    std::string description;
    std::string hardware_id;
    std::string service;
    std::string device_class;
};

// A present device node that has device interfaces, with its disk and CD-ROM interface paths
// (empty when it has none of that class).
struct InterfaceNode {
    std::string instance_id;
    std::string parent_instance_id; // empty when there is no parent
    std::string disk_interface;
    std::string cdrom_interface;
    // The disk's sequence number where the system gives one (Linux diskseq: a new number for
    // every disk that appears, never reused while the system runs; Windows: the DEVINST of the
    // disk's device node); 0 when unknown.
    std::uint64_t disk_sequence = 0;
};

struct DriveNumber {
    int device_type = 0; // kDeviceTypeDisk, kDeviceTypeCdRom or another storage type
    int device_number = -1;
};

class UsbTreeSource {
public:
    virtual ~UsbTreeSource() = default;

    // Interface paths of the host controllers.
    virtual std::vector<std::string> host_controllers() = 0;
    // Description and root hub of a controller; nullopt when it cannot be opened or has no root
    // hub.
    virtual std::optional<ControllerInfo> controller(const std::string& controller_path) = 0;
    // Downstream port count; nullopt when the hub cannot be opened or queried.
    virtual std::optional<int> hub_port_count(const std::string& hub) = 0;
    // Ports are numbered from 1; nullopt when the connection cannot be read.
    virtual std::optional<PortConnection> port_connection(const std::string& hub, int port) = 0;
    // The node of the device on a port; nullopt when it has no driver key or no properties.
    virtual std::optional<DeviceNode> port_device(const std::string& hub, int port) = 0;
    // Name of the hub attached to a port; nullopt when it cannot be read.
    virtual std::optional<std::string> child_hub(const std::string& hub, int port) = 0;
    // Instance IDs of all nodes below a node (children, grandchildren, ...), each once.
    virtual std::vector<std::string> descendants(const std::string& instance_id) = 0;
    // All present device nodes with interfaces.
    virtual std::vector<InterfaceNode> interface_nodes() = 0;
    // Opens a drive or volume interface and reads its device type and number.
    virtual std::optional<DriveNumber> drive_number(const std::string& interface_path) = 0;
};

} // namespace platform
