#pragma once
// A copy of the virtual USB tree at one moment: host controllers, their root hubs, external hubs
// and what is plugged into each port.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct PortSnapshot {
    enum class Type { Hub, Storage, Plain };
    Type type = Type::Plain;
    std::string key;         // "hub1", "dev1", "usbdisk1", "usbdev1"
    std::string description; // device description as the system shows it
    std::string usb_id;      // "VID_xxxx&PID_xxxx"
    bool connected = false;  // a device that restarts or was unplugged is not connected
    int hub_id = -1;         // Type::Hub: the hub on this port
    // Type::Storage:
    bool shows_disk = false;
    bool shows_cdrom = false;
    bool has_volume = false; // a mounted volume the host can see
    int disk_number = -1;
    int cdrom_number = -1; // -1 until the device first showed a CD-ROM
};

struct HubSnapshot {
    int id = -1;
    std::string key; // "roothub0", "hub1", ...
    bool root = false;
    std::vector<std::optional<PortSnapshot>> ports; // index = port number - 1
};

struct ControllerSnapshot {
    int index = 0;
    std::string description;
    int root_hub = -1;
};

struct TopologySnapshot {
    std::vector<ControllerSnapshot> controllers;
    std::map<int, HubSnapshot> hubs;
};

} // namespace sim
