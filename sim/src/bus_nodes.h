#pragma once
// What the bus keeps per hub and per port; shared by the files that make up sim::Bus.

#include "sim/bus.h"

#include <memory>
#include <string>
#include <vector>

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

} // namespace sim
