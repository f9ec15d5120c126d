#pragma once
// The Windows formatter's refusals, like the Linux guard's: a disk is handed to diskpart only when
// nothing on this system uses it and it carries nothing that is part of something else. Each
// refusal names its rule and what it found. Every answer that cannot be read refuses too.

#include "platform/windows/win32_api.h"

#include <string>

namespace platform::windows_backend {

// Why disk `disk_number` must not be formatted, in the order the rules are checked; empty when
// none applies:
//   "cannot read the partition table of disk <n> (...)"
//   "disk <n> is a dynamic disk (partition <k>)"         LDM partitions (MBR 0x42, GPT LDM types)
//   "disk <n> belongs to a Storage Spaces pool (...)"     MBR 0xE7, GPT Storage Spaces type
//   "partition <k> of disk <n> is BitLocker-encrypted"    "-FVE-FS-" in the partition's first
//   sector "cannot list the volumes of this system (...)"
//   "<volume> spans disk <n> and disk <m> (...)"          a dynamic or Storage Spaces volume
//   "<volume> on disk <n> holds the system folder ..."    the boot volume (Windows and system
//   folder)
//   "<volume> on disk <n> is the system partition"        HKLM\SYSTEM\Setup SystemPartition
//   "<volume> on disk <n> holds a page file (...)"        pagefile.sys, swapfile.sys, hiberfil.sys
//   "<volume> on disk <n> is in use (...)"                another handle keeps it from being locked
std::string refusal_of_disk(const Win32Api& api, int disk_number);

} // namespace platform::windows_backend
