#pragma once
// The system paths of the fixture tree tests/platform/fixtures/usb_topology: its sysfs, device
// nodes, mount table and swap list, so that no test reads the machine's own.

#include "fake_sg_transport.h"

#include "platform/linux/system_paths.h"

namespace platform_tests {

inline platform::linux_backend::SystemPaths usb_topology_paths() {
    platform::linux_backend::SystemPaths paths;
    paths.sysfs = fixture("usb_topology/sys");
    paths.dev = fixture("usb_topology/dev");
    paths.mountinfo = fixture("usb_topology/proc/mountinfo");
    paths.swaps = fixture("usb_topology/proc/swaps");
    return paths;
}

} // namespace platform_tests
