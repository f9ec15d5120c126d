/*
 * Reads the USB topology and the block devices under a sysfs root and reports them as controllers,
 * hub ports, device nodes and drive interface nodes. The constructor fixes the canonical root and
 * the bus/usb/devices folder, and host_controllers lists the root hubs there. Ports are addressed
 * through their hub's name: a root hub usb<N> has children named "<N>-<port>" and any other hub
 * has "<hub>.<port>". child_path builds these names, while port_dir confirms the port exists below
 * one of the hub's interface directories. interface_nodes walks class/block to pair each numbered
 * drive with its USB parent, and drive_number maps such a lower-cased interface path back to a
 * drive number.
 */
#include "platform/linux/sysfs_usb_tree.h"

#include "platform/linux/drive_names.h"
#include "sysfs.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <tuple>

namespace platform::linux_backend {
namespace {

// The device class of a hub, compared as the text read from bDeviceClass.
constexpr const char* kHubClass = "09";

bool is_usb_device(const std::string& dir) {
    // A directory counts as a USB device only when it has both of these attributes.
    return sysfs::exists(dir + "/busnum") && sysfs::exists(dir + "/devpath");
}

bool is_device_dir(const std::string& dir) {
    // Any directory that has a uevent file is treated as a device.
    return sysfs::exists(dir + "/uevent");
}

// The bus number of a root hub named usb<N>; nullopt for other names.
std::optional<int> root_hub_bus(const std::string& name) {
    // At least one digit must follow "usb", so "usb" alone or "usbmon" give nullopt.
    if (name.size() < 4 || name.compare(0, 3, "usb") != 0)
        return std::nullopt;
    int bus = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        // Stopping once bus exceeds 100000 keeps bus * 10 from overflowing int. For "usb12", bus
        // goes from 1 to 12.
        if (name[i] < '0' || name[i] > '9' || bus > 100000)
            return std::nullopt;
        bus = bus * 10 + (name[i] - '0');
    }
    return bus;
}

// Depth-first: each device is added before its own descendants, and each level is visited in
// natural order.
void collect_descendants(const std::string& dir, std::vector<std::string>* out) {
    for (const std::string& name : sysfs::list_dir(dir)) {
        const std::string child = sysfs::join(dir, name);
        // Links (driver, subsystem, port peers) lead out of the subtree; never follow them.
        if (!sysfs::is_real_dir(child))
            continue;
        if (is_device_dir(child))
            out->push_back(child);
        collect_descendants(child, out);
    }
}

} // namespace

SysfsUsbTree::SysfsUsbTree(const SystemPaths& paths) {
    // A canonical root makes prefix comparisons with other canonical paths line up; if the path
    // cannot be resolved, the configured path is used as is.
    root_ = sysfs::canonical(paths.sysfs);
    if (root_.empty())
        root_ = paths.sysfs;
    usb_devices_ = root_ + "/bus/usb/devices";
}

std::vector<std::string> SysfsUsbTree::host_controllers() {
    std::vector<std::pair<int, std::string>> buses;
    for (const std::string& name : sysfs::list_dir(usb_devices_)) {
        const auto bus = root_hub_bus(name);
        if (!bus)
            continue;
        // Each name is resolved to the device directory its entry points to; names that cannot be
        // resolved are dropped.
        const std::string path = sysfs::canonical(usb_devices_ + "/" + name);
        if (!path.empty())
            buses.emplace_back(*bus, path);
    }
    // Pairs sort by bus number first, so usb2 comes before usb10 by number rather than by text.
    std::sort(buses.begin(), buses.end());
    std::vector<std::string> paths;
    paths.reserve(buses.size());
    for (const auto& bus : buses)
        paths.push_back(bus.second);
    return paths;
}

std::optional<ControllerInfo> SysfsUsbTree::controller(const std::string& controller_path) {
    if (!is_usb_device(controller_path))
        return std::nullopt;
    ControllerInfo info;
    // A missing product attribute gives an empty description instead of a failure.
    info.description = sysfs::read_attribute(controller_path + "/product").value_or("");
    info.root_hub = controller_path;
    return info;
}

std::optional<int> SysfsUsbTree::hub_port_count(const std::string& hub) {
    const auto count = sysfs::read_number(hub + "/maxchild");
    // Only counts from 0 to 255 are accepted; a missing or non-numeric maxchild gives nullopt.
    if (!count || *count < 0 || *count > 255)
        return std::nullopt;
    return static_cast<int>(*count);
}

std::string SysfsUsbTree::child_path(const std::string& hub, int port) const {
    const std::string name = sysfs::basename(hub);
    // For example, hub ".../usb2" with port 3 gives ".../usb2/2-3", and hub ".../2-3" with port 1
    // gives ".../2-3/2-3.1".
    if (const auto bus = root_hub_bus(name))
        return hub + "/" + std::to_string(*bus) + "-" + std::to_string(port);
    return hub + "/" + name + "." + std::to_string(port);
}

std::string SysfsUsbTree::port_dir(const std::string& hub, int port) const {
    // Ports hang below the hub's interface: usb2/2-0:1.0/usb2-port1, 2-1/2-1:1.0/2-1-port3.
    const std::string name = sysfs::basename(hub);
    const std::string port_name = name + "-port" + std::to_string(port);
    // Only entries containing a colon are searched, and the first one that holds the port
    // directory wins.
    for (const std::string& entry : sysfs::list_dir(hub)) {
        if (entry.find(':') == std::string::npos)
            continue;
        const std::string candidate = sysfs::join(sysfs::join(hub, entry), port_name);
        if (sysfs::is_real_dir(candidate))
            return candidate;
    }
    return {};
}

std::optional<PortConnection> SysfsUsbTree::port_connection(const std::string& hub, int port) {
    // An invalid port number or a port with no directory gives nullopt; a known port with no child
    // directory returns a default PortConnection.
    if (port < 1 || port_dir(hub, port).empty())
        return std::nullopt;
    PortConnection connection;
    const std::string child = child_path(hub, port);
    if (!sysfs::is_real_dir(child))
        return connection;
    const auto device_class = sysfs::read_attribute(child + "/bDeviceClass");
    // A child that is present but has no readable bDeviceClass gives nullopt rather than a
    // disconnected result.
    if (!device_class)
        return std::nullopt;
    connection.connected = true;
    connection.is_hub = *device_class == kHubClass;
    return connection;
}

std::optional<DeviceNode> SysfsUsbTree::port_device(const std::string& hub, int port) {
    const std::string child = child_path(hub, port);
    // port < 1 is rejected here, even though child_path has already been built from it.
    if (port < 1 || !is_usb_device(child))
        return std::nullopt;
    DeviceNode node;
    node.instance_id = sysfs::canonical(child);
    const auto vendor = sysfs::read_attribute(child + "/idVendor");
    const auto product_id = sysfs::read_attribute(child + "/idProduct");
    const auto product = sysfs::read_attribute(child + "/product");
    // The description prefers the product string, then the vendor:product ids; with neither, the
    // device is skipped.
    if (product && !product->empty())
        node.description = *product;
    else if (vendor && product_id)
        node.description = "USB Device (" + *vendor + ":" + *product_id + ")";
    else
        return std::nullopt;
    // For example, vendor "0781", product "5581" and bcdDevice "0100" give "usb:v0781p5581d0100";
    // any missing part becomes empty.
    node.hardware_id = "usb:v" + vendor.value_or("") + "p" + product_id.value_or("") + "d" +
                       sysfs::read_attribute(child + "/bcdDevice").value_or("");
    // The drivers bound to the device's interfaces ("usb-storage", "uas", "hub").
    for (const std::string& entry : sysfs::list_dir(child)) {
        if (entry.find(':') == std::string::npos)
            continue;
        const std::string driver =
            sysfs::canonical(sysfs::join(sysfs::join(child, entry), "driver"));
        if (driver.empty())
            continue;
        const std::string name = sysfs::basename(driver);
        // A name already contained in the comma-separated list is not appended again.
        if (node.service.find(name) == std::string::npos)
            node.service += (node.service.empty() ? "" : ",") + name;
    }
    node.device_class = "USB";
    return node;
}

std::optional<std::string> SysfsUsbTree::child_hub(const std::string& hub, int port) {
    const auto connection = port_connection(hub, port);
    // Only a port that is connected and has a hub on it yields a path; that path can be empty if
    // the directory cannot be resolved.
    if (!connection || !connection->connected || !connection->is_hub)
        return std::nullopt;
    return sysfs::canonical(child_path(hub, port));
}

std::vector<std::string> SysfsUsbTree::descendants(const std::string& instance_id) {
    std::vector<std::string> out;
    // An instance id that is not a real directory, including a symbolic link, yields no
    // descendants.
    if (sysfs::is_real_dir(instance_id))
        collect_descendants(instance_id, &out);
    return out;
}

std::string SysfsUsbTree::interface_path(const std::string& canonical_path) const {
    // Only the part below root is lower-cased, so root keeps its own case; a path outside root is
    // lower-cased as a whole.
    if (canonical_path.compare(0, root_.size(), root_) != 0)
        return sysfs::to_lower(canonical_path);
    return root_ + sysfs::to_lower(canonical_path.substr(root_.size()));
}

std::vector<InterfaceNode> SysfsUsbTree::interface_nodes() {
    struct Entry {
        int bus;
        std::string sort_path;
        InterfaceNode node;
    };
    std::vector<Entry> entries;
    const std::string class_block = root_ + "/class/block";
    for (const std::string& name : sysfs::list_dir(class_block)) {
        // Block names with no drive number are skipped.
        const auto number = drive_number_of_block(name);
        if (!number)
            continue;
        const std::string link = sysfs::join(class_block, name);
        const std::string block = sysfs::canonical(link);
        const std::string device = sysfs::canonical(sysfs::join(link, "device"));
        if (block.empty() || device.empty())
            continue;
        // INT_MAX as the bus puts drives that are not on USB after every USB one when sorting.
        Entry entry{INT_MAX, device, {}};
        entry.node.instance_id = device;
        if (number->device_type == kDeviceTypeCdRom)
            entry.node.cdrom_interface = interface_path(block);
        else
            entry.node.disk_interface = interface_path(block);
        // diskseq is kept only when it is positive.
        if (const auto sequence = sysfs::read_number(block + "/diskseq"); sequence && *sequence > 0)
            entry.node.disk_sequence = static_cast<std::uint64_t>(*sequence);
        // The USB device above the drive, as its parent; the directory above when not on USB.
        for (std::string dir = sysfs::dirname(device);
             dir.size() > root_.size() && dir.compare(0, root_.size(), root_) == 0;
             dir = sysfs::dirname(dir)) {
            // The walk climbs while the directory is still strictly below root; the nearest USB
            // device above becomes the parent, and its busnum becomes the sort key.
            if (is_usb_device(dir)) {
                entry.node.parent_instance_id = dir;
                entry.bus = static_cast<int>(sysfs::read_number(dir + "/busnum").value_or(INT_MAX));
                break;
            }
        }
        // Fallback for drives not on USB: the directory directly above becomes the parent, if it
        // is a device.
        if (entry.node.parent_instance_id.empty()) {
            const std::string up = sysfs::dirname(device);
            if (is_device_dir(up))
                entry.node.parent_instance_id = up;
        }
        entries.push_back(std::move(entry));
    }
    // Sorting by bus number, then by natural order of the device path, keeps the order stable
    // across listings.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.bus != b.bus)
            return a.bus < b.bus;
        return sysfs::natural_less(a.sort_path, b.sort_path);
    });
    std::vector<InterfaceNode> nodes;
    nodes.reserve(entries.size());
    for (Entry& e : entries)
        nodes.push_back(std::move(e.node));
    return nodes;
}

std::optional<DriveNumber> SysfsUsbTree::drive_number(const std::string& interface_path) {
    // Interface paths come back lower-cased from interface_path, so the real on-disk name has to
    // be found ignoring case.
    const std::string path = sysfs::resolve_ignoring_case(root_, interface_path);
    if (path.empty() || !sysfs::exists(path + "/dev"))
        return std::nullopt;
    std::string name = sysfs::basename(path);
    // A partition maps to its disk's name; for example, .../sda/sda1 gives sda.
    if (sysfs::exists(path + "/partition"))
        name = sysfs::basename(sysfs::dirname(path));
    return drive_number_of_block(name);
}

} // namespace platform::linux_backend
