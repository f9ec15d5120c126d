/*
 * Turns raw kernel uevent datagrams into device notices. parse_kernel_uevent splits the buffer at
 * NUL bytes into an "action@devpath" header and KEY=VALUE variables. notice_for_uevent then keeps
 * only block-subsystem add and remove events for numbered disks, CD-ROMs and partitions of disks.
 * It maps each one to a notice class and an interface path under the sysfs root.
 */
#include "platform/linux/uevent.h"

#include "platform/linux/drive_names.h"
#include "sysfs.h"

#include <cstring>

namespace platform::linux_backend {

// A missing key reads as the empty string, so an absent variable and one set to nothing look
// alike; the checks below test for empty for that reason.
std::string Uevent::var(const std::string& key) const {
    const auto it = vars.find(key);
    return it == vars.end() ? std::string() : it->second;
}

std::optional<Uevent> parse_kernel_uevent(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0)
        return std::nullopt;
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t pos = 0;
    // Each call returns the bytes from pos up to the next NUL, or to the buffer's end if there is
    // none, and moves pos past that NUL. For example "add@/x\0A=1\0" yields "add@/x", then "A=1",
    // then nullopt. A trailing field without a NUL is still returned.
    auto next_field = [&]() -> std::optional<std::string> {
        if (pos >= length)
            return std::nullopt;
        const void* nul = std::memchr(text + pos, '\0', length - pos);
        const std::size_t end =
            nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length;
        std::string field(text + pos, end - pos);
        pos = end + 1;
        return field;
    };

    const auto header = next_field();
    if (!header)
        return std::nullopt;
    const std::size_t at = header->find('@');
    // Rejects a header with no '@', with an empty action ("@/x") or with an empty path ("add@").
    if (at == std::string::npos || at == 0 || at + 1 >= header->size())
        return std::nullopt; // udev's messages start with "libudev", never with "action@path"

    Uevent event;
    event.action = header->substr(0, at);
    event.devpath = header->substr(at + 1);
    while (const auto field = next_field()) {
        const std::size_t eq = field->find('=');
        // Fields without '=' or with an empty key are skipped, and a repeated key keeps its last
        // value.
        if (eq == std::string::npos || eq == 0)
            continue;
        event.vars[field->substr(0, eq)] = field->substr(eq + 1);
    }
    // The variables, when present, are the authority; the header is a summary of them.
    if (!event.var("ACTION").empty())
        event.action = event.var("ACTION");
    if (!event.var("DEVPATH").empty())
        event.devpath = event.var("DEVPATH");
    // Only an absolute devpath passes, because it is appended to the sysfs root in
    // notice_for_uevent.
    if (event.devpath.empty() || event.devpath[0] != '/')
        return std::nullopt;
    return event;
}

// Returns nullopt for anything but a block add or remove of a numbered disk or CD-ROM, or of a
// partition whose parent is a disk.
std::optional<DeviceNotice> notice_for_uevent(const Uevent& event, const std::string& sysfs_root) {
    if (event.var("SUBSYSTEM") != "block")
        return std::nullopt;
    DeviceNotice notice;
    if (event.action == "add")
        notice.kind = NoticeKind::Arrival;
    else if (event.action == "remove")
        notice.kind = NoticeKind::Removal;
    else
        return std::nullopt;

    std::string name = event.var("DEVNAME");
    // Without DEVNAME, the name is the last component of the devpath.
    if (name.empty())
        name = sysfs::basename(event.devpath);
    name = sysfs::basename(name); // DEVNAME may carry a directory on some kernels

    const std::string devtype = event.var("DEVTYPE");
    if (devtype == "disk") {
        const auto number = drive_number_of_block(name);
        if (!number)
            return std::nullopt;
        notice.device_class = number->device_type == kDeviceTypeCdRom ? kNotifyCdRom : kNotifyDisk;
    } else if (devtype == "partition") {
        // A partition's disk is the directory above it in the devpath, so /devices/.../sda/sda1
        // gives sda. Partitions of a CD-ROM, or of a block device with no drive number, are
        // dropped.
        const auto disk = drive_number_of_block(sysfs::basename(sysfs::dirname(event.devpath)));
        if (!disk || disk->device_type != kDeviceTypeDisk)
            return std::nullopt;
        notice.device_class = kNotifyVolume;
    } else {
        return std::nullopt;
    }
    // The devpath is passed through sysfs::to_lower before it is joined to the canonical root.
    notice.interface_path = sysfs_root + sysfs::to_lower(event.devpath);
    return notice;
}

} // namespace platform::linux_backend
