/*
 * Decodes the CD-ROM image's flash address from the CDROM_CFG bytes kept in the PG record.
 */
#include "pg_settings_record.h"

// Keeps the four bytes read by cdrom_image_address inside the 15-byte array.
static_assert(PGSettingsRecord::kCdromImageAddressOffset + 4 <= PGSettingsRecord::kCdromCfgSize,
              "the CD-ROM image address lies inside the CDROM_CFG payload");

std::optional<std::uint32_t> PGSettingsRecord::cdrom_image_address() const {
    if (cdrom_cfg_present == 0)
        return std::nullopt;
    std::uint32_t address = 0;
    // The byte at offset 1 is the lowest. For example, bytes 1 to 4 of 00 10 00 00 give 0x1000.
    for (std::size_t i = 0; i < 4; ++i)
        address |= std::uint32_t{cdrom_cfg[kCdromImageAddressOffset + i]} << (8 * i);
    return address;
}
