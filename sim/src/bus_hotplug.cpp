// Devices leaving and coming back: unplugging and plugging by hand, and restarts, with the
// interfaces a host sees go and come.

#include "sim/bus.h"

#include "bus_nodes.h"
#include "scheduler.h"

#include <algorithm>

namespace sim {

// Builds one notice per interface the device shows right now, in the order disk, CD-ROM, volume.
// For a device showing a disk and a volume, Arrival gives disk then volume, and Removal gives
// volume then disk.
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

// Caller holds mutex_. A CD-ROM number is handed out only the first time the device shows one. It
// is kept afterwards, so a drive that hides its CD-ROM and shows it again keeps the same number.
void Bus::note_cdrom_locked(const StorageDevice& device) {
    Node* node = node_of(device);
    if (node && node->cdrom_number < 0 && device.shows(DriveKind::CdRom))
        node->cdrom_number = next_cdrom_number_++;
}

// Does nothing if the device is not on the bus or is already unplugged. The notices are gathered
// under the lock and emitted only after it is released.
void Bus::unplug(const StorageDevice& device) {
    std::vector<BusEvent> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Node* node = node_of(device);
        if (!node || !node->attached)
            return;
        node->attached = false;
        // Taken before remove(), so the list holds what the host saw while the device was present.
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
        // Tests present() rather than attached. A device that is attached but absent in the middle
        // of a restart is brought up here at once, and the later finish_restart then finds it
        // present and stops.
        if (!node || node->storage->present())
            return;
        node->attached = true;
        node->storage->arrive(std::nullopt);
        note_cdrom_locked(device);
        events = shown_interfaces(device, platform::NoticeKind::Arrival);
    }
    emit(std::move(events));
}

// Reached through the scheduler, from the restart listener that register_storage sets. The weak
// pointer lets a device that has been dropped meanwhile be skipped.
void Bus::begin_restart(const std::weak_ptr<StorageDevice>& weak) {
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

void Bus::finish_restart(const std::weak_ptr<StorageDevice>& weak) {
    auto device = weak.lock();
    if (!device)
        return;
    std::vector<BusEvent> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Node* node = node_of(*device);
        // Stops here if the device was unplugged during the delay, or if plug() already brought it
        // back.
        if (!node || !node->attached || device->present())
            return;
        std::optional<BootMode> forced;
        // A pending restart fault is taken once. StayAway leaves the device absent and sends no
        // notice; any other effect boots the device in the fault's mode.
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

} // namespace sim
