#pragma once
// The volumes that live on a drive, and their properties.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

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
};

} // namespace platform
