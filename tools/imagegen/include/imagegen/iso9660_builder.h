#pragma once
// Builds a small ISO 9660 image (level 1): one primary volume descriptor, the set terminator,
// both path tables and a root directory holding one file. Enough for a host to mount the CD-ROM
// a bridge presents from its flash.

#include <cstdint>
#include <string>
#include <vector>

namespace imagegen {

constexpr std::uint32_t ISO_SECTOR_SIZE = 2048;

// Field offsets of the primary volume descriptor (sector 16) and of a directory record.
namespace iso_pvd {
constexpr std::uint32_t kFirstSector = 16;
constexpr std::size_t kType = 0;         // 1 primary, 255 terminator
constexpr std::size_t kStandardId = 1;   // "CD001"
constexpr std::size_t kVersion = 6;      // 1
constexpr std::size_t kSystemId = 8;     // 32 a-characters
constexpr std::size_t kVolumeId = 40;    // 32 d-characters
constexpr std::size_t kVolumeSpace = 80; // sectors, both-endian 32
constexpr std::size_t kSetSize = 120;    // both-endian 16
constexpr std::size_t kSequence = 124;   // both-endian 16
constexpr std::size_t kBlockSize = 128;  // both-endian 16
constexpr std::size_t kPathTableSize = 132;
constexpr std::size_t kPathTableL = 140; // little-endian 32
constexpr std::size_t kPathTableM = 148; // big-endian 32
constexpr std::size_t kRootRecord = 156; // 34-byte directory record
constexpr std::size_t kCreated = 813;    // 17-byte dates
constexpr std::size_t kModified = 830;
constexpr std::size_t kExpires = 847;
constexpr std::size_t kEffective = 864;
constexpr std::size_t kStructureVersion = 881;
} // namespace iso_pvd

namespace iso_dir {
constexpr std::size_t kLength = 0;
constexpr std::size_t kExtent = 2;      // both-endian 32
constexpr std::size_t kDataLength = 10; // both-endian 32
constexpr std::size_t kRecorded = 18;   // 7 bytes
constexpr std::size_t kFlags = 25;      // 0x02 directory
constexpr std::size_t kSequence = 28;   // both-endian 16
constexpr std::size_t kNameLength = 32;
constexpr std::size_t kName = 33;
constexpr std::uint8_t kFlagDirectory = 0x02;
} // namespace iso_dir

struct IsoImageSpec {
    std::string volume_id = "KVL_DEMO";     // upper case, digits and '_', at most 32
    std::string file_name = "README.TXT";   // 8.3 upper case; ";1" is added
    std::vector<std::uint8_t> file_content; // at most a few MiB
};

// Throws std::invalid_argument for a volume id or file name ISO 9660 level 1 does not allow.
std::vector<std::uint8_t> build_iso9660_image(const IsoImageSpec& spec);

} // namespace imagegen
