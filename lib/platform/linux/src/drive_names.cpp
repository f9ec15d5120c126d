/*
 * Translates device paths of the form \\.\PHYSICALDRIVEn or \\.\CDROMn into drive numbers and
 * Linux block names such as sdb or sr0, and builds partition names from disk names.
 */
#include "platform/linux/drive_names.h"

#include <cctype>

namespace platform::linux_backend {
namespace {

// sd names go to three letters (sdzzz) on every kernel we meet; beyond that is not a disk.
constexpr int kMaxDiskIndex = 26 + 26 * 26 + 26 * 26 * 26;

// Returns false for an empty tail, so a prefix with no number after it is rejected.
bool all_digits(const std::string& s, std::size_t from) {
    if (from >= s.size())
        return false;
    for (std::size_t i = from; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

std::optional<int> parse_small_number(const std::string& s, std::size_t from) {
    // At most six digits are allowed, so std::stoi cannot overflow an int.
    if (!all_digits(s, from) || s.size() - from > 6)
        return std::nullopt;
    return std::stoi(s.substr(from));
}

// The prefix must be given in upper case; only the tested string is folded.
bool starts_with_nocase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    }
    return true;
}

// The disk index of a name made of letters after "sd" (bijective base 26, as the kernel
// names them).
std::optional<int> disk_index(const std::string& name) {
    // Allows one to three letters after sd, matching the limit of disk_block_name; sdb gives 2 and
    // sdaa gives 1*26+1=27.
    if (name.size() < 3 || name.size() > 5 || name.compare(0, 2, "sd") != 0)
        return std::nullopt;
    int index = 0;
    for (std::size_t i = 2; i < name.size(); ++i) {
        const char c = name[i];
        if (c < 'a' || c > 'z')
            return std::nullopt;
        index = index * 26 + (c - 'a' + 1);
    }
    return index; // sda is 1: number 0 is the system's own disk in the tool's terms
}

} // namespace

// Takes the least significant letter first and subtracts one at each step, because the base has no
// zero digit. For 28, (28-1)%26 is 1, giving b; then n=(28-1)/26=1 gives a, so the result is sdab.
std::string disk_block_name(int index) {
    if (index < 1 || index > kMaxDiskIndex)
        return {};
    std::string letters;
    for (int n = index; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('a' + (n - 1) % 26));
    return "sd" + letters;
}

// The number starts right after the prefix word: 13 characters for PHYSICALDRIVE and 5 for CDROM.
// \\.\PhysicalDrive2 maps to sdb, while drive 0 has no block name and yields nullopt.
std::optional<std::string> block_name_for_device_path(const std::string& path) {
    static const std::string kPrefix = "\\\\.\\";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::nullopt;
    const std::string rest = path.substr(kPrefix.size());
    if (starts_with_nocase(rest, "PHYSICALDRIVE")) {
        const auto n = parse_small_number(rest, 13);
        if (!n)
            return std::nullopt;
        const std::string name = disk_block_name(*n);
        return name.empty() ? std::nullopt : std::optional<std::string>(name);
    }
    if (starts_with_nocase(rest, "CDROM")) {
        const auto n = parse_small_number(rest, 5);
        if (!n)
            return std::nullopt;
        return "sr" + std::to_string(*n);
    }
    return std::nullopt;
}

std::optional<DriveNumber> drive_number_of_block(const std::string& name) {
    if (const auto index = disk_index(name))
        return DriveNumber{kDeviceTypeDisk, *index};
    // A name like sr0 gives a CD-ROM number. Anything else, such as sdb1 or nvme0n1, has no drive
    // number.
    if (name.compare(0, 2, "sr") == 0) {
        if (const auto n = parse_small_number(name, 2))
            return DriveNumber{kDeviceTypeCdRom, *n};
    }
    return std::nullopt;
}

// A p separates the number when the disk name ends in a digit, so nvme0n1 becomes nvme0n1p1 and
// sdb becomes sdb1.
std::string partition_block_name(const std::string& disk, int number) {
    const bool ends_in_digit =
        !disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back()));
    return disk + (ends_in_digit ? "p" : "") + std::to_string(number);
}

} // namespace platform::linux_backend
