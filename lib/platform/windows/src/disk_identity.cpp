#include "platform/windows/disk_identity.h"

#include "class_guids.h"
#include "platform/usb_tree.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_usb_tree.h"
#include "setup_api.h"

#include <cctype>
#include <vector>

namespace platform::windows_backend {
namespace {

// Device trees are a few levels deep; a longer chain is a loop in a broken answer.
constexpr int kMaxTreeDepth = 64;

// Instance IDs compare without regard to case, as the configuration manager treats them.
bool same_instance_id(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Nodes the USB hub driver enumerated: the USB device (or the interface of a composite one).
bool is_usb_node(const std::string& instance_id) {
    return instance_id.size() > 4 && same_instance_id(instance_id.substr(0, 4), "USB\\");
}

} // namespace

DEVINST recorded_disk_node(std::uint64_t disk_sequence) {
    return disk_sequence > 0xFFFFFFFFu ? 0 : static_cast<DEVINST>(disk_sequence);
}

std::optional<DEVINST> disk_node_of_number(const Win32Api& api, int disk_number) {
    const DeviceInfoSet set(api, &kDiskClass, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::optional<DEVINST> found;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA owner{};
        const auto path = set.interface_path(nullptr, kDiskClass, i, &owner);
        if (!path)
            break;
        // No access rights asked: the number is a query, and diskpart must not find it locked.
        const ScopedHandle disk(api, open_device_path(api, narrow(*path), 0));
        if (!disk.valid())
            continue;
        const auto number = device_number_of(api, disk.get());
        if (!number || number->device_type != kDeviceTypeDisk ||
            number->device_number != disk_number)
            continue;
        if (found)
            return std::nullopt;
        found = owner.DevInst;
    }
    return found;
}

ProvenDisk::ProvenDisk(const Win32Api& api, int disk_number, std::string usb_instance_id,
                       DEVINST disk_node)
    : api_(api), number_(disk_number), expected_(std::move(usb_instance_id)), node_(disk_node) {}

std::string ProvenDisk::prove() {
    if (expected_.empty())
        return "device changed: the USB device of disk " + std::to_string(number_) + " is unknown";
    if (node_ == 0)
        return "device changed: the device node of disk " + std::to_string(number_) +
               " was not recorded when it was identified";
    // Held before the tree is read: a swap after the walk leaves the held disk gone or renumbered,
    // which the last check sees.
    if (!held_) {
        const std::string not_opened = open_held();
        if (!not_opened.empty()) {
            const std::string tree = prove_tree();
            return tree.empty() ? not_opened : tree;
        }
    }
    std::string problem = prove_tree();
    if (problem.empty())
        problem = prove_held();
    return problem;
}

std::string ProvenDisk::open_held() {
    const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(number_);
    // No access rights asked: holding it must not keep diskpart from the disk.
    const HANDLE h = open_device_path(api_, path, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = api_.GetLastError();
        return "device changed: " + path + " cannot be opened (error " + std::to_string(e) + " " +
               system_message(api_, e) + ")";
    }
    held_.emplace(api_, h);
    return {};
}

std::string ProvenDisk::prove_tree() const {
    const std::string disk = "disk " + std::to_string(number_);
    const auto node = disk_node_of_number(api_, number_);
    if (!node)
        return "device changed: no single present disk answers as " + disk + " (expected below " +
               expected_ + ")";
    // The number and the node together: the disk that answers the number is the one identified.
    if (*node != node_)
        return "device changed: " + disk + " is device node " + std::to_string(*node) +
               ", not the identified device node " + std::to_string(node_) + " (below " +
               expected_ + ")";
    DEVINST current = *node;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        DEVINST parent = 0;
        if (api_.CM_Get_Parent(&parent, current, 0) != CR_SUCCESS)
            break;
        const auto id = device_id_of(api_, parent);
        if (!id)
            break;
        const std::string instance_id = narrow(*id);
        if (same_instance_id(instance_id, expected_))
            return {};
        if (is_usb_node(instance_id))
            return "device changed: " + disk + " is below " + instance_id + ", not " + expected_;
        current = parent;
    }
    return "device changed: " + disk + " is not below a USB device (expected " + expected_ + ")";
}

std::string ProvenDisk::prove_held() const {
    const std::string disk = "disk " + std::to_string(number_);
    const auto number = device_number_of(api_, held_->get());
    if (!number) {
        const DWORD e = api_.GetLastError();
        return "device changed: the disk held as " + disk + " since the first check is gone " +
               "(error " + std::to_string(e) + " " + system_message(api_, e) + ")";
    }
    if (number->device_type != kDeviceTypeDisk || number->device_number != number_)
        return "device changed: the disk held as " + disk + " now answers as device type " +
               std::to_string(number->device_type) + " number " +
               std::to_string(number->device_number);
    return {};
}

} // namespace platform::windows_backend
