/*
 * Answers volume queries from the simulated bus. A disk number maps to the bus's disk drive with
 * that number, and that drive's volume info, when it has one, is the only result.
 */
#include "sim_volumes.h"

#include "platform/usb_tree.h"

namespace platform_sim {

SimVolumeService::SimVolumeService(std::shared_ptr<sim::Bus> bus) : bus_(std::move(bus)) {}

std::vector<platform::VolumeInfo> SimVolumeService::volumes(int device_type, int device_number) {
    // Virtual CD-ROMs carry no mounted volume.
    if (device_type != platform::kDeviceTypeDisk)
        return {};
    auto device = bus_->find_drive(sim::DriveKind::Disk, device_number);
    if (!device)
        return {};
    if (auto info = device->volume_info())
        return {*info};
    return {};
}

} // namespace platform_sim
