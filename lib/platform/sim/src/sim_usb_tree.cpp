/*
 * Answers the USB enumeration walk from copies of the bus topology. Each public method takes one
 * copy and resolves everything inside it: hubs by name, ports by number from 1, and devices by
 * instance ID. A hub's name is rebuilt from the copy using its key and the USB id of the port
 * holding it, so a name stays valid only while both are unchanged. Instance IDs and interface
 * paths come from the shared naming helpers, so the names given out here are the ones the other
 * services parse.
 */
#include "sim_usb_tree.h"

#include "sim_names.h"

namespace platform_sim {
namespace {

using sim::HubSnapshot;
using sim::PortSnapshot;
using sim::TopologySnapshot;

// The port that holds a hub, for its USB id; null for a root hub.
const PortSnapshot* port_holding(const TopologySnapshot& t, int hub_id) {
    // Searches every port of every hub; the first hub port pointing at hub_id wins.
    for (const auto& [id, hub] : t.hubs)
        for (const auto& port : hub.ports)
            if (port && port->type == PortSnapshot::Type::Hub && port->hub_id == hub_id)
                return &*port;
    return nullptr;
}

std::string name_of(const TopologySnapshot& t, const HubSnapshot& hub) {
    const PortSnapshot* holder = port_holding(t, hub.id);
    return hub_name(hub, holder ? holder->usb_id : std::string());
}

const HubSnapshot* find_hub(const TopologySnapshot& t, const std::string& name) {
    // The key in the name narrows the search, then the whole name is rebuilt and compared, so a
    // right key with a wrong USB id or class text is refused.
    const std::string key = hub_key_of(name);
    for (const auto& [id, hub] : t.hubs)
        if (hub.key == key && name_of(t, hub) == name)
            return &hub;
    return nullptr;
}

const PortSnapshot* find_port(const TopologySnapshot& t, const std::string& hub_name, int port) {
    const HubSnapshot* hub = find_hub(t, hub_name);
    // Ports are numbered from 1: port 0, a port past the end, or an empty slot all give null.
    if (!hub || port < 1 || port > static_cast<int>(hub->ports.size()))
        return nullptr;
    const auto& slot = hub->ports[static_cast<std::size_t>(port - 1)];
    return slot ? &*slot : nullptr;
}

// The drive nodes a storage device shows now.
void drive_nodes(const PortSnapshot& p, std::vector<std::string>* out) {
    // Only connected storage ports show drives; hub ports add nothing here.
    if (p.type != PortSnapshot::Type::Storage || !p.connected)
        return;
    if (p.shows_disk)
        out->push_back(drive_instance_id(sim::DriveKind::Disk, p.key));
    if (p.shows_cdrom)
        out->push_back(drive_instance_id(sim::DriveKind::CdRom, p.key));
}

// Every node below a hub: the devices on its ports and what is below them.
void below_hub(const TopologySnapshot& t, int hub_id, std::vector<std::string>* out) {
    // An unknown hub id adds nothing. The order is depth-first, each device's instance ID before
    // what hangs below it. Example: a hub whose port 1 holds storage K showing a disk gives
    // USB\<id>\K, then USBSTOR\DISK&VEN_SIM\K&0.
    auto it = t.hubs.find(hub_id);
    if (it == t.hubs.end())
        return;
    for (const auto& port : it->second.ports) {
        if (!port || !port->connected)
            continue;
        out->push_back(usb_instance_id(port->usb_id, port->key));
        if (port->type == PortSnapshot::Type::Hub)
            below_hub(t, port->hub_id, out);
        else
            drive_nodes(*port, out);
    }
}

} // namespace

SimUsbTree::SimUsbTree(std::shared_ptr<sim::Bus> bus) : bus_(std::move(bus)) {}

std::vector<std::string> SimUsbTree::host_controllers() {
    std::vector<std::string> out;
    for (const auto& c : bus_->topology().controllers)
        out.push_back(controller_path(c.index));
    return out;
}

std::optional<platform::ControllerInfo> SimUsbTree::controller(const std::string& path) {
    int index = -1;
    // The path must parse and its index must match a controller in this copy; the root hub's name
    // comes from the same copy.
    if (!parse_controller_path(path, &index))
        return std::nullopt;
    const TopologySnapshot t = bus_->topology();
    for (const auto& c : t.controllers)
        if (c.index == index)
            return platform::ControllerInfo{c.description, name_of(t, t.hubs.at(c.root_hub))};
    return std::nullopt;
}

std::optional<int> SimUsbTree::hub_port_count(const std::string& hub) {
    const TopologySnapshot t = bus_->topology();
    const HubSnapshot* h = find_hub(t, hub);
    if (!h)
        return std::nullopt;
    return static_cast<int>(h->ports.size());
}

std::optional<platform::PortConnection> SimUsbTree::port_connection(const std::string& hub,
                                                                    int port) {
    const TopologySnapshot t = bus_->topology();
    const HubSnapshot* h = find_hub(t, hub);
    // A valid but empty slot still answers with a default PortConnection; only an unknown hub or a
    // bad port number gives none.
    if (!h || port < 1 || port > static_cast<int>(h->ports.size()))
        return std::nullopt;
    platform::PortConnection c;
    if (const PortSnapshot* p = find_port(t, hub, port)) {
        c.connected = p->connected;
        c.is_hub = p->type == PortSnapshot::Type::Hub;
    }
    return c;
}

std::optional<platform::DeviceNode> SimUsbTree::port_device(const std::string& hub, int port) {
    const TopologySnapshot t = bus_->topology();
    const PortSnapshot* p = find_port(t, hub, port);
    if (!p || !p->connected)
        return std::nullopt;
    platform::DeviceNode node;
    node.instance_id = usb_instance_id(p->usb_id, p->key);
    node.description = p->description;
    node.hardware_id = "USB\\" + p->usb_id;
    // Hub ports get service USBHUB3 and every other port UASPStor; storage ports get class USB and
    // every other port HIDClass.
    node.service = p->type == PortSnapshot::Type::Hub ? "USBHUB3" : "UASPStor";
    node.device_class = p->type == PortSnapshot::Type::Storage ? "USB" : "HIDClass";
    return node;
}

std::optional<std::string> SimUsbTree::child_hub(const std::string& hub, int port) {
    const TopologySnapshot t = bus_->topology();
    const PortSnapshot* p = find_port(t, hub, port);
    if (!p || !p->connected || p->type != PortSnapshot::Type::Hub)
        return std::nullopt;
    return name_of(t, t.hubs.at(p->hub_id));
}

std::vector<std::string> SimUsbTree::descendants(const std::string& instance_id) {
    const TopologySnapshot t = bus_->topology();
    std::vector<std::string> out;
    // Only the first connected port whose instance ID matches is used, and the device itself is
    // not listed, only what lies below it. An unknown or disconnected ID gives an empty list.
    for (const auto& [id, hub] : t.hubs) {
        for (const auto& port : hub.ports) {
            if (!port || !port->connected ||
                usb_instance_id(port->usb_id, port->key) != instance_id)
                continue;
            if (port->type == PortSnapshot::Type::Hub)
                below_hub(t, port->hub_id, &out);
            else
                drive_nodes(*port, &out);
            return out;
        }
    }
    return out;
}

std::vector<platform::InterfaceNode> SimUsbTree::interface_nodes() {
    const TopologySnapshot t = bus_->topology();
    std::vector<platform::InterfaceNode> out;
    for (const auto& [id, hub] : t.hubs) {
        for (const auto& port : hub.ports) {
            if (!port || port->type != PortSnapshot::Type::Storage || !port->connected)
                continue;
            const std::string parent = usb_instance_id(port->usb_id, port->key);
            // A disk node carries its path in the first path field and a CD-ROM node in the
            // second. A device showing both yields two nodes with the same parent.
            if (port->shows_disk)
                out.push_back({drive_instance_id(sim::DriveKind::Disk, port->key),
                               parent,
                               interface_path(sim::Interface::Disk, port->key),
                               {},
                               0});
            if (port->shows_cdrom)
                out.push_back({drive_instance_id(sim::DriveKind::CdRom, port->key),
                               parent,
                               {},
                               interface_path(sim::Interface::CdRom, port->key),
                               0});
        }
    }
    return out;
}

std::optional<platform::DriveNumber> SimUsbTree::drive_number(const std::string& path) {
    sim::Interface iface{};
    std::string key;
    // Only a path that interface_path itself would build is accepted.
    if (!parse_interface_path(path, &iface, &key))
        return std::nullopt;
    const TopologySnapshot t = bus_->topology();
    for (const auto& [id, hub] : t.hubs) {
        for (const auto& port : hub.ports) {
            // The first connected port with this key decides. If it does not show the interface
            // asked for, the answer is none, even when another port has the same key.
            if (!port || port->key != key || !port->connected)
                continue;
            switch (iface) {
            case sim::Interface::Disk:
                if (port->shows_disk)
                    return platform::DriveNumber{platform::kDeviceTypeDisk, port->disk_number};
                break;
            case sim::Interface::CdRom:
                if (port->shows_cdrom)
                    return platform::DriveNumber{platform::kDeviceTypeCdRom, port->cdrom_number};
                break;
            case sim::Interface::Volume:
                // A volume reports the disk that holds it.
                if (port->has_volume)
                    return platform::DriveNumber{platform::kDeviceTypeDisk, port->disk_number};
                break;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace platform_sim
