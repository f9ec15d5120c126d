/*
 * Builds a level-1 ISO 9660 image in memory with a fixed sector plan: sectors 0 to 15 stay zero,
 * the primary volume descriptor is at 16, the terminator at 17, the little- and big-endian path
 * tables at 18 and 19, the root directory at 20, and the file's bytes from 21 on. The spec's names
 * are checked first, the image is sized from the content length, and the small put_ helpers write
 * each field at the offsets named in the header.
 */
#include "imagegen/iso9660_builder.h"

#include "byte_order.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace imagegen {
namespace {

// Sector plan: system area 0..15, then these.
constexpr std::uint32_t kTerminatorSector = iso_pvd::kFirstSector + 1;
constexpr std::uint32_t kPathTableLSector = kTerminatorSector + 1;
constexpr std::uint32_t kPathTableMSector = kPathTableLSector + 1;
constexpr std::uint32_t kRootSector = kPathTableMSector + 1;
// An empty file takes no sectors, so the image then ends at 21 sectors.
constexpr std::uint32_t kFileSector = kRootSector + 1;

// The 10 bytes are an 8-byte entry header, the 1-byte root id and one pad byte that keeps entries
// even.
constexpr std::size_t kPathTableSize = 10; // the root's entry: 8 bytes, a 1-byte id, padding
// A fixed stamp keeps the image reproducible.
constexpr const char* kVolumeDate = "2026010100000000";
constexpr std::uint8_t kRecordDate[7] = {126, 1, 1, 0, 0, 0, 0};

// Both-endian fields hold the little-endian value followed by the big-endian one: 4 bytes for 16
// bits, 8 for 32.
void put_both16(std::uint8_t* p, std::uint16_t v) {
    put_le16(p, v);
    put_be16(p + 2, v);
}
void put_both32(std::uint8_t* p, std::uint32_t v) {
    put_le32(p, v);
    put_be32(p + 4, v);
}

// Space-filled text field.
void put_text(std::uint8_t* p, std::size_t width, const std::string& text) {
    // Text longer than the field is cut off; shorter text is padded with spaces.
    std::memset(p, ' ', width);
    std::copy_n(text.begin(), std::min(width, text.size()), p);
}

bool is_d_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Lower case is rejected because is_d_character accepts only A-Z, digits and '_'.
bool valid_volume_id(const std::string& id) {
    return !id.empty() && id.size() <= 32 && std::all_of(id.begin(), id.end(), is_d_character);
}

// The name splits at its first dot, so a second dot ends up in the extension and fails the
// character check; a name without a dot has an empty extension and is accepted.
bool valid_file_name(const std::string& name) {
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    return !base.empty() && base.size() <= 8 && ext.size() <= 3 &&
           std::all_of(base.begin(), base.end(), is_d_character) &&
           std::all_of(ext.begin(), ext.end(), is_d_character);
}

// Rounds up: 0 bytes give 0 sectors, 2049 give 2.
std::uint32_t sectors_for(std::size_t bytes) {
    return static_cast<std::uint32_t>((bytes + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE);
}

// Writes a directory record at p; returns its length (even).
std::size_t put_record(std::uint8_t* p, std::uint32_t extent, std::uint32_t length, bool directory,
                       const std::string& name) {
    // There are 33 fixed bytes plus the name, and one pad byte when the name length is even, so
    // the total is even: "README.TXT;1" gives 33 + 12 + 1 = 46, and a one-byte id gives 34.
    const std::size_t size = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    p[iso_dir::kLength] = static_cast<std::uint8_t>(size);
    put_both32(p + iso_dir::kExtent, extent);
    put_both32(p + iso_dir::kDataLength, length);
    std::memcpy(p + iso_dir::kRecorded, kRecordDate, sizeof kRecordDate);
    p[iso_dir::kFlags] = directory ? iso_dir::kFlagDirectory : 0;
    put_both16(p + iso_dir::kSequence, 1);
    p[iso_dir::kNameLength] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), p + iso_dir::kName);
    return size;
}

// One entry for the root only: id length 1, no extended attributes, the root's sector, parent
// number 1 (itself) and a zero id byte; the pad byte stays zero from the vector.
void put_path_table(std::uint8_t* p, bool big_endian) {
    p[0] = 1; // length of the root's id
    p[1] = 0;
    if (big_endian) {
        put_be32(p + 2, kRootSector);
        put_be16(p + 6, 1);
    } else {
        put_le32(p + 2, kRootSector);
        put_le16(p + 6, 1);
    }
    p[8] = 0; // the root's id
}

void put_descriptor_head(std::uint8_t* p, std::uint8_t type) {
    p[iso_pvd::kType] = type;
    std::copy_n("CD001", 5, p + iso_pvd::kStandardId);
    p[iso_pvd::kVersion] = 1;
}

} // namespace

std::vector<std::uint8_t> build_iso9660_image(const IsoImageSpec& spec) {
    if (!valid_volume_id(spec.volume_id))
        throw std::invalid_argument("ISO volume id \"" + spec.volume_id +
                                    "\" must be 1 to 32 of A-Z, 0-9 and _");
    if (!valid_file_name(spec.file_name))
        throw std::invalid_argument("ISO file name \"" + spec.file_name +
                                    "\" must be an upper-case 8.3 name");

    const std::uint32_t file_sectors = sectors_for(spec.file_content.size());
    const std::uint32_t total_sectors = kFileSector + file_sectors;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(total_sectors) * ISO_SECTOR_SIZE);
    auto sector = [&](std::uint32_t n) { return image.data() + std::size_t{n} * ISO_SECTOR_SIZE; };

    std::uint8_t* pvd = sector(iso_pvd::kFirstSector);
    put_descriptor_head(pvd, 1);
    put_text(pvd + iso_pvd::kSystemId, 32, "");
    put_text(pvd + iso_pvd::kVolumeId, 32, spec.volume_id);
    put_both32(pvd + iso_pvd::kVolumeSpace, total_sectors);
    put_both16(pvd + iso_pvd::kSetSize, 1);
    put_both16(pvd + iso_pvd::kSequence, 1);
    put_both16(pvd + iso_pvd::kBlockSize, ISO_SECTOR_SIZE);
    put_both32(pvd + iso_pvd::kPathTableSize, kPathTableSize);
    put_le32(pvd + iso_pvd::kPathTableL, kPathTableLSector);
    put_be32(pvd + iso_pvd::kPathTableM, kPathTableMSector);
    // The root record in the descriptor names sector 20 as the root directory, one sector long,
    // with the single zero-byte id.
    put_record(pvd + iso_pvd::kRootRecord, kRootSector, ISO_SECTOR_SIZE, true,
               std::string(1, '\0'));
    // Volume set, publisher, preparer, application, then three file ids: space-filled.
    std::memset(pvd + 190, ' ', iso_pvd::kCreated - 190);
    for (std::size_t date : {iso_pvd::kCreated, iso_pvd::kModified, iso_pvd::kEffective})
        std::copy_n(kVolumeDate, 16, pvd + date);
    // The expiry field is sixteen '0' digits; its last byte, the zone offset, stays zero.
    std::memset(pvd + iso_pvd::kExpires, '0', 16); // no expiry
    pvd[iso_pvd::kStructureVersion] = 1;

    put_descriptor_head(sector(kTerminatorSector), 255);
    put_path_table(sector(kPathTableLSector), false);
    put_path_table(sector(kPathTableMSector), true);

    std::uint8_t* root = sector(kRootSector);
    // The root's "." (id byte 0) and ".." (id byte 1) both point at the root itself, because the
    // root is its own parent; the file record follows them.
    std::size_t at = put_record(root, kRootSector, ISO_SECTOR_SIZE, true, std::string(1, '\0'));
    at += put_record(root + at, kRootSector, ISO_SECTOR_SIZE, true, std::string(1, '\1'));
    // An empty file gets extent 0 and length 0.
    put_record(root + at, file_sectors ? kFileSector : 0,
               static_cast<std::uint32_t>(spec.file_content.size()), false, spec.file_name + ";1");

    // Content goes from sector 21 on; the rest of its last sector stays zero.
    std::copy(spec.file_content.begin(), spec.file_content.end(), sector(kFileSector));
    return image;
}

} // namespace imagegen
