// Finding devices on the bus, and the bus as a host's enumeration sees it.

#include "sim/bus.h"

#include "bus_nodes.h"

#include <algorithm>

namespace sim {

// Caller holds mutex_, since no lock is taken here. Scans every port of every hub, comparing
// storage pointers, and returns null for a device that is not on the bus.
Bus::Node* Bus::node_of(const StorageDevice& device) const {
    for (const auto& [id, hub] : hubs_)
        for (const auto& node : hub->ports)
            if (node && node->storage.get() == &device)
                return node.get();
    return nullptr;
}

// Keeps only the storage nodes that are Bridges and sorts them by disk number. The comparator's
// node_of calls rescan all ports and rely on the lock already held here.
std::vector<std::shared_ptr<Bridge>> Bus::bridges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<Bridge>> out;
    for (const auto& [id, hub] : hubs_)
        for (const auto& node : hub->ports)
            if (node && node->storage)
                if (auto b = std::dynamic_pointer_cast<Bridge>(node->storage))
                    out.push_back(b);
    std::sort(out.begin(), out.end(), [this](const auto& a, const auto& b) {
        return node_of(*a)->disk_number < node_of(*b)->disk_number;
    });
    return out;
}

// Compares the node's key but skips nodes without storage, so a hub or plain device with that key
// is never returned. An unplugged device is still found.
std::shared_ptr<StorageDevice> Bus::find(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, hub] : hubs_)
        for (const auto& node : hub->ports)
            if (node && node->storage && node->key == key)
                return node->storage;
    return nullptr;
}

// Looks the number up in the disk or the CD-ROM numbering, depending on kind, and also requires
// that the device shows that kind now. A device keeps its CD-ROM number after it stops showing
// one, but it is not found by that number until it shows one again.
std::shared_ptr<StorageDevice> Bus::find_drive(DriveKind kind, int number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, hub] : hubs_) {
        for (const auto& node : hub->ports) {
            if (!node || !node->storage)
                continue;
            const int n = kind == DriveKind::Disk ? node->disk_number : node->cdrom_number;
            if (n == number && node->storage->shows(kind))
                return node->storage;
        }
    }
    return nullptr;
}

// -1 when the device is not on the bus.
int Bus::disk_number(const StorageDevice& device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Node* node = node_of(device);
    return node ? node->disk_number : -1;
}

int Bus::cdrom_number(const StorageDevice& device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Node* node = node_of(device);
    return node ? node->cdrom_number : -1;
}

TopologySnapshot Bus::topology() const {
    std::lock_guard<std::mutex> lock(mutex_);
    TopologySnapshot snap;
    snap.controllers = controllers_;
    for (const auto& [id, hub] : hubs_) {
        HubSnapshot& h = snap.hubs[id];
        h.id = id;
        h.key = hub->key;
        h.root = hub->root;
        for (const auto& node : hub->ports) {
            // An empty port still takes its place, so in the snapshot the port number is again the
            // index plus one.
            if (!node) {
                h.ports.emplace_back();
                continue;
            }
            PortSnapshot p;
            p.type = node->type;
            p.key = node->key;
            p.description = node->description;
            p.usb_id = node->usb_id;
            p.hub_id = node->hub_id;
            // For storage, connected follows present(), which is false during a restart. For hubs
            // and plain devices it follows attached.
            p.connected = node->storage ? node->storage->present() : node->attached;
            if (node->storage) {
                p.shows_disk = node->storage->shows(DriveKind::Disk);
                p.shows_cdrom = node->storage->shows(DriveKind::CdRom);
                p.has_volume = node->storage->volume_info().has_value();
                p.disk_number = node->disk_number;
                p.cdrom_number = node->cdrom_number;
            }
            h.ports.emplace_back(p);
        }
    }
    return snap;
}

} // namespace sim
