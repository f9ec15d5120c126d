/*
 * Builds firmware images in two passes: a FirmwarePlan first fixes the file offset, flash address
 * and length of region 0, region 1, the parameter half and the version page for the chosen layout;
 * then the bytes are filled with seeded patterns, the version marker and record are written, and
 * the FwSig header goes into the first FWSIG_SIZE bytes last, with a CRC over everything after it.
 * place_firmware reads that header back to copy each non-empty region into a flash buffer. LED
 * images follow the same pattern with a LedHeader64, and write_image_file stores any result.
 */
#include "imagegen/image_builder.h"

#include "byte_order.h"
#include "crc32.h"
#include "ic.h"
#include "osk_cmd.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace imagegen {
namespace {

// Deterministic bytes (xorshift32), so that misplaced or stale data is visible on read-back.
void fill_pattern(std::uint8_t* dst, std::size_t length, std::uint32_t seed) {
    // A zero seed would keep xorshift at zero forever, so it is replaced by a fixed nonzero start.
    std::uint32_t x = seed ? seed : 0x9E3779B9u;
    for (std::size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is the low byte of the state after one xorshift step.
        dst[i] = static_cast<std::uint8_t>(x);
    }
}

// Only golden images of series 1 to 5 take the legacy golden magic; every other image takes
// FW_MAGIC_IMAGE.
std::uint32_t image_magic(std::uint8_t series, bool golden) {
    return golden && series <= 5 ? FW_MAGIC_GOLDEN_LEGACY : FW_MAGIC_IMAGE;
}

// Where each part of an image lies in its file and in flash.
struct FirmwarePlan {
    FwRegion code;                         // region 0
    FwRegion region1;                      // the version page, the signature, or empty
    // Zero can mean "none" because file offset 0 always holds the fwsig.
    std::uint32_t page_half_offset = 0;    // file offset of the parameter half; 0: none
    std::uint32_t version_page_offset = 0; // file offset of the version page; 0: none
    std::uint64_t file_size = 0;
};

// The end is summed in 64 bits so that a range reaching the top of the address space does not wrap
// and pass.
bool covers(const FwRegion& r, std::uint32_t address, std::uint32_t length) {
    return address >= r.flash_address &&
           std::uint64_t{address} + length <= std::uint64_t{r.flash_address} + r.length;
}

// CodeOnly file order is fwsig, version page as region 1, then code as region 0; e.g. FWSIG_SIZE
// 2048 and code_length 0x60000 give 0x800 + 0x1000 + 0x60000 = 0x61800 bytes.
FirmwarePlan plan_code_only(const FirmwareImageSpec& spec, std::uint32_t version_page) {
    FirmwarePlan plan;
    const std::uint32_t code_address =
        spec.code_address ? spec.code_address
                          : (spec.golden ? GOLDEN_CODE_ADDRESS : NORMAL_CODE_ADDRESS);
    plan.version_page_offset = FWSIG_SIZE;
    plan.region1 = {FWSIG_SIZE, version_page, VERSION_PAGE_SIZE};
    plan.code = {FWSIG_SIZE + VERSION_PAGE_SIZE, code_address, spec.code_length};
    // Kept in 64 bits so build_firmware_image can reject an oversized plan before sizing the
    // vector.
    plan.file_size = std::uint64_t{FWSIG_SIZE} + VERSION_PAGE_SIZE + spec.code_length;
    return plan;
}

FirmwarePlan plan_with_signature(const FirmwareImageSpec& spec, std::uint32_t version_page) {
    FirmwarePlan plan;
    // A golden image puts its code right after the fwsig, and region 1 points back at file offset
    // 0 so that the fwsig itself lands in the configuration page.
    if (spec.golden) {
        const std::uint32_t code_address =
            spec.code_address ? spec.code_address : GOLDEN_CODE_ADDRESS;
        plan.code = {FWSIG_SIZE, code_address, spec.code_length};
        plan.region1 = {0, CONF_PAGE_ADDRESS & ~FLASH_CACHED_WINDOW_BIT, FWSIG_SIZE};
        plan.file_size = std::uint64_t{FWSIG_SIZE} + spec.code_length;
        return plan;
    }
    if (spec.code_address != 0)
        throw std::invalid_argument("a normal image with its signature starts at the "
                                    "configuration page; it takes no code address");
    // Region 0 starts at file offset 0 and spans the configuration page (fwsig and parameter half)
    // plus the code; the sum is checked before narrowing to 32 bits.
    const std::uint64_t region0 = std::uint64_t{CONF_PAGE_SIZE} + spec.code_length;
    if (region0 > 0xFFFFFFFFu)
        throw std::invalid_argument("image too large");
    plan.code = {0, CONF_PAGE_ADDRESS & ~FLASH_CACHED_WINDOW_BIT,
                 static_cast<std::uint32_t>(region0)};
    plan.page_half_offset = FWSIG_SIZE;
    plan.file_size = region0;
    // The version page becomes region 1 and is appended to the file only when region 0 does not
    // already cover it; otherwise the record is written inside region 0.
    if (!covers(plan.code, version_page, VERSION_PAGE_SIZE)) {
        plan.version_page_offset = plan.code.length;
        plan.region1 = {plan.code.length, version_page, VERSION_PAGE_SIZE};
        plan.file_size += VERSION_PAGE_SIZE;
    }
    return plan;
}

// The file offset of a flash address inside a region.
std::uint32_t file_offset_of(const FwRegion& r, std::uint32_t address) {
    // No range check: callers pass an address that covers() has already placed inside r.
    return r.file_offset + (address - r.flash_address);
}

} // namespace

std::vector<std::uint8_t> build_firmware_image(const FirmwareImageSpec& spec) {
    if (spec.series < 1 || spec.series > 11)
        throw std::invalid_argument("series must be 1 to 11");
    const SeriesProperties& props = series_properties(spec.series);
    // The version page is the record address rounded down to 4 KiB, so an address ending in 0x3010
    // yields a page ending in 0x3000.
    const std::uint32_t version_page = props.fw_version_address & ~(VERSION_PAGE_SIZE - 1);
    const FirmwarePlan plan = spec.layout == ImageLayout::WithSignature
                                  ? plan_with_signature(spec, version_page)
                                  : plan_code_only(spec, version_page);
    if (plan.file_size > 0xFFFFFFFFu)
        throw std::invalid_argument("image too large");

    std::vector<std::uint8_t> image(static_cast<std::size_t>(plan.file_size));
    // With a parameter half the code starts after it; the pattern runs from there to the end of
    // region 0, so the fwsig bytes stay zero until the header is copied in.
    const std::uint32_t code_start =
        plan.page_half_offset ? plan.page_half_offset + CONF_PG_SIZE : plan.code.file_offset;
    fill_pattern(image.data() + code_start, plan.code.file_offset + plan.code.length - code_start,
                 spec.seed);
    // Different seeds make the parameter half, version page and code distinguishable from each
    // other on read-back.
    if (plan.page_half_offset)
        fill_pattern(image.data() + plan.page_half_offset, CONF_PG_SIZE, spec.seed ^ 0xA5A5A5A5u);
    if (plan.version_page_offset)
        fill_pattern(image.data() + plan.version_page_offset, VERSION_PAGE_SIZE,
                     spec.seed ^ 0x5A5A5A5Au);
    // Read from flash by the firmware-version query: inside whichever region holds the page.
    if (plan.version_page_offset ||
        covers(plan.code, props.fw_version_address, FW_VERSION_IN_FLASH_LENGTH)) {
        // The record sits at the same distance from the page start in the file as in flash, either
        // in the separate version page or inside region 0.
        const std::uint32_t record_offset =
            plan.version_page_offset
                ? plan.version_page_offset + (props.fw_version_address - version_page)
                : file_offset_of(plan.code, props.fw_version_address);
        // Marker and record are written after the fill so they replace pattern bytes; the record
        // follows the 4-byte marker.
        put_le32(image.data() + record_offset, VERSION_MARKER);
        spec.version.encode(image.data() + record_offset + 4);
    }

    // The header is assembled last so its CRC covers the final content of every byte after it.
    FwSig sig;
    sig.set_magic(image_magic(spec.series, spec.golden));
    sig.set_kind(spec.golden ? FW_KIND_GOLDEN : props.series_flag);
    sig.set_series_code(props.series_code);
    sig.set_region(0, plan.code);
    sig.set_region(1, plan.region1);
    sig.set_version(spec.version);
    const std::uint32_t crc_offset = FWSIG_SIZE;
    const auto crc_length = static_cast<std::uint32_t>(image.size() - FWSIG_SIZE);
    // CRC starts from 0 and covers file offset FWSIG_SIZE to the end, and the range is stored in
    // the header.
    sig.set_crc(crc32_update(0, image.data() + crc_offset, crc_length), crc_offset, crc_length);
    std::copy(sig.bytes.begin(), sig.bytes.end(), image.begin());
    return image;
}

std::vector<std::uint8_t> build_led_image(const LedImageSpec& spec) {
    if (spec.first_length < LED_HEADER_SIZE)
        throw std::invalid_argument("the first length includes the 64-byte header");
    const std::uint64_t total = static_cast<std::uint64_t>(spec.first_length) + spec.second_length;
    if (total > 0xFFFFFFFFu)
        throw std::invalid_argument("image too large");
    std::vector<std::uint8_t> image(static_cast<std::size_t>(total));
    // The first LED_HEADER_SIZE bytes are left zero and then overwritten by the header below.
    fill_pattern(image.data() + LED_HEADER_SIZE, image.size() - LED_HEADER_SIZE, spec.seed);
    LedHeader64 header;
    header.set_magic(LED_MAGIC);
    header.set_flash_address(spec.flash_address);
    header.set_lengths(spec.first_length, spec.second_length);
    std::copy(header.bytes.begin(), header.bytes.end(), image.begin());
    return image;
}

FwSig firmware_header(const std::vector<std::uint8_t>& image) {
    FwSig sig;
    // An image shorter than FWSIG_SIZE fills only its own bytes into the header, leaving the rest
    // as a default FwSig holds it.
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), FWSIG_SIZE), sig.bytes.begin());
    return sig;
}

void place_firmware(std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& image,
                    bool boot) {
    const FwSig sig = firmware_header(image);
    for (int i = 0; i < FW_REGION_COUNT; ++i) {
        const FwRegion r = sig.region(i);
        if (r.length == 0)
            continue;
        // Addresses in either window map to the same flash offset once the cached-window bit is
        // cleared.
        const std::uint32_t offset = (r.flash_address & ~FLASH_CACHED_WINDOW_BIT) - FLASH_BASE;
        // Both bounds are checked in 64 bits, so a huge file offset or length cannot wrap past the
        // check.
        if (std::uint64_t(r.file_offset) + r.length > image.size() ||
            std::uint64_t(offset) + r.length > flash.size())
            throw std::invalid_argument("region does not fit the image or the flash");
        std::copy_n(image.begin() + r.file_offset, r.length, flash.begin() + offset);
    }
    // Without boot only the regions are placed; a golden WithSignature image already writes its
    // fwsig there through region 1.
    if (boot) {
        const std::uint32_t sig_offset =
            (CONF_PAGE_ADDRESS & ~FLASH_CACHED_WINDOW_BIT) - FLASH_BASE;
        if (flash.size() < sig_offset + FWSIG_SIZE)
            throw std::invalid_argument("flash too small for the signature area");
        std::copy(sig.bytes.begin(), sig.bytes.end(), flash.begin() + sig_offset);
    }
}

bool write_image_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string* error) {
    // Any failure to open, write or close leaves the stream failed and makes the function return
    // false; `error` is set only when given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    if (out)
        out.close();
    if (!out) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace imagegen
