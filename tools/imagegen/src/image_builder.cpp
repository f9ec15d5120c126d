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
    std::uint32_t x = seed ? seed : 0x9E3779B9u;
    for (std::size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        dst[i] = static_cast<std::uint8_t>(x);
    }
}

std::uint32_t image_magic(std::uint8_t series, bool golden) {
    return golden && series <= 5 ? FW_MAGIC_GOLDEN_LEGACY : FW_MAGIC_IMAGE;
}

} // namespace

std::vector<std::uint8_t> build_firmware_image(const FirmwareImageSpec& spec) {
    if (spec.series < 1 || spec.series > 11)
        throw std::invalid_argument("series must be 1 to 11");
    const SeriesProperties& props = series_properties(spec.series);
    const std::uint32_t code_address =
        spec.code_address ? spec.code_address
                          : (spec.golden ? GOLDEN_CODE_ADDRESS : NORMAL_CODE_ADDRESS);
    const std::uint32_t version_page = props.fw_version_address & ~(VERSION_PAGE_SIZE - 1);
    const std::uint64_t total =
        static_cast<std::uint64_t>(FWSIG_SIZE) + VERSION_PAGE_SIZE + spec.code_length;
    if (total > 0xFFFFFFFFu)
        throw std::invalid_argument("image too large");

    std::vector<std::uint8_t> image(static_cast<std::size_t>(total));
    const FwRegion version_region{FWSIG_SIZE, version_page, VERSION_PAGE_SIZE};
    const FwRegion code_region{FWSIG_SIZE + VERSION_PAGE_SIZE, code_address, spec.code_length};

    std::uint8_t* page = image.data() + version_region.file_offset;
    fill_pattern(page, VERSION_PAGE_SIZE, spec.seed ^ 0x5A5A5A5Au);
    std::uint8_t* record = page + (props.fw_version_address - version_page);
    put_le32(record, VERSION_MARKER);
    spec.version.encode(record + 4);
    fill_pattern(image.data() + code_region.file_offset, spec.code_length, spec.seed);

    FwSig sig;
    sig.set_magic(image_magic(spec.series, spec.golden));
    sig.set_kind(spec.golden ? FW_KIND_GOLDEN : props.series_flag);
    sig.set_series_code(props.series_code);
    sig.set_region(0, code_region);
    sig.set_region(1, version_region);
    sig.set_version(spec.version);
    const std::uint32_t crc_offset = FWSIG_SIZE;
    const auto crc_length = static_cast<std::uint32_t>(image.size() - FWSIG_SIZE);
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
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), FWSIG_SIZE), sig.bytes.begin());
    return sig;
}

void place_firmware(std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& image,
                    bool boot) {
    const FwSig sig = firmware_header(image);
    for (int i = 0; i < FW_REGION_COUNT; ++i) {
        const FwRegion r = sig.region(i);
        const std::uint32_t offset = (r.flash_address & ~FLASH_CACHED_WINDOW_BIT) - FLASH_BASE;
        if (std::uint64_t(r.file_offset) + r.length > image.size() ||
            std::uint64_t(offset) + r.length > flash.size())
            throw std::invalid_argument("region does not fit the image or the flash");
        std::copy_n(image.begin() + r.file_offset, r.length, flash.begin() + offset);
    }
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
