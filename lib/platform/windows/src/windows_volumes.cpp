/*
 * Finds the drive letters on a given disk, and opens a volume for writing only after proving it
 * lies on that disk. volumes compares each letter's device type and number with those asked for,
 * then reads the volume's label, file system, read-only flag and partition style. open_volume
 * checks the mount point and proves the disk with ProvenDisk. It then turns the letter into the
 * volume's \\?\Volume{ name, checks that this volume is on the same disk number, and proves the
 * disk again. Only then does it hand make_volume_tree the volume name, so later writes never go
 * through the letter.
 */
#include "platform/windows/windows_volumes.h"

#include "platform/disk_formatter.h"
#include "platform/windows/disk_identity.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_device_io.h"
#include "platform/windows/windows_usb_tree.h"

#include <winioctl.h>

namespace platform::windows_backend {
namespace {

// Returns "" when the request fails or the style is none of the three.
std::string partition_style_of(const Win32Api& api, HANDLE volume) {
    PARTITION_INFORMATION_EX info{};
    DWORD returned = 0;
    if (!api.DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info,
                             sizeof info, &returned, nullptr))
        return {};
    switch (info.PartitionStyle) {
    case PARTITION_STYLE_MBR:
        return "MBR";
    case PARTITION_STYLE_GPT:
        return "GPT";
    case PARTITION_STYLE_RAW:
        return "RAW";
    default:
        return {};
    }
}

} // namespace

std::vector<VolumeInfo> WindowsVolumes::volumes(int device_type, int device_number) {
    std::vector<VolumeInfo> found;
    // Bit i set means letter 'A'+i is in use; e.g. 0b1100 means C: and D:.
    const DWORD letters = api_.GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if ((letters & (1u << i)) == 0)
            continue;
        const std::string letter = std::string(1, static_cast<char>('A' + i)) + ":";
        // No access rights are needed to ask where a volume lives, and none are taken.
        const ScopedHandle volume(api_, open_device_path(api_, "\\\\.\\" + letter, 0));
        if (!volume.valid())
            continue;
        const auto number = device_number_of(api_, volume.get());
        // Both type and number must match; a letter whose number cannot be read is skipped.
        if (!number || number->device_type != device_type || number->device_number != device_number)
            continue;
        wchar_t label[MAX_PATH + 1] = {};
        wchar_t file_system[MAX_PATH + 1] = {};
        DWORD flags = 0;
        const std::wstring root = widen(letter) + L"\\";
        // Letters whose volume information cannot be read are skipped.
        if (!api_.GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, &flags,
                                        file_system, MAX_PATH + 1))
            continue;
        VolumeInfo info;
        info.drive_letter = letter;
        info.label = narrow(label, MAX_PATH + 1);
        info.file_system = narrow(file_system, MAX_PATH + 1);
        info.read_only = (flags & FILE_READ_ONLY_VOLUME) != 0;
        // Read through the handle opened with no access rights; "" when unknown.
        info.partition_style = partition_style_of(api_, volume.get());
        found.push_back(std::move(info));
    }
    return found;
}

} // namespace platform::windows_backend

namespace platform::windows_backend {

std::unique_ptr<VolumeTree> WindowsVolumes::open_volume(const std::string& mount_point,
                                                        int device_type, int device_number,
                                                        const DeviceIdentity& device,
                                                        std::string* error) {
    // Accepts "E:", "E:/" and "E:\"; "E:\x", "E" and "EE" are refused.
    const std::string letter = mount_point.substr(0, 2);
    const std::string rest = mount_point.size() > 2 ? mount_point.substr(2) : std::string();
    if (letter.size() != 2 || letter[1] != ':' || (rest != "" && rest != "/" && rest != "\\")) {
        *error = mount_point + " is not a drive letter";
        return nullptr;
    }
    if (device_type != kDeviceTypeDisk) {
        *error = mount_point + " is not on a disk";
        return nullptr;
    }
    // The disk first: the letter was found by number, and a number passes to the next disk.
    ProvenDisk proven(api_, device_number, device.usb_instance_id,
                      recorded_disk_node(device.disk_sequence));
    // prove returns "" when the disk checks out, otherwise the reason, which becomes the error.
    std::string problem = proven.prove();
    if (!problem.empty()) {
        *error = problem;
        return nullptr;
    }
    const std::wstring name = volume_name_of(api_, letter);
    if (name.empty()) {
        *error = "the volume at " + letter + " has no volume name";
        return nullptr;
    }
    // The volume must report the same disk number, and only then is the disk proven a second time.
    // The disk identity is thus checked both before and after the letter is turned into a volume
    // name, and the first failing check's text is returned.
    problem = volume_not_on_disk(api_, name, device_number);
    if (problem.empty())
        problem = proven.prove();
    if (!problem.empty()) {
        *error = problem;
        return nullptr;
    }
    // From here on the volume is known by its name only.
    return make_volume_tree(api_, name);
}

// Accepts only the "X:" form. The answer must start with \\?\Volume{ and end in a backslash;
// otherwise "" is returned, which callers treat as no name.
std::wstring volume_name_of(const Win32Api& api, const std::string& drive_letter) {
    if (drive_letter.size() != 2 || drive_letter[1] != ':')
        return {};
    const std::wstring root = widen(drive_letter) + L"\\";
    wchar_t name[MAX_PATH + 1] = {};
    if (!api.GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH + 1))
        return {};
    const std::wstring found = name;
    if (found.rfind(L"\\\\?\\Volume{", 0) != 0 || found.back() != L'\\')
        return {};
    return found;
}

std::string volume_not_on_disk(const Win32Api& api, const std::wstring& volume_name,
                               int disk_number) {
    const std::string name = narrow(volume_name);
    // The name must end in a backslash, and the device is opened as the name without it; e.g. a
    // name ending in "}\" is opened ending in "}".
    if (volume_name.size() < 2 || volume_name.back() != L'\\')
        return name + " is not a volume name";
    // The volume device is the name without its last backslash; no access rights are needed.
    const ScopedHandle volume(
        api, open_device_path(api, narrow(volume_name.substr(0, volume_name.size() - 1)), 0));
    if (!volume.valid()) {
        const DWORD e = api.GetLastError();
        return name + " cannot be opened (error " + std::to_string(e) + " " +
               system_message(api, e) + ")";
    }
    const auto number = device_number_of(api, volume.get());
    if (!number)
        return name + " does not say which disk it is on";
    // "" means the volume is on disk disk_number. Otherwise the text tells what was found, e.g.
    // number 3 where disk 2 was asked for.
    if (number->device_type != kDeviceTypeDisk || number->device_number != disk_number)
        return name + " is on device type " + std::to_string(number->device_type) + " number " +
               std::to_string(number->device_number) + ", not disk " + std::to_string(disk_number);
    return {};
}

} // namespace platform::windows_backend
