#pragma once
// Proof that a kernel disk is the device the job identified: the disk sits below the USB
// device the job found it on, and carries the same diskseq (the kernel gives every new disk a
// new one, so a disk that took a departed device's name has another).

#include "platform/disk_formatter.h"
#include "platform/linux/system_paths.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::linux_backend {

// The disk's diskseq; nullopt when the kernel shows none (before Linux 5.15).
std::optional<std::uint64_t> disk_sequence(const SystemPaths& paths, const std::string& disk);

// Empty when `disk` is `identity`'s device now; else why not, as "device changed: ...".
std::string identity_mismatch(const SystemPaths& paths, const std::string& disk,
                              const DeviceIdentity& identity);

} // namespace platform::linux_backend
