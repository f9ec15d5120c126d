#pragma once
// The names the simulated system gives its objects: device paths, interface paths, hub names and
// device instance IDs. Interface paths are lower case, as the hot-plug layer compares them.

#include "sim/bus.h"
#include "sim/drive_kind.h"

#include <optional>
#include <string>

namespace platform_sim {

// "\\.\PHYSICALDRIVE<n>" / "\\.\CDROM<n>".
std::string drive_path(sim::DriveKind kind, int number);
// Parses a drive path (case ignored); false for anything else.
bool parse_drive_path(const std::string& path, sim::DriveKind* kind, int* number);

std::string interface_path(sim::Interface iface, const std::string& device_key);
// The interface and device key of a path made by interface_path; false for anything else.
bool parse_interface_path(const std::string& path, sim::Interface* iface, std::string* device_key);

std::string controller_path(int index);
bool parse_controller_path(const std::string& path, int* index);
std::string hub_name(const sim::HubSnapshot& hub, const std::string& usb_id);
// The hub key inside a hub name.
std::string hub_key_of(const std::string& hub_name);

std::string usb_instance_id(const std::string& usb_id, const std::string& key);
std::string drive_instance_id(sim::DriveKind kind, const std::string& key);

} // namespace platform_sim
