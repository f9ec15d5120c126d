#pragma once
// Builds a disk image that starts with a classic master boot record: one primary partition
// entry and the 0x55AA signature, for the shadow MBR step.

#include <cstdint>
#include <vector>

namespace imagegen {

namespace mbr_layout {
constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kDiskSignature = 440; // 32-bit
constexpr std::size_t kPartitionTable = 446;
constexpr std::size_t kPartitionEntrySize = 16;
// Within a partition entry.
constexpr std::size_t kStatus = 0;
constexpr std::size_t kFirstChs = 1;
constexpr std::size_t kType = 4;
constexpr std::size_t kLastChs = 5;
constexpr std::size_t kFirstLba = 8;
constexpr std::size_t kSectorCount = 12;
constexpr std::size_t kSignature = 510; // 0x55, 0xAA
} // namespace mbr_layout

struct MbrImageSpec {
    std::uint32_t image_bytes = 256 * 1024; // a multiple of 512, at least 1024
    std::uint32_t disk_signature = 0x4B564C31;
    std::uint8_t partition_type = 0x0C; // FAT32 (LBA)
    std::uint32_t partition_first_lba = 2048;
    std::uint32_t partition_sectors = 0x100000;
};

// Throws std::invalid_argument for an image size that is not a multiple of 512 or below 1024.
std::vector<std::uint8_t> build_mbr_image(const MbrImageSpec& spec);

} // namespace imagegen
