#pragma once
// Kernel uevent messages as the NETLINK_KOBJECT_UEVENT socket delivers them:
// "ACTION@DEVPATH\0KEY=VALUE\0KEY=VALUE\0...".

#include "platform/device_notifier.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform::linux_backend {

struct Uevent {
    std::string action;  // "add", "remove", "change", ...
    std::string devpath; // "/devices/...", below the sysfs root
    std::map<std::string, std::string> vars;

    std::string var(const std::string& key) const;
};

// nullopt for anything that is not a kernel uevent (udev's "libudev" messages among them), or
// that lacks an action or a device path.
std::optional<Uevent> parse_kernel_uevent(const std::uint8_t* data, std::size_t length);

// The notice a block event stands for: add and remove of SCSI disks (sd*, class disk), CD-ROMs
// (sr*, class CD-ROM) and partitions of SCSI disks (class volume). The interface path is the
// sysfs path in lower case, `sysfs_root` followed by the device path. nullopt for every other
// event.
std::optional<DeviceNotice> notice_for_uevent(const Uevent& event, const std::string& sysfs_root);

} // namespace platform::linux_backend
