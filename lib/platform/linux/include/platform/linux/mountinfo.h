#pragma once
// /proc/self/mountinfo, one entry per mount, in the kernel's order.

#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

struct MountEntry {
    int major = -1;
    int minor = -1;
    std::string mount_point; // octal escapes (\040 for a blank) decoded
    std::string mount_options;
    std::string fs_type;
    std::string source; // "/dev/sdb1", or what the file system names
    std::string super_options;

    bool read_only() const; // mounted read-only, or the file system is
};

std::vector<MountEntry> parse_mountinfo(const std::string& text);
// Reads and parses a mountinfo file; nothing when it cannot be read (a guard must then refuse:
// no entry is not the same as no mount).
std::optional<std::vector<MountEntry>> read_mountinfo(const std::string& path);

// Active swap areas of /proc/swaps: their file names (devices or files), escapes decoded;
// nothing when the file cannot be read.
std::optional<std::vector<std::string>> read_swaps(const std::string& path);

} // namespace platform::linux_backend
