/*
 * Builds a zero-filled disk image of spec.image_bytes bytes whose first sector is a master boot
 * record holding the disk signature, one non-bootable partition entry and the 0x55 0xAA boot
 * signature. The entry's CHS fields are saturated so that readers go by its first LBA and sector
 * count. All offsets come from mbr_layout.
 */
#include "imagegen/mbr_builder.h"

#include "byte_order.h"

#include <stdexcept>

namespace imagegen {

std::vector<std::uint8_t> build_mbr_image(const MbrImageSpec& spec) {
    // Two sectors is the smallest size accepted: 1024 passes, while 512, 1000 and 1025 all throw.
    if (spec.image_bytes < 2 * mbr_layout::kSectorSize ||
        spec.image_bytes % mbr_layout::kSectorSize != 0)
        throw std::invalid_argument(
            "MBR image size must be a multiple of 512 bytes, at least 1024");
    // The vector starts all zeros, so the other three partition entries and every byte after the
    // first sector stay empty.
    std::vector<std::uint8_t> image(spec.image_bytes);
    put_le32(image.data() + mbr_layout::kDiskSignature, spec.disk_signature);

    std::uint8_t* entry = image.data() + mbr_layout::kPartitionTable;
    entry[mbr_layout::kStatus] = 0x00; // not bootable
    // CHS fields past the 8 GB limit say "use the LBA fields".
    const std::uint8_t chs_max[3] = {0xFE, 0xFF, 0xFF};
    std::copy(chs_max, chs_max + 3, entry + mbr_layout::kFirstChs);
    std::copy(chs_max, chs_max + 3, entry + mbr_layout::kLastChs);
    entry[mbr_layout::kType] = spec.partition_type;
    put_le32(entry + mbr_layout::kFirstLba, spec.partition_first_lba);
    put_le32(entry + mbr_layout::kSectorCount, spec.partition_sectors);

    image[mbr_layout::kSignature] = 0x55;
    image[mbr_layout::kSignature + 1] = 0xAA;
    return image;
}

} // namespace imagegen
