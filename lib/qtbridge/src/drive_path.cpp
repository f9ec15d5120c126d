// Drive paths and the drive interfaces behind them.

#include "enum_usb_common.h"

#include "platform/services.h"
#include "platform/usb_tree.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace {

// The decimal number right after the first `word` in `path`, or -1 when there are no digits.
int number_after(const std::string& path, std::size_t word_end) {
    long long value = -1;
    for (std::size_t i = word_end; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (!std::isdigit(c))
            break;
        // Starting from -1, the first digit sets the value from 0: the digits "12" give 1 and then
        // 12. A run that grows past the largest int gives -1 instead of a wrapped number.
        value = (value < 0 ? 0 : value * 10) + (c - '0');
        if (value > 0x7FFFFFFF)
            return -1;
    }
    return static_cast<int>(value);
}

} // namespace

// Builds the Windows device path for a drive, for example disk 3 gives \\.\PHYSICALDRIVE3. Any
// type other than disk or CD-ROM gives an empty string.
std::string drive_path_text(int device_type, int device_number) {
    if (device_type == kDriveTypeCdRom)
        return "\\\\.\\CDROM" + std::to_string(device_number);
    if (device_type == kDriveTypeDisk)
        return "\\\\.\\PHYSICALDRIVE" + std::to_string(device_number);
    return {};
}

DrivePath parse_drive_path(const std::string& path) {
    static const std::string kDisk = "PHYSICALDRIVE";
    static const std::string kCdRom = "CDROM";
    DrivePath parsed;
    // The disk word is searched first and case-sensitively, and "CDROM" is looked for only when it
    // is absent. A path with neither word leaves parsed as default-built, and a word with no
    // digits after it gives number -1.
    if (const std::size_t at = path.find(kDisk); at != std::string::npos) {
        parsed.type = kDriveTypeDisk;
        parsed.number = number_after(path, at + kDisk.size());
    } else if (path.size() >= 5) {
        if (const std::size_t at = path.find(kCdRom); at != std::string::npos) {
            parsed.type = kDriveTypeCdRom;
            parsed.number = number_after(path, at + kCdRom.size());
        }
    }
    return parsed;
}

namespace {

// Texts of different lengths are unequal at once. Each byte goes to tolower as unsigned char,
// which keeps bytes above 0x7F out of negative values.
bool same_text_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

// Does nothing unless the record's path names a disk or CD-ROM. Otherwise it stores the interface
// path, instance ids and disk sequence of the interface node whose reported drive matches that
// type and number.
void lookup_drive_interface(Dlist::DEVICE_INF& record) {
    const DrivePath wanted = parse_drive_path(record.string_data(Dlist::UDK_PATH));
    if (wanted.type != kDriveTypeDisk && wanted.type != kDriveTypeCdRom)
        return;
    platform::UsbTreeSource& tree = platform::usb_tree();
    const std::vector<platform::InterfaceNode> nodes = tree.interface_nodes();
    const auto interface_of = [&wanted](const platform::InterfaceNode& node) -> const std::string& {
        return wanted.type == kDriveTypeDisk ? node.disk_interface : node.cdrom_interface;
    };
    const auto store_if_drive = [&](const platform::InterfaceNode& node) {
        const std::string& iface = interface_of(node);
        if (iface.empty())
            return false;
        const auto number = tree.drive_number(iface);
        // A node counts only when the tree reports the same type and number: when disk 2 is
        // wanted, an interface reporting disk 3 or CD-ROM 2 is passed over.
        if (!number || number->device_type != wanted.type || number->device_number != wanted.number)
            return false;
        record.setUserData(Dlist::UDK_INTERFACE_PATH, iface);
        record.setUserData(Dlist::UDK_INSTANCE_ID, node.instance_id);
        record.setUserData(Dlist::UDK_PARENT_INSTANCE_ID, node.parent_instance_id);
        record.setUserData<std::uint64_t>(Dlist::UDK_DISK_SEQUENCE, node.disk_sequence);
        return true;
    };
    // The interface the drive was found through, first: each interface asked for its drive
    // number is a request of its own (an open and a control request on Windows), and asking all
    // of them for each drive of a station grows with the square of its size.
    const std::string known = record.string_data(Dlist::UDK_INTERFACE_PATH);
    if (!known.empty()) {
        for (const platform::InterfaceNode& node : nodes) {
            if (same_text_ignoring_case(interface_of(node), known) && store_if_drive(node))
                return;
        }
    }
    // Every node is asked and each match overwrites the record, so when several nodes match, the
    // last one's data stays.
    for (const platform::InterfaceNode& node : nodes)
        store_if_drive(node);
}

// Reads the interface nodes afresh on each call and does not report the interface path.
std::string find_device_drive(const std::string& device_instance_id) {
    return find_device_drive(device_instance_id, platform::usb_tree().interface_nodes(), nullptr);
}

std::string find_device_drive(const std::string& device_instance_id,
                              const std::vector<platform::InterfaceNode>& nodes,
                              std::string* interface_path) {
    platform::UsbTreeSource& tree = platform::usb_tree();
    const std::vector<std::string> below = tree.descendants(device_instance_id);
    // A device with nothing below it has no drive.
    if (below.empty())
        return {};
    const std::unordered_set<std::string> descendants(below.begin(), below.end());
    // A bridge showing a disk and a CD-ROM yields the drive examined last.
    bool last_succeeded = false;
    std::string path;
    std::string found;
    for (const platform::InterfaceNode& node : nodes) {
        if (descendants.count(node.instance_id) == 0)
            continue;
        // Within one node the disk interface is preferred, and the CD-ROM interface is used only
        // when the node has no disk interface.
        const std::string& iface =
            !node.disk_interface.empty() ? node.disk_interface : node.cdrom_interface;
        const auto number = iface.empty() ? std::nullopt : tree.drive_number(iface);
        // Only the last descendant node examined decides the result: if it gives no drive number,
        // the function returns empty even when an earlier node gave one.
        last_succeeded = number.has_value();
        if (number) {
            path = drive_path_text(number->device_type, number->device_number);
            found = iface;
        }
    }
    if (!last_succeeded)
        return {};
    // The interface path is written only when a drive path is returned.
    if (interface_path)
        *interface_path = found;
    return path;
}
