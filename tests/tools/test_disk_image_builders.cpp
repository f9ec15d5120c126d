// The ISO 9660 and MBR images read back the way a host reads them.

#include "byte_order.h"
#include "imagegen/iso9660_builder.h"
#include "imagegen/mbr_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace imagegen;

// Reads a 32-bit little-endian value at byte offset at; be32 below reads big-endian, so the ISO
// fields stored in both orders can be checked both ways.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return get_le32(b.data() + at);
}
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return get_be32(b.data() + at);
}

TEST(Iso9660Builder, HostFindsTheFileThroughTheRootDirectory) {
    IsoImageSpec spec;
    spec.volume_id = "DEMO_1";
    spec.file_name = "SETUP.TXT";
    spec.file_content.assign(5000, 'x');
    spec.file_content.back() = 'y';
    const std::vector<std::uint8_t> iso = build_iso9660_image(spec);
    ASSERT_EQ(iso.size() % ISO_SECTOR_SIZE, 0u);

    // The primary volume descriptor has type 1 at its first byte, then the standard identifier in
    // bytes 1 to 5.
    const std::size_t pvd = std::size_t{iso_pvd::kFirstSector} * ISO_SECTOR_SIZE;
    EXPECT_EQ(iso[pvd + iso_pvd::kType], 1);
    EXPECT_EQ(std::string(iso.begin() + pvd + 1, iso.begin() + pvd + 6), "CD001");
    EXPECT_EQ(std::string(iso.begin() + pvd + iso_pvd::kVolumeId,
                          iso.begin() + pvd + iso_pvd::kVolumeId + 6),
              "DEMO_1");
    // Volume space is stored twice, little-endian and then big-endian four bytes on; both must
    // agree and cover the whole image.
    const std::uint32_t sectors = le32(iso, pvd + iso_pvd::kVolumeSpace);
    EXPECT_EQ(sectors, be32(iso, pvd + iso_pvd::kVolumeSpace + 4));
    EXPECT_EQ(sectors * ISO_SECTOR_SIZE, iso.size());
    // The sector after the descriptor starts with type 255, the set terminator.
    EXPECT_EQ(iso[pvd + ISO_SECTOR_SIZE], 255); // the set terminator follows

    // Root record -> root directory -> third record is the file.
    const std::size_t root_record = pvd + iso_pvd::kRootRecord;
    EXPECT_EQ(iso[root_record + iso_dir::kFlags] & iso_dir::kFlagDirectory,
              iso_dir::kFlagDirectory);
    std::size_t at = std::size_t{le32(iso, root_record + iso_dir::kExtent)} * ISO_SECTOR_SIZE;
    // Each directory record begins with its own length, so adding it steps past the "." and ".."
    // records.
    at += iso[at]; // "."
    at += iso[at]; // ".."
    const std::size_t name_length = iso[at + iso_dir::kNameLength];
    // The builder appends the version suffix ;1 to the file identifier.
    EXPECT_EQ(std::string(iso.begin() + at + iso_dir::kName,
                          iso.begin() + at + iso_dir::kName + name_length),
              "SETUP.TXT;1");
    const std::uint32_t length = le32(iso, at + iso_dir::kDataLength);
    ASSERT_EQ(length, 5000u);
    const std::size_t data = std::size_t{le32(iso, at + iso_dir::kExtent)} * ISO_SECTOR_SIZE;
    ASSERT_LE(data + length, iso.size());
    // 5000 bytes span more than two sectors; the first 'x' and the last 'y' show that the extent
    // holds all of them.
    EXPECT_EQ(iso[data], 'x');
    EXPECT_EQ(iso[data + length - 1], 'y');

    // The little- and big-endian path tables both name the root directory.
    const std::uint32_t l_table = le32(iso, pvd + iso_pvd::kPathTableL) * ISO_SECTOR_SIZE;
    const std::uint32_t m_table = be32(iso, pvd + iso_pvd::kPathTableM) * ISO_SECTOR_SIZE;
    // A path table record holds the directory's extent at byte 2, in the table's own byte order.
    EXPECT_EQ(le32(iso, l_table + 2), le32(iso, root_record + iso_dir::kExtent));
    EXPECT_EQ(be32(iso, m_table + 2), le32(iso, root_record + iso_dir::kExtent));
}

TEST(Iso9660Builder, RefusesNamesLevelOneDoesNotAllow) {
    // Each pair breaks one level-one rule: a lowercase or empty volume id, a base name over eight
    // characters, a lowercase file name, or an extension over three.
    for (const auto& [volume, file] : {std::pair<std::string, std::string>{"lower", "A.TXT"},
                                       {"", "A.TXT"},
                                       {"OK", "TOOLONGNAME.TXT"},
                                       {"OK", "a.txt"},
                                       {"OK", "A.TEXT"}}) {
        IsoImageSpec spec;
        spec.volume_id = volume;
        spec.file_name = file;
        EXPECT_THROW(build_iso9660_image(spec), std::invalid_argument) << volume << " " << file;
    }
}

TEST(MbrBuilder, OnePartitionEntryAndTheBootSignature) {
    MbrImageSpec spec;
    spec.image_bytes = 4096;
    spec.partition_first_lba = 63;
    spec.partition_sectors = 1000;
    const std::vector<std::uint8_t> mbr = build_mbr_image(spec);
    ASSERT_EQ(mbr.size(), 4096u);
    EXPECT_EQ(mbr[mbr_layout::kSignature], 0x55);
    EXPECT_EQ(mbr[mbr_layout::kSignature + 1], 0xAA);
    const std::size_t entry = mbr_layout::kPartitionTable;
    EXPECT_EQ(mbr[entry + mbr_layout::kType], spec.partition_type);
    EXPECT_EQ(le32(mbr, entry + mbr_layout::kFirstLba), 63u);
    EXPECT_EQ(le32(mbr, entry + mbr_layout::kSectorCount), 1000u);
    // The second table entry's type is still 0, so only one partition was written.
    EXPECT_EQ(mbr[entry + mbr_layout::kPartitionEntrySize + mbr_layout::kType], 0); // one entry

    // Only image_bytes differs from the spec accepted above.
    spec.image_bytes = 1000;
    EXPECT_THROW(build_mbr_image(spec), std::invalid_argument);
}

} // namespace
