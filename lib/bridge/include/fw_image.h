#pragma once
// Firmware and LED image headers: their byte layouts, declared once, and the judgements made
// from them (boot type, flash end, chip compatibility). File access lives in SptiUpdate_p.

#include "fw_version.h"

#include <array>
#include <cstdint>

class IC;

// Firmware signature ("fwsig"): the first 2048 bytes of a firmware image, and what the chip's
// signature area holds for its boot image.
constexpr std::uint32_t FWSIG_SIZE = 2048;
// Header prefixes read for the compatibility check and for the region layout.
constexpr std::uint32_t FWSIG_PROBE_SIZE = 16;
constexpr std::uint32_t FWSIG_LAYOUT_SIZE = 96;

namespace fwsig_field {
constexpr std::size_t kMagic = 0x00;
constexpr std::size_t kKind = 0x04;
constexpr std::size_t kSeriesCode = 0x08; // one byte
constexpr std::size_t kCrc32 = 0x10;
constexpr std::size_t kCrcOffset = 0x14; // file offset of the CRC range
constexpr std::size_t kCrcLength = 0x18;
constexpr std::size_t kRegion0 = 0x1C;
constexpr std::size_t kRegion1 = 0x28;
constexpr std::size_t kRegionStride = kRegion1 - kRegion0;
// Within a region descriptor.
constexpr std::size_t kRegionFileOffset = 0x0;
constexpr std::size_t kRegionFlashAddress = 0x4;
constexpr std::size_t kRegionLength = 0x8;
constexpr std::size_t kVersion = 0x4C; // FwVersionRecord, 20 bytes
} // namespace fwsig_field

constexpr std::uint32_t FW_MAGIC_IMAGE = 0x97463136;
constexpr std::uint32_t FW_MAGIC_GOLDEN_LEGACY = 0x79817981; // golden image of series 1 to 5
constexpr std::uint32_t FW_MAGIC_ROM_UPDATE = 0x52417643;    // never in files: "boot the ROM"
constexpr std::uint32_t FW_KIND_GOLDEN = 0xFE;               // any kind above 1 is golden
constexpr int FW_REGION_COUNT = 2;

struct FwRegion {
    std::uint32_t file_offset = 0;
    std::uint32_t flash_address = 0; // in the cached window 0x8Cxxxxxx
    std::uint32_t length = 0;
};

struct FwSig {
    std::array<std::uint8_t, FWSIG_SIZE> bytes{}; // fields past what was read stay zero

    std::uint32_t magic() const;
    std::uint32_t kind() const;
    std::uint8_t series_code() const;
    std::uint32_t crc32() const;
    std::uint32_t crc_offset() const;
    std::uint32_t crc_length() const;
    FwRegion region(int index) const; // index 0 or 1
    FwVersionRecord version() const;

    void set_magic(std::uint32_t v);
    void set_kind(std::uint32_t v);
    void set_series_code(std::uint8_t v);
    void set_crc(std::uint32_t crc, std::uint32_t offset, std::uint32_t length);
    void set_region(int index, const FwRegion& region);
    void set_version(const FwVersionRecord& version);
};

// LED image header ("ledheader64"): the first 64 bytes of an LED image.
constexpr std::uint32_t LED_HEADER_SIZE = 64;
constexpr std::uint32_t LED_MAGIC = 0x4C454453;

namespace ledheader_field {
constexpr std::size_t kMagic = 0x00;
constexpr std::size_t kFlashAddress = 0x08;
constexpr std::size_t kFirstLength = 0x0C;
constexpr std::size_t kSecondLength = 0x14;
} // namespace ledheader_field

struct LedHeader64 {
    std::array<std::uint8_t, LED_HEADER_SIZE> bytes{};

    std::uint32_t magic() const;
    std::uint32_t flash_address() const;
    std::uint32_t first_length() const;
    std::uint32_t second_length() const;
    // Bytes written from file offset 0 (header included); 64-bit so that no sum wraps.
    std::uint64_t image_length() const;

    void set_magic(std::uint32_t v);
    void set_flash_address(std::uint32_t v);
    void set_lengths(std::uint32_t first, std::uint32_t second);
};

// Boot type of a signature record: BOOT_ROM for the ROM-update magic, BOOT_GOLDEN for the legacy
// golden magic or an image of kind above 1, BOOT_FLASH for kind 0 or 1, BOOT_UNKNOWN otherwise.
std::uint8_t image_boot_type(const FwSig& sig);

// Flash bytes the image needs: (region 0 address + length) in the low 24 bits.
std::uint32_t image_flash_end(const FwSig& sig);

// Whether an image with this header (its first 16 bytes suffice) may be written to the chip.
// An unidentified chip accepts every image.
bool image_fits_chip(const FwSig& sig, const IC& chip, bool golden);
