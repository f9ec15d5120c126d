/*
 * Builds the services of a simulated machine. Device I/O, USB tree, notifier, volumes and
 * formatter each hold the same bus, so they all see one topology.
 */
#include "platform/sim/backend.h"

#include "platform/sim/sim_random.h"
#include "sim_device_io.h"
#include "sim_formatter.h"
#include "sim_notifier.h"
#include "sim_usb_tree.h"
#include "sim_volumes.h"

namespace platform_sim {

platform::Services make_services(const std::shared_ptr<sim::Bus>& bus,
                                 const BackendOptions& options) {
    platform::Services s;
    s.device_io = std::make_shared<SimDeviceIo>(bus);
    s.usb_tree = std::make_shared<SimUsbTree>(bus);
    s.notifier = std::make_shared<SimNotifier>(bus);
    s.volumes = std::make_shared<SimVolumeService>(bus);
    s.formatter = std::make_shared<SimDiskFormatter>(bus);
    // The random source takes only the optional seed and never touches the bus.
    s.random = std::make_shared<SimRandomSource>(options.random_seed);
    return s;
}

} // namespace platform_sim
