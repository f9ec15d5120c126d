#pragma once
// Walks a USB tree source the way the enumeration does (controllers, hubs, ports, the device's
// descendants, its last drive interface), so backends can be compared by what a walk finds.

#include "platform/usb_tree.h"

#include <string>
#include <vector>

namespace platform_tests {

struct FoundDrive {
    std::string hub_chain;   // "Root Hub/[Port1]/[Port2]": the hubs the device sits behind
    int port = 0;            // the port of the hub it is plugged into
    std::string description; // the device's description
    std::string path;        // \\.\PHYSICALDRIVE<n> or \\.\CDROM<n>
    std::string interface_path;
    std::string instance_id;
    std::string parent_instance_id;
};

std::vector<FoundDrive> walk_usb_tree(platform::UsbTreeSource& source);

} // namespace platform_tests
