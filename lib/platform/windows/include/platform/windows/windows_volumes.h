#pragma once
// The lettered volumes of a drive: every drive letter whose volume reports the drive's type and
// number, with its label, file system and read-only flag (GetVolumeInformationW) and the style
// of the partition table it lives in (IOCTL_DISK_GET_PARTITION_INFO_EX).

#include "platform/volume_service.h"
#include "platform/windows/win32_api.h"

namespace platform::windows_backend {

class WindowsVolumes final : public VolumeService {
public:
    explicit WindowsVolumes(const Win32Api& api) : api_(api) {}
    std::vector<VolumeInfo> volumes(int device_type, int device_number) override;

private:
    const Win32Api& api_;
};

} // namespace platform::windows_backend
