#include "platform/sim/backend.h"

#include "sim_device_io.h"
#include "sim_notifier.h"
#include "sim_usb_tree.h"
#include "sim_volumes.h"

namespace platform_sim {

platform::Services make_services(std::shared_ptr<sim::Bus> bus) {
    platform::Services s;
    s.device_io = std::make_shared<SimDeviceIo>(bus);
    s.usb_tree = std::make_shared<SimUsbTree>(bus);
    s.notifier = std::make_shared<SimNotifier>(bus);
    s.volumes = std::make_shared<SimVolumeService>(bus);
    return s;
}

} // namespace platform_sim
