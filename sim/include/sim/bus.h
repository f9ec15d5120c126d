#pragma once
// The virtual USB bus: host controllers, hubs and the devices plugged into them, hot-plug, and
// the notices a host would see. This is what a test builds its hardware with:
//
//     auto bus = std::make_shared<sim::Bus>();
//     auto a = bus->add_bridge({});                        // a KVL4410B-CG on the root hub
//     int hub = bus->add_hub(bus->root_hub(), 2);
//     auto b = bus->add_bridge(hub, 1, {"KVL4420-VAA-CG"});
//     platform::install(platform_sim::make_services(bus)); // see lib/platform/sim
//
// Devices answer from the moment they are added. Restarts, plugging and unplugging produce
// removal and arrival notices on the bus's own thread; wait_idle() waits until they are out.
// Thread-safe.

#include "sim/bridge.h"
#include "sim/state_store.h"
#include "sim/topology.h"
#include "sim/usb_disk.h"

#include "platform/device_notifier.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

class Scheduler;
class IcUuidSource;

// The interfaces a storage device shows and their notices.
enum class Interface { Disk, CdRom, Volume };

struct BusEvent {
    platform::NoticeKind kind = platform::NoticeKind::Arrival;
    Interface interface = Interface::Disk;
    std::string device_key;
};

struct BusOptions {
    int controllers = 1;
    int root_ports = 10;
    // How long a restarting bridge stays away.
    std::chrono::milliseconds restart_delay{0};
    // Seed for IC uuids of new bridges; 0 takes one from the system's random source.
    std::uint64_t seed = 0;
    // With a state folder, bridge dev<k> comes back from <state>/dev<k> when it is there and is
    // saved there as it changes; volume folders live there too.
    std::shared_ptr<StateStore> state;
    // Makes the Opal drive behind each new or restored bridge; empty: bridges have none.
    std::function<std::unique_ptr<OpalDrive>(OpalPreset)> opal_factory;
};

class Bus {
public:
    explicit Bus(const BusOptions& options = {});
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    int root_hub(int controller = 0) const;
    // Adds an external hub on a free port; returns its id. Throws std::invalid_argument for a
    // port that does not exist or is taken.
    int add_hub(int parent_hub, int port, int port_count = 4);

    // Plugs a new bridge into a port (or the first free root port); throws std::invalid_argument
    // for a bad port or configuration. The bridge boots what its flash holds. With a state folder
    // that holds the next dev<k>, that bridge comes back instead; it must be of the same chip
    // (else std::invalid_argument), and a damaged state throws StateError.
    std::shared_ptr<Bridge> add_bridge(int hub, int port, const BridgeConfig& config = {});
    std::shared_ptr<Bridge> add_bridge(const BridgeConfig& config = {});
    std::shared_ptr<UsbDisk> add_usb_disk(int hub, int port, const UsbDiskConfig& config = {});
    // A USB device that shows no drive (a keyboard, a camera, ...).
    void add_usb_device(int hub, int port, const std::string& description);

    // Hot-plug by hand. The device's state changes at once; the notices follow on the bus thread.
    void unplug(const StorageDevice& device);
    void plug(const StorageDevice& device);

    std::vector<std::shared_ptr<Bridge>> bridges() const;
    std::shared_ptr<StorageDevice> find(const std::string& key) const;
    // The present device showing this drive; null when none does.
    std::shared_ptr<StorageDevice> find_drive(DriveKind kind, int number) const;
    int disk_number(const StorageDevice& device) const;
    int cdrom_number(const StorageDevice& device) const; // -1 when it never showed one

    TopologySnapshot topology() const;

    // Formats the disk with this number; volume notices follow. The outcome says so when there
    // is no such disk or its drive cannot be reached.
    platform::FormatOutcome format_disk(int disk_number, const platform::FormatRequest& request);

    // Where the devices' volume folders are: "<root>/<key>/volume".
    std::filesystem::path volume_root() const;

    // Notices, delivered on the bus thread in order. Returns an id for unsubscribe().
    using EventSink = std::function<void(const BusEvent&)>;
    int subscribe(EventSink sink);
    void unsubscribe(int id);

    // Waits until every pending restart has finished and every notice is delivered. Must not be
    // called from an event sink.
    void wait_idle();

    // The key the next bridge gets ("dev3"); with a state folder, what it will be restored from.
    std::string next_bridge_key() const;
    // Writes every changed bridge to the state folder now (it happens by itself when a handle
    // on the bridge is closed, when a restarted bridge is back, and when the bus goes). The
    // last failure to save, empty when none.
    void save();
    // Writes one bridge to the state folder now when it changed since its last save.
    void flush(const StorageDevice& device);
    std::string last_save_error() const;

private:
    struct Node;
    struct Hub;

    Node& attach(int hub, int port, std::unique_ptr<Node> node);
    std::shared_ptr<StorageDevice> register_storage(std::shared_ptr<StorageDevice> device, int hub,
                                                    int port, const std::string& description,
                                                    const std::string& usb_id);
    std::vector<BusEvent> shown_interfaces(const StorageDevice& device,
                                           platform::NoticeKind kind) const;
    void note_cdrom_locked(const StorageDevice& device);
    void emit(std::vector<BusEvent> events);
    void begin_restart(const std::weak_ptr<StorageDevice>& device);
    void finish_restart(const std::weak_ptr<StorageDevice>& device);
    Node* node_of(const StorageDevice& device) const;

    BusOptions options_;
    mutable std::mutex mutex_;
    std::vector<ControllerSnapshot> controllers_;
    std::map<int, std::unique_ptr<Hub>> hubs_;
    std::map<int, EventSink> sinks_;
    std::unique_ptr<IcUuidSource> uuids_; // the IC uuids of new bridges
    int next_hub_id_ = 0;
    int next_sink_id_ = 0;
    int next_disk_number_ = 1; // disk 0 is the system's own, never simulated
    int next_cdrom_number_ = 0;
    std::map<std::string, int> key_counters_;
    void changed(const StorageDevice& device);
    void save_dirty();
    std::shared_ptr<Bridge> make_bridge(const std::string& key, const BridgeConfig& config);

    void save_keys(const std::set<std::string>& keys);

    mutable std::mutex save_mutex_; // guards the two below; taken under a device's lock
    std::set<std::string> dirty_;
    std::string last_save_error_;
    std::filesystem::path volume_root_;
    bool own_volume_root_ = false;         // a temporary folder, removed with the bus
    std::unique_ptr<Scheduler> scheduler_; // last: its thread stops before the rest goes
};

} // namespace sim
