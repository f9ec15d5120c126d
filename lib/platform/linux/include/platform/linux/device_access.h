#pragma once
// Why this user may see no bridge at all: the package's udev rule opens the bridges' nodes to
// the group kvlmp only.

#include <string>

namespace platform::linux_backend {

constexpr const char* kDeviceGroup = "kvlmp";

// Empty for root and for a member of the group; otherwise one sentence for the user saying that
// the device nodes are likely closed to them, and what gives access.
std::string device_access_hint();

} // namespace platform::linux_backend
