/*
 * Reads and writes the fields of a firmware signature and an LED header in place, as little-endian
 * words at fixed offsets of their raw byte arrays. A setter changes only its own field's bytes, so
 * a signature read from an image can be edited and written back. image_boot_type and
 * image_fits_chip tell legacy and current images apart by magic and kind.
 */
#include "fw_image.h"

#include "byte_order.h"
#include "ic.h"
#include "osk_cmd.h"

namespace {
// Regions lie one after another at a fixed stride, so index 1 starts at kRegion0 + kRegionStride.
// The index is not range-checked here.
std::size_t region_base(int index) {
    return fwsig_field::kRegion0 + static_cast<std::size_t>(index) * fwsig_field::kRegionStride;
}
} // namespace

std::uint32_t FwSig::magic() const {
    return get_le32(&bytes[fwsig_field::kMagic]);
}
std::uint32_t FwSig::kind() const {
    return get_le32(&bytes[fwsig_field::kKind]);
}
std::uint8_t FwSig::series_code() const {
    return bytes[fwsig_field::kSeriesCode];
}
std::uint32_t FwSig::crc32() const {
    return get_le32(&bytes[fwsig_field::kCrc32]);
}
std::uint32_t FwSig::crc_offset() const {
    return get_le32(&bytes[fwsig_field::kCrcOffset]);
}
std::uint32_t FwSig::crc_length() const {
    return get_le32(&bytes[fwsig_field::kCrcLength]);
}

// Each region is three little-endian words at fixed offsets within its slot: file offset, flash
// address and length.
FwRegion FwSig::region(int index) const {
    const std::uint8_t* p = &bytes[region_base(index)];
    return {get_le32(p + fwsig_field::kRegionFileOffset),
            get_le32(p + fwsig_field::kRegionFlashAddress),
            get_le32(p + fwsig_field::kRegionLength)};
}

FwVersionRecord FwSig::version() const {
    return FwVersionRecord::decode(&bytes[fwsig_field::kVersion]);
}

void FwSig::set_magic(std::uint32_t v) {
    put_le32(&bytes[fwsig_field::kMagic], v);
}
void FwSig::set_kind(std::uint32_t v) {
    put_le32(&bytes[fwsig_field::kKind], v);
}
void FwSig::set_series_code(std::uint8_t v) {
    bytes[fwsig_field::kSeriesCode] = v;
}

// The checksum and the offset and length it covers are written in one call, so they are set
// together.
void FwSig::set_crc(std::uint32_t crc, std::uint32_t offset, std::uint32_t length) {
    put_le32(&bytes[fwsig_field::kCrc32], crc);
    put_le32(&bytes[fwsig_field::kCrcOffset], offset);
    put_le32(&bytes[fwsig_field::kCrcLength], length);
}

void FwSig::set_region(int index, const FwRegion& region) {
    std::uint8_t* p = &bytes[region_base(index)];
    put_le32(p + fwsig_field::kRegionFileOffset, region.file_offset);
    put_le32(p + fwsig_field::kRegionFlashAddress, region.flash_address);
    put_le32(p + fwsig_field::kRegionLength, region.length);
}

void FwSig::set_version(const FwVersionRecord& version) {
    version.encode(&bytes[fwsig_field::kVersion]);
}

std::uint32_t LedHeader64::magic() const {
    return get_le32(&bytes[ledheader_field::kMagic]);
}
std::uint32_t LedHeader64::flash_address() const {
    return get_le32(&bytes[ledheader_field::kFlashAddress]);
}
std::uint32_t LedHeader64::first_length() const {
    return get_le32(&bytes[ledheader_field::kFirstLength]);
}
std::uint32_t LedHeader64::second_length() const {
    return get_le32(&bytes[ledheader_field::kSecondLength]);
}
// Widened to 64 bits before adding, so 0xFFFFFFFF plus 1 gives 0x100000000 rather than 0.
std::uint64_t LedHeader64::image_length() const {
    return static_cast<std::uint64_t>(first_length()) + second_length();
}

void LedHeader64::set_magic(std::uint32_t v) {
    put_le32(&bytes[ledheader_field::kMagic], v);
}
void LedHeader64::set_flash_address(std::uint32_t v) {
    put_le32(&bytes[ledheader_field::kFlashAddress], v);
}
void LedHeader64::set_lengths(std::uint32_t first, std::uint32_t second) {
    put_le32(&bytes[ledheader_field::kFirstLength], first);
    put_le32(&bytes[ledheader_field::kSecondLength], second);
}

// Legacy magics map straight to a boot type. For FW_MAGIC_IMAGE, a kind above 1 means golden and 0
// or 1 means flash; any other magic is unknown.
std::uint8_t image_boot_type(const FwSig& sig) {
    switch (sig.magic()) {
    case FW_MAGIC_ROM_UPDATE:
        return BOOT_ROM;
    case FW_MAGIC_GOLDEN_LEGACY:
        return BOOT_GOLDEN;
    case FW_MAGIC_IMAGE:
        return sig.kind() > 1 ? BOOT_GOLDEN : BOOT_FLASH;
    default:
        return BOOT_UNKNOWN;
    }
}

// The 32-bit sum wraps before the mask keeps its low 24 bits: 0x8C010000 plus 0x2000 gives
// 0x8C012000, and the function returns 0x012000.
std::uint32_t image_flash_end(const FwSig& sig) {
    const FwRegion r0 = sig.region(0);
    return (r0.flash_address + r0.length) & 0x00FFFFFF;
}

// A chip with series 0 (never matched) accepts any image; this test also runs before the series
// lookups, which throw std::out_of_range for a series missing from the table. Series 1 to 5 take
// the legacy golden magic for golden images and FW_MAGIC_IMAGE with the chip's series flag
// otherwise. Later series use FW_MAGIC_IMAGE with kind FW_KIND_GOLDEN or the series flag. In both
// cases the series code must match as well.
bool image_fits_chip(const FwSig& sig, const IC& chip, bool golden) {
    const std::uint8_t series = chip.get_series();
    if (series == 0)
        return true;
    bool kind_ok = false;
    if (series <= 5) {
        kind_ok = golden ? sig.magic() == FW_MAGIC_GOLDEN_LEGACY
                         : sig.magic() == FW_MAGIC_IMAGE && sig.kind() == chip.get_series_flag();
    } else {
        kind_ok = sig.magic() == FW_MAGIC_IMAGE &&
                  sig.kind() == (golden ? FW_KIND_GOLDEN : chip.get_series_flag());
    }
    return kind_ok && sig.series_code() == chip.get_series_code();
}
