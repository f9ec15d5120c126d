#pragma once
// Where the Linux backend finds the system's views. Tests point them at fixture trees.

#include <string>

namespace platform::linux_backend {

struct SystemPaths {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    std::string mountinfo = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
};

} // namespace platform::linux_backend
