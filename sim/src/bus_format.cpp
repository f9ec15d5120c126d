// Formatting a disk of the bus, with the volume notices a host would see.

#include "sim/bus.h"

namespace sim {

// Looks the disk up by its number, has the device format it, then saves the device's pending state
// before any notice goes out. A number with no disk gives only the DiskPart-style message and no
// notices.
platform::FormatOutcome Bus::format_disk(int disk_number, const platform::FormatRequest& request) {
    auto device = find_drive(DriveKind::Disk, disk_number);
    if (!device) {
        platform::FormatOutcome out;
        out.format_output = "DiskPart (virtual)\n\nThe disk you specified is not valid.\n";
        return out;
    }
    // Read before formatting, so a reformat of a disk that had a volume sends Removal and then
    // Arrival.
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

} // namespace sim
