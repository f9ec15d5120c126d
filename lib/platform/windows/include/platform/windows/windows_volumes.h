#pragma once
// The lettered volumes of a drive: every drive letter whose volume reports the drive's type and
// number, with its label, file system and read-only flag (GetVolumeInformationW) and the style
// of the partition table it lives in (IOCTL_DISK_GET_PARTITION_INFO_EX).

#include "platform/volume_service.h"
#include "platform/volume_tree.h"
#include "platform/windows/win32_api.h"

namespace platform::windows_backend {

class WindowsVolumes final : public VolumeService {
public:
    explicit WindowsVolumes(const Win32Api& api) : api_(api) {}
    std::vector<VolumeInfo> volumes(int device_type, int device_number) override;
    // `mount_point` is the letter ("E:" or "E:/"); the tree writes under the volume's name.
    std::unique_ptr<VolumeTree> open_volume(const std::string& mount_point, int device_type,
                                            int device_number, const DeviceIdentity& device,
                                            std::string* error) override;

private:
    const Win32Api& api_;
};

// The volume name ("\\?\Volume{...}\") of the volume mounted at `drive_letter` ("E:"); empty
// when there is none. Unlike a letter, the name stays with its volume: another volume never gets
// it.
std::wstring volume_name_of(const Win32Api& api, const std::string& drive_letter);

// Empty when the volume named `volume_name` ("\\?\Volume{...}\") is a partition of disk
// `disk_number`; else what it is.
std::string volume_not_on_disk(const Win32Api& api, const std::wstring& volume_name,
                               int disk_number);

// A volume tree on Windows: every folder and file is created under `root`, a volume name
// ("\\?\Volume{...}\"), one component at a time. Each folder on the way is opened as itself
// (never through a reparse point, which is refused: a link or junction could lead off the
// volume) and held, without delete sharing, until the write below it is done, so no component
// can be swapped meanwhile. Components with ':' (alternate data streams) or ".." are refused.
std::unique_ptr<VolumeTree> make_volume_tree(const Win32Api& api, const std::wstring& root);

} // namespace platform::windows_backend
