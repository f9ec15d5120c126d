/*
 * Formats a virtual disk only after checking that the disk number still leads to the device the
 * caller identified. It first compares the USB instance ID of the port showing that disk, then the
 * bridge's IC UUID and track ID. Any mismatch returns a refusal naming the reason, its text passed
 * through without_completion_marker. Only a full match reaches the bus's format_disk.
 */
#include "sim_formatter.h"

#include "sim_names.h"

#include "sim/bridge.h"

namespace platform_sim {
namespace {

// The USB device instance ID of the present device that shows disk `number`; empty when none.
std::string usb_instance_of_disk(const sim::Bus& bus, int number) {
    // The first connected port that shows this disk number wins; an unused number gives an empty
    // string, which never matches a known identity.
    for (const auto& [id, hub] : bus.topology().hubs) {
        for (const std::optional<sim::PortSnapshot>& port : hub.ports) {
            if (port && port->connected && port->shows_disk && port->disk_number == number)
                return usb_instance_id(port->usb_id, port->key);
        }
    }
    return {};
}

platform::FormatOutcome refused(const std::string& why) {
    platform::FormatOutcome out;
    out.format_output = platform::without_completion_marker(
        "DiskPart (virtual)\n\nRefused: device changed (" + why + ").\n");
    return out;
}

} // namespace

SimDiskFormatter::SimDiskFormatter(std::shared_ptr<sim::Bus> bus) : bus_(std::move(bus)) {}

platform::FormatOutcome SimDiskFormatter::format(const platform::FormatRequest& request) {
    const platform::DeviceIdentity& wanted = request.device;
    if (!wanted.known())
        return refused("the device's identity is unknown");
    const std::string instance = usb_instance_of_disk(*bus_, request.disk_number);
    // Example: if disk 2 sits on a different instance ID than the request names, the message reads
    // "disk 2 is on <found>, not on <wanted>". An empty result prints "no device".
    if (instance != wanted.usb_instance_id)
        return refused("disk " + std::to_string(request.disk_number) + " is on " +
                       (instance.empty() ? std::string("no device") : instance) + ", not on " +
                       wanted.usb_instance_id);
    const auto device = bus_->find_drive(sim::DriveKind::Disk, request.disk_number);
    // dynamic_cast gives null both when no drive is found and when the drive is not a Bridge, and
    // both cases are refused.
    const auto* bridge = dynamic_cast<const sim::Bridge*>(device.get());
    if (bridge == nullptr || bridge->ic_uuid() != wanted.ic_uuid ||
        bridge->track_id() != wanted.track_id)
        return refused("disk " + std::to_string(request.disk_number) +
                       " is not the bridge that was identified");
    return bus_->format_disk(request.disk_number, request);
}

} // namespace platform_sim
