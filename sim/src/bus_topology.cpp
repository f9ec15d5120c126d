// What is plugged where: hubs, bridges, USB disks and other devices on the ports.

#include "sim/bus.h"

#include "bus_nodes.h"
#include "chip_identity.h"
#include "scheduler.h"

#include <algorithm>
#include <stdexcept>

namespace sim {
namespace {

constexpr const char* kHubDescription = "Generic USB Hub";
constexpr const char* kBridgeDescription = "USB Attached SCSI (UAS) Mass Storage Device";
constexpr const char* kUsbDiskDescription = "USB Mass Storage Device";

} // namespace

// Maps a controller index to the id of the root hub the constructor made for it. Any index outside
// the controllers throws.
int Bus::root_hub(int controller) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (controller < 0 || controller >= static_cast<int>(controllers_.size()))
        throw std::invalid_argument("No host controller " + std::to_string(controller) + ".");
    return controllers_[static_cast<std::size_t>(controller)].root_hub;
}

// Caller holds mutex_. Ports count from 1, so port 1 is ports[0]. An unknown hub, a port out of
// range or a taken port throws, and the node is then dropped.
Bus::Node& Bus::attach(int hub_id, int port, std::unique_ptr<Node> node) {
    auto it = hubs_.find(hub_id);
    if (it == hubs_.end())
        throw std::invalid_argument("No hub " + std::to_string(hub_id) + ".");
    auto& ports = it->second->ports;
    if (port < 1 || port > static_cast<int>(ports.size()))
        throw std::invalid_argument(it->second->key + " has no port " + std::to_string(port) + ".");
    auto& slot = ports[static_cast<std::size_t>(port - 1)];
    if (slot)
        throw std::invalid_argument(it->second->key + " port " + std::to_string(port) +
                                    " is taken.");
    slot = std::move(node);
    return *slot;
}

// next_hub_id_ is advanced only after attach succeeds, so a throw leaves that id for the next hub.
int Bus::add_hub(int parent_hub, int port, int port_count) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto hub = std::make_unique<Hub>();
    hub->id = next_hub_id_;
    hub->key = "hub" + std::to_string(++key_counters_["hub"]);
    // A port count below 1 becomes 1; for example, 0 gives a one-port hub.
    hub->ports.resize(static_cast<std::size_t>(std::max(port_count, 1)));
    auto node = std::make_unique<Node>();
    node->type = PortSnapshot::Type::Hub;
    node->key = hub->key;
    node->description = kHubDescription;
    node->usb_id = "VID_2109&PID_2817";
    node->hub_id = hub->id;
    attach(parent_hub, port, std::move(node));
    ++next_hub_id_;
    const int id = hub->id;
    hubs_[id] = std::move(hub);
    return id;
}

// Caller holds mutex_. Places the node and gives it the next disk number. A bridge saved in the
// state folder keeps its volume under that folder, for example <state dir>/dev1/volume; every
// other device uses the bus's temporary folder. The listeners are then wired and the device
// brought up. No notice is sent here; the caller builds the arrival notices.
std::shared_ptr<StorageDevice> Bus::register_storage(std::shared_ptr<StorageDevice> device, int hub,
                                                     int port, const std::string& description,
                                                     const std::string& usb_id) {
    auto node = std::make_unique<Node>();
    node->type = PortSnapshot::Type::Storage;
    node->key = device->key();
    node->description = description;
    node->usb_id = usb_id;
    node->storage = device;
    Node& placed = attach(hub, port, std::move(node));
    // Assigned only once attach has succeeded; disk numbers only count up and are not reused.
    placed.disk_number = next_disk_number_++;
    const bool saved_here = options_.state && std::dynamic_pointer_cast<Bridge>(device);
    device->set_volume_dir((saved_here ? options_.state->dir() : volume_root_) / device->key() /
                           "volume");
    if (device->disk().volume)
        std::filesystem::create_directories(device->volume_dir());

    std::weak_ptr<StorageDevice> weak = device;
    // The listener only posts begin_restart to the scheduler thread. It holds a weak pointer, so a
    // queued restart does not keep a removed device alive.
    device->set_restart_listener(
        [this, weak](StorageDevice&) { scheduler_->post([this, weak] { begin_restart(weak); }); });
    device->set_change_listener([this](StorageDevice& d) { changed(d); });
    device->arrive(std::nullopt);
    note_cdrom_locked(*device);
    return device;
}

std::shared_ptr<Bridge> Bus::add_bridge(int hub, int port, const BridgeConfig& config) {
    std::vector<BusEvent> events;
    std::shared_ptr<Bridge> bridge;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The key is worked out without touching the counter. The counter is bumped only after
        // make_bridge and register_storage succeed, so a throw leaves next_bridge_key() unchanged.
        const std::string key = "dev" + std::to_string(key_counters_["dev"] + 1);
        bridge = make_bridge(key, config);
        register_storage(bridge, hub, port, kBridgeDescription, bridge_usb_id(bridge->preset()));
        ++key_counters_["dev"];
        events = shown_interfaces(*bridge, platform::NoticeKind::Arrival);
    }
    emit(std::move(events));
    return bridge;
}

// Takes the lowest free port on the first controller's root hub; for example, with ports 1 and 3
// taken it picks 2. With no free port it throws.
std::shared_ptr<Bridge> Bus::add_bridge(const BridgeConfig& config) {
    int hub = 0;
    int port = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Hub& root = *hubs_.at(controllers_.front().root_hub);
        for (std::size_t i = 0; i < root.ports.size() && port == 0; ++i)
            if (!root.ports[i])
                port = static_cast<int>(i) + 1;
        hub = root.id;
    }
    if (port == 0)
        throw std::invalid_argument("The root hub has no free port.");
    return add_bridge(hub, port, config);
}

// Predicts the key the next add_bridge will use: "dev1" when no bridge has been added, "dev3"
// after two.
std::string Bus::next_bridge_key() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = key_counters_.find("dev");
    return "dev" + std::to_string((it == key_counters_.end() ? 0 : it->second) + 1);
}

std::shared_ptr<UsbDisk> Bus::add_usb_disk(int hub, int port, const UsbDiskConfig& config) {
    std::vector<BusEvent> events;
    std::shared_ptr<UsbDisk> disk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keys come from their own counter, so the first USB disk is "usbdisk1" whatever number of
        // bridges exists.
        const std::string key = "usbdisk" + std::to_string(key_counters_["usbdisk"] + 1);
        disk = std::make_shared<UsbDisk>(key, config);
        register_storage(disk, hub, port, kUsbDiskDescription, "VID_0781&PID_5581");
        ++key_counters_["usbdisk"];
        events = shown_interfaces(*disk, platform::NoticeKind::Arrival);
    }
    emit(std::move(events));
    return disk;
}

// A plain node without storage. It appears only in the topology, gets no disk number and sends no
// notices.
void Bus::add_usb_device(int hub, int port, const std::string& description) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto node = std::make_unique<Node>();
    node->type = PortSnapshot::Type::Plain;
    node->key = "usbdev" + std::to_string(key_counters_["usbdev"] + 1);
    node->description = description;
    node->usb_id = "VID_046D&PID_C52B";
    attach(hub, port, std::move(node));
    ++key_counters_["usbdev"];
}

} // namespace sim
