#include "platform/windows/windows_volumes.h"

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_device_io.h"
#include "platform/windows/windows_usb_tree.h"

#include <winioctl.h>

namespace platform::windows_backend {
namespace {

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
        if (!number || number->device_type != device_type || number->device_number != device_number)
            continue;
        wchar_t label[MAX_PATH + 1] = {};
        wchar_t file_system[MAX_PATH + 1] = {};
        DWORD flags = 0;
        const std::wstring root = widen(letter) + L"\\";
        if (!api_.GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, &flags,
                                        file_system, MAX_PATH + 1))
            continue;
        VolumeInfo info;
        info.drive_letter = letter;
        info.label = narrow(label, MAX_PATH + 1);
        info.file_system = narrow(file_system, MAX_PATH + 1);
        info.read_only = (flags & FILE_READ_ONLY_VOLUME) != 0;
        info.partition_style = partition_style_of(api_, volume.get());
        found.push_back(std::move(info));
    }
    return found;
}

} // namespace platform::windows_backend
