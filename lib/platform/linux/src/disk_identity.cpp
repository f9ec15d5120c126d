/*
 * Checks that a block name still refers to the device a job identified. Its sysfs folder must lie
 * below the identified USB instance path, and its kernel disk sequence number must match the
 * recorded one.
 */
#include "platform/linux/disk_identity.h"

#include "sysfs.h"

namespace platform::linux_backend {

// A missing, unreadable, zero or negative diskseq yields nullopt.
std::optional<std::uint64_t> disk_sequence(const SystemPaths& paths, const std::string& disk) {
    const auto value = sysfs::read_number(paths.sysfs + "/class/block/" + disk + "/diskseq");
    if (!value || *value <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

std::string identity_mismatch(const SystemPaths& paths, const std::string& disk,
                              const DeviceIdentity& identity) {
    if (!identity.known())
        return "device changed: the identity of the device behind " + disk + " is unknown";
    const std::string usb = sysfs::canonical(identity.usb_instance_id);
    const std::string block = sysfs::canonical(paths.sysfs + "/class/block/" + disk);
    if (block.empty())
        return "device changed: " + disk + " is gone";
    // Comparing with a trailing slash keeps a USB path ending in 1-1 from matching a block folder
    // under 1-10.
    if (usb.empty() || block.compare(0, usb.size() + 1, usb + "/") != 0)
        return "device changed: " + disk + " is not below " + identity.usb_instance_id;
    const auto sequence = disk_sequence(paths, disk);
    // Without a diskseq from the kernel, the USB device's path and the open disk the formatter
    // keeps for the whole run are what holds the name.
    if (identity.disk_sequence != 0 || sequence) {
        // When either side has a sequence, both must have one and they must be equal; a recorded 5
        // against a current 7 reports "diskseq 7, not 5".
        if (!sequence || *sequence != identity.disk_sequence)
            return "device changed: " + disk + " has diskseq " +
                   (sequence ? std::to_string(*sequence) : std::string("none")) + ", not " +
                   std::to_string(identity.disk_sequence);
    }
    return {};
}

} // namespace platform::linux_backend
