#include "sim/bus.h"

#include "chip.h"
#include "scheduler.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace sim {

struct Bus::Node {
    PortSnapshot::Type type = PortSnapshot::Type::Plain;
    std::string key;
    std::string description;
    std::string usb_id;
    int hub_id = -1;
    std::shared_ptr<StorageDevice> storage;
    bool attached = true; // false after unplug() until plug()
    int disk_number = -1;
    int cdrom_number = -1;
};

struct Bus::Hub {
    int id = -1;
    std::string key;
    bool root = false;
    std::vector<std::unique_ptr<Node>> ports; // index = port number - 1
};

namespace {

constexpr const char* kControllerDescription = "Virtual USB eXtensible Host Controller";
constexpr const char* kHubDescription = "Generic USB Hub";
constexpr const char* kBridgeDescription = "USB Attached SCSI (UAS) Mass Storage Device";
constexpr const char* kUsbDiskDescription = "USB Mass Storage Device";

std::string bridge_usb_id(const ChipPreset& preset) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "VID_5D2F&PID_44%02X", preset.series);
    return buf;
}

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A fresh folder of our own under the system's temporary folder.
std::filesystem::path make_temporary_folder(std::uint64_t seed) {
    const auto base = std::filesystem::temp_directory_path();
    for (std::uint64_t state = seed;;) {
        char name[40];
        std::snprintf(name, sizeof name, "kvl-sim-%016llx",
                      static_cast<unsigned long long>(splitmix64(state)));
        if (std::filesystem::create_directory(base / name))
            return base / name;
    }
}

} // namespace

Bus::Bus(BusOptions options) : options_(options) {
    uuid_state_ = options_.seed;
    if (uuid_state_ == 0) {
        std::random_device rd;
        uuid_state_ = (static_cast<std::uint64_t>(rd()) << 32) | rd();
    }
    for (int c = 0; c < options_.controllers; ++c) {
        auto hub = std::make_unique<Hub>();
        hub->id = next_hub_id_++;
        hub->key = "roothub" + std::to_string(c);
        hub->root = true;
        hub->ports.resize(static_cast<std::size_t>(options_.root_ports));
        controllers_.push_back({c, kControllerDescription, hub->id});
        hubs_[hub->id] = std::move(hub);
    }
    volume_root_ = make_temporary_folder(uuid_state_);
    own_volume_root_ = true;
    scheduler_ = std::make_unique<Scheduler>();
}

Bus::~Bus() {
    // Stop the thread first: its tasks use everything below.
    scheduler_.reset();
    save_dirty();
    if (own_volume_root_) {
        std::error_code ec;
        std::filesystem::remove_all(volume_root_, ec);
    }
}

std::filesystem::path Bus::volume_root() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_root_;
}

int Bus::root_hub(int controller) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (controller < 0 || controller >= static_cast<int>(controllers_.size()))
        throw std::invalid_argument("No host controller " + std::to_string(controller) + ".");
    return controllers_[static_cast<std::size_t>(controller)].root_hub;
}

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

int Bus::add_hub(int parent_hub, int port, int port_count) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto hub = std::make_unique<Hub>();
    hub->id = next_hub_id_;
    hub->key = "hub" + std::to_string(++key_counters_["hub"]);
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

std::uint32_t Bus::next_ic_uuid() {
    for (;;) {
        const auto v = static_cast<std::uint32_t>(splitmix64(uuid_state_));
        if (v == 0 || v == 0xFFFFFFFF ||
            std::find(used_uuids_.begin(), used_uuids_.end(), v) != used_uuids_.end())
            continue;
        used_uuids_.push_back(v);
        return v;
    }
}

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
    placed.disk_number = next_disk_number_++;
    const bool saved_here = options_.state && std::dynamic_pointer_cast<Bridge>(device);
    device->set_volume_dir((saved_here ? options_.state->dir() : volume_root_) / device->key() /
                           "volume");
    if (device->disk().volume)
        std::filesystem::create_directories(device->volume_dir());

    std::weak_ptr<StorageDevice> weak = device;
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
        const std::string key = "dev" + std::to_string(key_counters_["dev"] + 1);
        bridge = make_bridge(key, config);
        register_storage(bridge, hub, port, kBridgeDescription, bridge_usb_id(bridge->preset()));
        ++key_counters_["dev"];
        events = shown_interfaces(*bridge, platform::NoticeKind::Arrival);
    }
    emit(std::move(events));
    return bridge;
}

std::string Bus::next_bridge_key() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = key_counters_.find("dev");
    return "dev" + std::to_string((it == key_counters_.end() ? 0 : it->second) + 1);
}

// Caller holds mutex_.
std::shared_ptr<Bridge> Bus::make_bridge(const std::string& key, const BridgeConfig& config) {
    const auto& factory = options_.opal_factory;
    if (!options_.state || !options_.state->has_device(key)) {
        const std::uint32_t uuid = config.ic_uuid ? *config.ic_uuid : next_ic_uuid();
        auto bridge = std::make_shared<Bridge>(key, config, uuid);
        used_uuids_.push_back(uuid);
        if (factory && config.opal)
            bridge->attach_opal_drive(factory(*config.opal), *config.opal);
        return bridge;
    }

    SavedBridge saved = options_.state->load(key);
    const ChipPreset& asked = preset_for(config);
    if (asked.chip_id != saved.config.chip_id)
        throw std::invalid_argument(options_.state->device_dir(key).string() + " holds a " +
                                    saved.config.model + ", not a " + asked.model +
                                    ". Use another state folder, or remove " + key + ".");
    saved.config.adapter = config.adapter;
    auto bridge = std::make_shared<Bridge>(key, saved.config, *saved.config.ic_uuid);
    used_uuids_.push_back(*saved.config.ic_uuid);
    bridge->with_chip([&](Chip& chip) {
        Flash::Sector sector;
        for (const auto& [offset, bytes] : saved.flash_sectors) {
            std::copy_n(bytes.begin(), sector.size(), sector.begin());
            chip.flash().load_sector(offset, sector);
        }
        chip.flash().take_dirty_sectors(); // flash.bin already holds it
        chip.efuse().load(saved.efuse);
        for (const auto& [offset, value] : saved.registers)
            chip.registers().restore(offset, value);
    });
    bridge->set_resume_state(saved.resume);
    if (!saved.opal.is_null()) {
        const std::string preset_name = saved.opal.value("preset", "");
        if (preset_name != "factory" && preset_name != "no-opal")
            throw StateError("Damaged simulation state " +
                             (options_.state->device_dir(key) / "state.json").string() +
                             ": its Opal drive has an unknown preset.");
        const OpalPreset preset =
            preset_name == "no-opal" ? OpalPreset::NoOpal : OpalPreset::Factory;
        if (factory) {
            auto drive = factory(preset);
            std::string error;
            if (!drive->load(saved.opal.value("state", nlohmann::json()),
                             options_.state->device_dir(key), &error))
                throw StateError("Damaged simulation state in " +
                                 options_.state->device_dir(key).string() +
                                 ": its Opal drive cannot be restored (" + error + ").");
            bridge->attach_opal_drive(std::move(drive), preset);
        } else {
            bridge->keep_unattached_opal_state(saved.opal);
        }
    }
    return bridge;
}

void Bus::changed(const StorageDevice& device) {
    if (!options_.state || !dynamic_cast<const Bridge*>(&device))
        return;
    // Saved when its handle is closed (or the bus goes), not on every write: a burst of
    // writes under one handle goes to disk once, and nobody waits for a timer.
    std::lock_guard<std::mutex> lock(save_mutex_);
    dirty_.insert(device.key());
}

void Bus::flush(const StorageDevice& device) {
    if (!options_.state)
        return;
    {
        std::lock_guard<std::mutex> lock(save_mutex_);
        if (dirty_.erase(device.key()) == 0)
            return;
    }
    save_keys({device.key()});
}

void Bus::save_dirty() {
    std::set<std::string> keys;
    {
        std::lock_guard<std::mutex> lock(save_mutex_);
        keys.swap(dirty_);
    }
    save_keys(keys);
}

void Bus::save_keys(const std::set<std::string>& keys) {
    for (const std::string& key : keys) {
        auto bridge = std::dynamic_pointer_cast<Bridge>(find(key));
        if (!bridge)
            continue;
        try {
            options_.state->save(*bridge);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(save_mutex_);
            last_save_error_ = e.what();
        }
    }
}

void Bus::save() {
    if (options_.state)
        save_dirty();
}

std::string Bus::last_save_error() const {
    std::lock_guard<std::mutex> lock(save_mutex_);
    return last_save_error_;
}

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

std::shared_ptr<UsbDisk> Bus::add_usb_disk(int hub, int port, const UsbDiskConfig& config) {
    std::vector<BusEvent> events;
    std::shared_ptr<UsbDisk> disk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string key = "usbdisk" + std::to_string(key_counters_["usbdisk"] + 1);
        disk = std::make_shared<UsbDisk>(key, config);
        register_storage(disk, hub, port, kUsbDiskDescription, "VID_0781&PID_5581");
        ++key_counters_["usbdisk"];
        events = shown_interfaces(*disk, platform::NoticeKind::Arrival);
    }
    emit(std::move(events));
    return disk;
}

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

Bus::Node* Bus::node_of(const StorageDevice& device) const {
    for (const auto& [id, hub] : hubs_)
        for (const auto& node : hub->ports)
            if (node && node->storage.get() == &device)
                return node.get();
    return nullptr;
}

void Bus::note_cdrom_locked(const StorageDevice& device) {
    Node* node = node_of(device);
    if (node && node->cdrom_number < 0 && device.shows(DriveKind::CdRom))
        node->cdrom_number = next_cdrom_number_++;
}

std::vector<BusEvent> Bus::shown_interfaces(const StorageDevice& device,
                                            platform::NoticeKind kind) const {
    std::vector<BusEvent> events;
    if (device.shows(DriveKind::Disk))
        events.push_back({kind, Interface::Disk, device.key()});
    if (device.shows(DriveKind::CdRom))
        events.push_back({kind, Interface::CdRom, device.key()});
    if (device.volume_info())
        events.push_back({kind, Interface::Volume, device.key()});
    // A host hears of a volume going before the disk that holds it.
    if (kind == platform::NoticeKind::Removal)
        std::reverse(events.begin(), events.end());
    return events;
}

void Bus::unplug(const StorageDevice& device) {
    std::vector<BusEvent> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Node* node = node_of(device);
        if (!node || !node->attached)
            return;
        node->attached = false;
        events = shown_interfaces(device, platform::NoticeKind::Removal);
        node->storage->remove();
    }
    emit(std::move(events));
}

void Bus::plug(const StorageDevice& device) {
    std::vector<BusEvent> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Node* node = node_of(device);
        if (!node || node->storage->present())
            return;
        node->attached = true;
        node->storage->arrive(std::nullopt);
        note_cdrom_locked(device);
        events = shown_interfaces(device, platform::NoticeKind::Arrival);
    }
    emit(std::move(events));
}

void Bus::begin_restart(std::weak_ptr<StorageDevice> weak) {
    auto device = weak.lock();
    if (!device)
        return;
    std::vector<BusEvent> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events = shown_interfaces(*device, platform::NoticeKind::Removal);
        device->remove();
    }
    emit(std::move(events));
    scheduler_->post_after(options_.restart_delay, [this, weak] { finish_restart(weak); });
}

void Bus::finish_restart(std::weak_ptr<StorageDevice> weak) {
    auto device = weak.lock();
    if (!device)
        return;
    std::vector<BusEvent> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Node* node = node_of(*device);
        if (!node || !node->attached || device->present())
            return;
        std::optional<BootMode> forced;
        if (auto fault = device->faults().take_restart()) {
            if (fault->effect == RestartFault::Effect::StayAway)
                return;
            forced = fault->mode;
        }
        device->arrive(forced);
        note_cdrom_locked(*device);
        events = shown_interfaces(*device, platform::NoticeKind::Arrival);
    }
    // The boot it came back in is kept before anyone can look at it.
    flush(*device);
    emit(std::move(events));
}

void Bus::emit(std::vector<BusEvent> events) {
    if (events.empty())
        return;
    scheduler_->post([this, events = std::move(events)] {
        std::vector<EventSink> sinks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [id, sink] : sinks_)
                sinks.push_back(sink);
        }
        for (const BusEvent& e : events)
            for (const EventSink& sink : sinks)
                sink(e);
    });
}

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

std::shared_ptr<StorageDevice> Bus::find(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, hub] : hubs_)
        for (const auto& node : hub->ports)
            if (node && node->storage && node->key == key)
                return node->storage;
    return nullptr;
}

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
            p.connected = node->storage ? node->storage->present() : node->attached;
            if (node->storage) {
                p.shows_disk = node->storage->shows(DriveKind::Disk);
                p.shows_cdrom = node->storage->shows(DriveKind::CdRom);
                p.has_volume = node->storage->volume_info().has_value();
                p.disk_number = node->disk_number;
                p.cdrom_number = node->cdrom_number;
            }
            h.ports.push_back(p);
        }
    }
    return snap;
}

platform::FormatOutcome Bus::format_disk(int disk_number, const platform::FormatRequest& request) {
    auto device = find_drive(DriveKind::Disk, disk_number);
    if (!device) {
        platform::FormatOutcome out;
        out.format_output = "DiskPart (virtual)\n\nThe disk you specified is not valid.\n";
        return out;
    }
    const bool had_volume = device->volume_info().has_value();
    platform::FormatOutcome out = device->format(request, disk_number);
    flush(*device);
    std::vector<BusEvent> events;
    if (had_volume)
        events.push_back({platform::NoticeKind::Removal, Interface::Volume, device->key()});
    if (device->volume_info())
        events.push_back({platform::NoticeKind::Arrival, Interface::Volume, device->key()});
    emit(std::move(events));
    return out;
}

int Bus::subscribe(EventSink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_[next_sink_id_] = std::move(sink);
    return next_sink_id_++;
}

void Bus::unsubscribe(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.erase(id);
}

void Bus::wait_idle() {
    scheduler_->wait_idle();
}

} // namespace sim
