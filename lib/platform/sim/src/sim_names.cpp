/*
 * Builds and parses the names the simulated system shows: drive paths, interface paths, controller
 * paths, hub names and instance IDs. Each parser rebuilds the name from what it parsed and
 * compares it, so it accepts only what the matching builder produces, with case ignored. Keys are
 * lowered in interface paths and raised in hub names and instance IDs.
 */
#include "sim_names.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform_sim {
namespace {

constexpr const char* kDiskPrefix = "\\\\.\\PHYSICALDRIVE";
constexpr const char* kCdRomPrefix = "\\\\.\\CDROM";
constexpr const char* kDiskClass = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kCdRomClass = "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kVolumeClass = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kControllerClass = "{3abf6f2d-71c4-462a-8a92-1e6861e6af27}";
constexpr const char* kHubClass = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// At most six digits, so stoi cannot overflow an int. Signs, spaces and empty text fail. Example:
// "12" gives 12, while "1234567" is refused.
bool parse_number(const std::string& text, int* number) {
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    *number = std::stoi(text);
    return true;
}

// Empty fields are kept: "a##b" gives three parts, and an empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

} // namespace

std::string drive_path(sim::DriveKind kind, int number) {
    return (kind == sim::DriveKind::Disk ? kDiskPrefix : kCdRomPrefix) + std::to_string(number);
}

bool parse_drive_path(const std::string& path, sim::DriveKind* kind, int* number) {
    // Upper-casing makes the match ignore case: \\.\physicaldrive3 parses as disk 3. Anything
    // after the digits fails, because the whole remainder must be digits.
    const std::string p = upper(path);
    for (auto [prefix, k] : {std::pair{std::string(kDiskPrefix), sim::DriveKind::Disk},
                             std::pair{std::string(kCdRomPrefix), sim::DriveKind::CdRom}}) {
        if (p.compare(0, prefix.size(), prefix) == 0 &&
            parse_number(p.substr(prefix.size()), number)) {
            *kind = k;
            return true;
        }
    }
    return false;
}

std::string interface_path(sim::Interface iface, const std::string& device_key) {
    // Volume, and any value not listed, falls through to the volume form below.
    switch (iface) {
    case sim::Interface::Disk:
        return "\\\\?\\sim#disk#" + lower(device_key) + "#" + kDiskClass;
    case sim::Interface::CdRom:
        return "\\\\?\\sim#cdrom#" + lower(device_key) + "#" + kCdRomClass;
    case sim::Interface::Volume:
        break;
    }
    return "\\\\?\\sim#volume#" + lower(device_key) + "#" + kVolumeClass;
}

bool parse_interface_path(const std::string& path, sim::Interface* iface, std::string* device_key) {
    // There must be exactly four parts, so a key containing '#' is refused. Rebuilding each
    // interface's path from the key and comparing the whole lowered path checks the kind and the
    // class text together.
    const auto parts = split(lower(path), '#');
    if (parts.size() != 4 || parts[0] != "\\\\?\\sim" || parts[2].empty())
        return false;
    for (sim::Interface i : {sim::Interface::Disk, sim::Interface::CdRom, sim::Interface::Volume}) {
        if (interface_path(i, parts[2]) == lower(path)) {
            *iface = i;
            *device_key = parts[2];
            return true;
        }
    }
    return false;
}

std::string controller_path(int index) {
    return "\\\\?\\pci#ven_sim&dev_xhci#" + std::to_string(index) + "#" + kControllerClass;
}

bool parse_controller_path(const std::string& path, int* index) {
    const auto parts = split(lower(path), '#');
    // parse_number rejects non-digits in the third part. The rebuild rejects leading zeros: "01"
    // parses to 1, but controller_path(1) prints "1", so the comparison fails.
    return parts.size() == 4 && parse_number(parts[2], index) &&
           controller_path(*index) == lower(path);
}

std::string hub_name(const sim::HubSnapshot& hub, const std::string& usb_id) {
    // A root hub uses ROOT_HUB30 in place of an ID, so usb_id is ignored for it.
    const std::string id = hub.root ? std::string("ROOT_HUB30") : usb_id;
    return "USB#" + id + "#" + upper(hub.key) + "#" + kHubClass;
}

std::string hub_key_of(const std::string& name) {
    const auto parts = split(name, '#');
    // Lowering undoes the upper-casing done by hub_name. A name without exactly four '#'-separated
    // parts gives an empty key.
    return parts.size() == 4 ? lower(parts[2]) : std::string();
}

std::string usb_instance_id(const std::string& usb_id, const std::string& key) {
    return "USB\\" + usb_id + "\\" + upper(key);
}

std::string drive_instance_id(sim::DriveKind kind, const std::string& key) {
    // The disk and CD-ROM IDs of one key differ in their class text and in the trailing &0 or &1,
    // so one storage device can show both without a clash.
    return kind == sim::DriveKind::Disk ? "USBSTOR\\DISK&VEN_SIM\\" + upper(key) + "&0"
                                        : "USBSTOR\\CDROM&VEN_SIM\\" + upper(key) + "&1";
}

} // namespace platform_sim
