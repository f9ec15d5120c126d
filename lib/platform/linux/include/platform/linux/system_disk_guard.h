#pragma once
// The formatter's refusal of the running system's disk.

#include "platform/linux/system_paths.h"

#include <string>

namespace platform::linux_backend {

// Why `disk` must not be formatted: one of its partitions (or the disk itself, or a device
// stacked on them) is mounted at /, /boot, /boot/efi, /usr, /var or /home, or is active swap.
// Empty when it holds none of these.
std::string system_use_of_disk(const SystemPaths& paths, const std::string& disk);

} // namespace platform::linux_backend
