/*
 * Decides whether a physical disk, given by number, may be handed over for formatting, returning
 * an empty string to allow it or a sentence saying why not. refusal_of_disk first opens the drive
 * and walks its partition layout, refusing on partitions typed as kLdm* or kSpaces* and on any
 * partition whose first sector carries the BitLocker signature. It then lists every volume of the
 * system, keeps those whose extents include this disk, refuses a volume that also spans other
 * disks, and passes each remaining one to refusal_of_volume. That check compares the volume
 * against the Windows and system folders' volumes, the setup-recorded system partition and the
 * page, swap and hibernation files, then tries a momentary lock. The first reason found is
 * returned and no later check runs.
 */
#include "platform/windows/windows_disk_guard.h"

#include "class_guids.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_device_io.h"

#include <winioctl.h>

#include <cstring>
#include <optional>
#include <vector>

namespace platform::windows_backend {
namespace {

// Partition type GUIDs compared with each GPT entry in partitions_of; either of the two kLdm types
// marks a partition as ldm.
constexpr GUID kLdmMetadataType = {
    0x5808C8AA, 0x7E8F, 0x42E0, {0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3}};
constexpr GUID kLdmDataType = {
    0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};
constexpr GUID kSpacesType = {
    0xE75CAF8F, 0xF680, 0x4CEE, {0xAF, 0xA3, 0xB0, 0x01, 0xE5, 0x6E, 0xFC, 0x2D}};
// Partition type bytes compared with each MBR entry's PartitionType.
constexpr BYTE kMbrLdm = 0x42;
constexpr BYTE kMbrSpaces = 0xE7;
// A BitLocker volume's boot sector carries this where a file system writes its name.
constexpr char kBitLockerSignature[] = "-FVE-FS-";
// Read at each partition's start: a whole sector on 512-byte and 4096-byte disks alike.
constexpr DWORD kProbeBytes = 4096;

// Builds "error N" followed by the system's message for that code, or just "error N" when the
// message lookup comes back empty.
std::string error_text(const Win32Api& api, DWORD e) {
    const std::string message = system_message(api, e);
    return "error " + std::to_string(e) + (message.empty() ? "" : " " + message);
}

// One layout entry reduced to what the guard checks: its number in the layout, its starting byte
// offset for the BitLocker probe, and whether its type marked it ldm or spaces.
struct Partition {
    DWORD number = 0;
    LONGLONG offset = 0;
    bool ldm = false;
    bool spaces = false;
};

std::optional<std::vector<Partition>> partitions_of(const Win32Api& api, HANDLE disk,
                                                    std::string* error) {
    // The header already holds one PARTITION_INFORMATION_EX, so adding 127 gives room for 128
    // entries, the same bound the loop below keeps.
    std::vector<std::uint8_t> buffer(sizeof(DRIVE_LAYOUT_INFORMATION_EX) +
                                     127 * sizeof(PARTITION_INFORMATION_EX));
    DWORD returned = 0;
    // A failing call, whatever its cause, sets error and yields nullopt, and the caller then
    // refuses the disk.
    if (!api.DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
        *error = error_text(api, api.GetLastError());
        return std::nullopt;
    }
    const auto* layout = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
    std::vector<Partition> found;
    // The i < 128 bound keeps reads inside the buffer even if PartitionCount claims more entries.
    for (DWORD i = 0; i < layout->PartitionCount && i < 128; ++i) {
        const PARTITION_INFORMATION_EX& p = layout->PartitionEntry[i];
        Partition part;
        // The number is the entry's index plus one, so it follows layout slots: an MBR slot
        // skipped below still uses up its number.
        part.number = i + 1;
        part.offset = p.StartingOffset.QuadPart;
        if (p.PartitionStyle == PARTITION_STYLE_MBR) {
            if (p.Mbr.PartitionType == 0)
                continue; // an empty slot of the MBR's four
            part.ldm = p.Mbr.PartitionType == kMbrLdm;
            part.spaces = p.Mbr.PartitionType == kMbrSpaces;
        } else if (p.PartitionStyle == PARTITION_STYLE_GPT) {
            part.ldm = same_guid(p.Gpt.PartitionType, kLdmMetadataType) ||
                       same_guid(p.Gpt.PartitionType, kLdmDataType);
            part.spaces = same_guid(p.Gpt.PartitionType, kSpacesType);
        }
        // Entries whose style is neither MBR nor GPT arrive here with both flags false and are
        // still probed for BitLocker by the caller.
        found.push_back(part);
    }
    return found;
}

// Whether the partition starting at `offset` begins with a BitLocker boot sector; nullopt when
// it cannot be read.
std::optional<bool> bitlocker_at(const Win32Api& api, HANDLE disk, LONGLONG offset) {
    // Reads kProbeBytes at the partition's offset, so the handle must allow reading, which
    // refusal_of_disk's GENERIC_READ open provides.
    std::vector<char> sector(kProbeBytes);
    OVERLAPPED at{};
    // Splits the 64-bit offset into the OVERLAPPED halves; an offset of 0x100000000 gives Offset 0
    // and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(offset) >> 32);
    DWORD got = 0;
    // At least 16 bytes must arrive so the 8 bytes compared from byte 3 (bytes 3 to 10) lie inside
    // what was read; otherwise nullopt.
    if (!api.ReadFile(disk, sector.data(), kProbeBytes, &got, &at) || got < 16)
        return std::nullopt;
    // Compares 8 bytes, the signature without its terminating NUL, starting at byte 3 of the
    // sector.
    return std::memcmp(sector.data() + 3, kBitLockerSignature, 8) == 0;
}

// "\\?\Volume{...}\" without its last backslash: the volume device itself.
std::wstring device_of(const std::wstring& volume) {
    // "\\?\Volume{...}\" becomes "\\?\Volume{...}"; a name without a trailing backslash, or an
    // empty one, comes back unchanged.
    return !volume.empty() && volume.back() == L'\\' ? volume.substr(0, volume.size() - 1) : volume;
}

// The disks a volume lives on; nullopt when it cannot be asked (a volume without media).
std::optional<std::vector<DWORD>> disks_of(const Win32Api& api, const std::wstring& volume) {
    // Asks for access 0; the extents query below is the only use made of this handle.
    const ScopedHandle h(api, open_device_path(api, narrow(device_of(volume)), 0));
    if (!h.valid())
        return std::nullopt;
    // The struct holds one extent itself, so adding 31 gives room for 32, the bound the loop below
    // keeps.
    std::vector<std::uint8_t> buffer(sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT));
    DWORD returned = 0;
    if (!api.DeviceIoControl(h.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                             buffer.data(), static_cast<DWORD>(buffer.size()), &returned, nullptr))
        return std::nullopt;
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
    std::vector<DWORD> disks;
    // Each extent adds its disk number, so a disk appears once per extent it holds.
    for (DWORD i = 0; i < extents->NumberOfDiskExtents && i < 32; ++i)
        disks.push_back(extents->Extents[i].DiskNumber);
    return disks;
}

// The volume name ("\\?\Volume{...}\") of the drive a folder of this system lives on.
std::wstring volume_of_folder(const Win32Api& api, const std::wstring& folder) {
    // Only drive-letter paths such as "C:\Windows" are handled; the root "C:\" is built from their
    // first two characters. Any other form yields an empty name, which refusal_of_volume reports
    // as failure to find the system volume.
    if (folder.size() < 3 || folder[1] != L':')
        return {};
    const std::wstring root = folder.substr(0, 2) + L"\\";
    wchar_t name[MAX_PATH + 1] = {};
    if (!api.GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH + 1))
        return {};
    return name;
}

// Gives the Windows folder when windows is true, else the system folder; empty when the call fails
// or returns more than MAX_PATH, the size it reports when the buffer is too small.
std::wstring system_folder(const Win32Api& api, bool windows) {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = windows ? api.GetWindowsDirectoryW(folder, MAX_PATH + 1)
                           : api.GetSystemDirectoryW(folder, MAX_PATH + 1);
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(folder, n);
}

// The kernel's name of the system partition ("\Device\HarddiskVolume1"), as setup recorded it.
std::wstring system_partition(const Win32Api& api) {
    wchar_t value[MAX_PATH + 1] = {};
    // size is counted in bytes, as RegGetValueW expects, covering all MAX_PATH + 1 wide
    // characters; RRF_RT_REG_SZ accepts only a string value.
    DWORD size = sizeof value;
    if (api.RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Setup", L"SystemPartition", RRF_RT_REG_SZ,
                         nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

// The kernel's name of a volume ("\Device\HarddiskVolume3").
std::wstring kernel_name_of(const Win32Api& api, const std::wstring& volume) {
    // QueryDosDeviceW takes "Volume{...}": no "\\?\" in front, no backslash behind.
    const std::wstring device = device_of(volume);
    // substr(4) drops "\\?\", so "\\?\Volume{...}" becomes "Volume{...}"; a name of four
    // characters or fewer has nothing left and yields empty.
    if (device.size() <= 4)
        return {};
    wchar_t target[MAX_PATH + 1] = {};
    // Only the first target in the returned list is kept, since building the wstring from the
    // array stops at the first NUL.
    if (api.QueryDosDeviceW(device.substr(4).c_str(), target, MAX_PATH + 1) == 0)
        return {};
    return target;
}

// Compares character by character after towlower; strings of different length never match.
bool same_text(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (towlower(a[i]) != towlower(b[i]))
            return false;
    }
    return true;
}

// Whether something else has the volume open: it cannot be locked while it is. The lock is let
// go at once.
std::string in_use(const Win32Api& api, const std::wstring& volume) {
    // Uses open_device_path's default access, unlike disks_of's access 0; failing to open is
    // itself returned as a reason.
    const ScopedHandle h(api, open_device_path(api, narrow(device_of(volume))));
    if (!h.valid())
        return "it cannot be opened: " + error_text(api, api.GetLastError());
    DWORD returned = 0;
    // Locking fails while other handles are open on the volume, so a failure here is returned as
    // the reason the volume is in use.
    if (!api.DeviceIoControl(h.get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned,
                             nullptr))
        return "it cannot be locked: " + error_text(api, api.GetLastError());
    // Its result is not checked; the lock exists only for the length of this test.
    api.DeviceIoControl(h.get(), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    return {};
}

// Checks run in a fixed order and the first match returns, so a volume already found to hold a
// system folder, the system partition or a page file is never locked.
std::string refusal_of_volume(const Win32Api& api, const std::wstring& volume, int disk_number) {
    const std::string name = narrow(volume);
    const std::string on = name + " on disk " + std::to_string(disk_number);
    // If either folder or its volume cannot be found, the volume is refused, since the boot-volume
    // test cannot be completed without both.
    for (const bool windows : {true, false}) {
        const std::wstring folder = system_folder(api, windows);
        const std::wstring its_volume = volume_of_folder(api, folder);
        if (folder.empty() || its_volume.empty())
            return "cannot find the volume of the system's " +
                   std::string(windows ? "Windows" : "system") + " folder";
        if (same_text(its_volume, volume))
            return on + " holds the system folder " + narrow(folder) + " (the boot volume)";
    }
    const std::wstring system = system_partition(api);
    // Skipped when setup recorded no SystemPartition value; a volume whose kernel name cannot be
    // read gives empty, which never equals a non-empty name.
    if (!system.empty() && same_text(kernel_name_of(api, volume), system))
        return on + " is the system partition (" + narrow(system) + ")";
    for (const wchar_t* file : {L"pagefile.sys", L"swapfile.sys", L"hiberfil.sys"}) {
        // volume ends in a backslash, so appending the file name gives a root path such as
        // "\\?\Volume{...}\pagefile.sys"; the file existing is enough to refuse.
        if (api.GetFileAttributesW((volume + file).c_str()) != INVALID_FILE_ATTRIBUTES)
            return on + " holds a page file (" + narrow(file) + ")";
    }
    const std::string busy = in_use(api, volume);
    if (!busy.empty())
        return on + " is in use (" + busy + ")";
    return {};
}

} // namespace

// The partition pass sits in its own block so the drive handle is closed before any volume is
// opened or locked; an empty result means the disk may be formatted.
std::string refusal_of_disk(const Win32Api& api, int disk_number) {
    const std::string disk = "disk " + std::to_string(disk_number);
    {
        const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(disk_number);
        // GENERIC_READ serves both the layout query and bitlocker_at's reads through this one
        // handle.
        const ScopedHandle h(api, open_device_path(api, path, GENERIC_READ));
        std::string error;
        if (!h.valid())
            return "cannot read the partition table of " + disk + " (" +
                   error_text(api, api.GetLastError()) + ")";
        const auto parts = partitions_of(api, h.get(), &error);
        if (!parts)
            return "cannot read the partition table of " + disk + " (" + error + ")";
        for (const Partition& p : *parts) {
            const std::string partition = "partition " + std::to_string(p.number);
            // Per partition the order is ldm, then spaces, then BitLocker, so only partitions not
            // already refused are read.
            if (p.ldm)
                return disk + " is a dynamic disk (" + partition +
                       " is a Logical Disk Manager "
                       "partition)";
            if (p.spaces)
                return disk + " belongs to a Storage Spaces pool (" + partition + ")";
            const auto locked = bitlocker_at(api, h.get(), p.offset);
            // A partition that cannot be probed refuses the whole disk.
            if (!locked)
                return "cannot read " + partition + " of " + disk + " (" +
                       error_text(api, api.GetLastError()) + ")";
            if (*locked)
                return partition + " of " + disk + " is BitLocker-encrypted";
        }
    }

    wchar_t name[MAX_PATH + 1] = {};
    // Names are gathered into a list first, so the search handle is closed before any volume is
    // opened.
    const HANDLE search = api.FindFirstVolumeW(name, MAX_PATH + 1);
    if (search == INVALID_HANDLE_VALUE)
        return "cannot list the volumes of this system (" + error_text(api, api.GetLastError()) +
               ")";
    std::vector<std::wstring> volumes;
    do
        volumes.emplace_back(name);
    while (api.FindNextVolumeW(search, name, MAX_PATH + 1));
    // The loop ends when FindNextVolumeW fails; only ERROR_NO_MORE_FILES means every volume was
    // listed, and any other code refuses the disk, as a volume could have been missed.
    const DWORD ended = api.GetLastError();
    api.FindVolumeClose(search);
    if (ended != ERROR_NO_MORE_FILES)
        return "cannot list the volumes of this system (" + error_text(api, ended) + ")";

    for (const std::wstring& volume : volumes) {
        const auto disks = disks_of(api, volume);
        if (!disks)
            continue; // no extents: not on a disk with media (an empty card reader, a CD-ROM)
        bool here = false;
        std::string others;
        // Extents on disks 2, 3 and 2 with disk_number 2 give here = true and others = "disk 3".
        for (const DWORD d : *disks) {
            if (static_cast<int>(d) == disk_number)
                here = true;
            else
                others += (others.empty() ? "" : ", ") + std::string("disk ") + std::to_string(d);
        }
        if (!here)
            continue;
        // A volume on this disk and any other is refused before the per-volume checks run.
        if (!others.empty())
            return narrow(volume) + " spans " + disk + " and " + others +
                   " (a dynamic or Storage Spaces volume)";
        const std::string refused = refusal_of_volume(api, volume, disk_number);
        if (!refused.empty())
            return refused;
    }
    // Empty: no partition and no volume of the disk gave a reason to refuse.
    return {};
}

} // namespace platform::windows_backend
