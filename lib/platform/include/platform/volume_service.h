#pragma once
// The volumes that live on a drive, and their properties.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct DeviceIdentity;
class VolumeTree;

struct VolumeInfo {
    // "E:" on Windows; an absolute mount point elsewhere.
    std::string drive_letter;
    std::string label;
    std::string file_system;     // "NTFS", "exFAT", ...
    std::string partition_style; // "MBR", "GPT", "RAW", or empty when unknown
    bool read_only = false;
    // The mounted file system's device number as the system gives it for the mount (Linux: the
    // mountinfo line's major:minor); 0 when unknown, and then the volume's root is not proven.
    std::uint64_t mount_device = 0;
};

class VolumeService {
public:
    virtual ~VolumeService() = default;

    // Mounted volumes of the drive with this type and number, in the system's order; empty when
    // it has none.
    virtual std::vector<VolumeInfo> volumes(int device_type, int device_number) = 0;

    // Opens for writing the volume mounted at `mount_point` (as volumes() gave it for this
    // drive), once, for the whole of a preload: the tree keeps naming that volume, so its writes
    // never move to another volume that takes the mount point or letter later. Null with `error`
    // set when the drive is not `device`'s or the volume cannot be opened. The default opens
    // `mount_point` with VolumeTree::open; Windows proves the disk to be `device`'s, resolves the
    // letter to the volume's name ("\\?\Volume{...}\"), checks that the volume is on the disk,
    // proves the disk again and writes under the name.
    virtual std::unique_ptr<VolumeTree> open_volume(const std::string& mount_point, int device_type,
                                                    int device_number, const DeviceIdentity& device,
                                                    std::string* error);
};

} // namespace platform
