#pragma once
// Device path forms and kernel block names.
//
// Records keep the Windows path forms on Linux too:
//   \\.\PHYSICALDRIVE<n>  ->  the n-th SCSI disk: sda is 1, sdb 2, ..., sdz 26, sdaa 27, ...
//                            Number 0 names no disk: the tool (as on Windows) takes disk 0 for
//                            the system's own and never formats it, while on Linux sda is as
//                            often the first USB disk (a system on NVMe or virtio).
//   \\.\CDROM<n>          ->  sr<n>
// Other block devices (loop, nvme, virtio) have no such number and no such path.

#include "platform/usb_tree.h"

#include <optional>
#include <string>

namespace platform::linux_backend {

// "sda" for 1, "sdaa" for 27, ...; empty for 0, a negative or an unreasonably large index.
std::string disk_block_name(int index);

// The block name a device path stands for ("sdb" for \\.\PHYSICALDRIVE1, "sr0" for
// \\.\CDROM0); nullopt for any other text. The words are matched without regard to case.
std::optional<std::string> block_name_for_device_path(const std::string& path);

// Device type and number of a whole-disk block name (sd* as a disk, sr* as a CD-ROM);
// nullopt for any other name.
std::optional<DriveNumber> drive_number_of_block(const std::string& name);

// Kernel name of partition `number` of a disk: "sdb1", but "loop0p1" and "nvme0n1p1".
std::string partition_block_name(const std::string& disk, int number);

} // namespace platform::linux_backend
