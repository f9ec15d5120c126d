/*
 * Checks the firmware and LED region checks against limits this file works out on its own. The
 * first input byte picks a flash size from a table that also holds the unknown value and zero. The
 * remaining bytes fill a firmware signature and, from the same start, an LED header. When a check
 * accepts, every region it accepted must lie in [FLASH_BASE, flash_end), and the LED image must
 * also miss the configuration page and each firmware region. When a check refuses, its message
 * must start with a fixed prefix. The firmware check is also run a second time and must return the
 * same text.
 */
#include "flash_map.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "osk_cmd.h"

#include <algorithm>
#include <cstring>

namespace {

// Flash sizes a chip reports, and none known.
constexpr std::uint32_t kFlashSizes[] = {
    0x80000, 0x100000, 0x200000, 0x1000000, flash_map::kUnknownFlashSize, 0};

// A half-open byte range [begin, end) held in 64 bits, so that an address plus a length cannot
// wrap.
struct Span {
    std::uint64_t begin;
    std::uint64_t end;
};

// True only when the ranges share at least one byte; ranges that merely touch do not overlap, e.g.
// [0,4) and [4,8) give 0 < 8 but 4 < 4 is false.
bool overlaps(const Span& a, std::uint64_t begin, std::uint64_t end) {
    return a.begin < end && begin < a.end;
}

// The bytes an accepted range may write, worked out apart from the checker.
std::uint64_t flash_end(std::uint32_t flash_size) {
    // A size of zero, or one larger than the window, counts as the whole window, so the bound
    // never goes past FLASH_BASE + kWindowSize.
    const bool known = flash_size != 0 && flash_size <= flash_map::kWindowSize;
    return std::uint64_t{FLASH_BASE} + (known ? flash_size : flash_map::kWindowSize);
}

} // namespace

int kvl_fuzz_image_header(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The byte is taken modulo the six entries, e.g. 7 % 6 = 1 picks 0x100000; the byte is then
    // dropped from the input.
    const std::uint32_t flash_size = kFlashSizes[data[0] % std::size(kFlashSizes)];
    ++data;
    --size;
    const std::uint64_t end = flash_end(flash_size);

    FwSig sig;
    // At most the signature's size is copied, so shorter inputs fill only its leading bytes.
    std::memcpy(sig.bytes.data(), data, std::min(size, sig.bytes.size()));
    const std::string firmware = check_firmware_regions(sig, flash_size);
    if (firmware.empty()) {
        // An accepted header must have a non-empty first region; empty later regions are skipped
        // below.
        KVL_FUZZ_CHECK(sig.region(0).length != 0);
        for (int i = 0; i < FW_REGION_COUNT; ++i) {
            const FwRegion r = sig.region(i);
            if (r.length == 0)
                continue;
            // The end is summed in 64 bits so that an address near 0xFFFFFFFF plus a length cannot
            // wrap below FLASH_BASE.
            const Span s{r.flash_address, std::uint64_t{r.flash_address} + r.length};
            KVL_FUZZ_CHECK(s.begin >= FLASH_BASE && s.end <= end);
        }
    } else {
        KVL_FUZZ_CHECK(firmware.rfind("the image's ", 0) == 0);
    }
    // The check must give the same text for the same signature, whether it accepted or refused.
    KVL_FUZZ_CHECK(check_firmware_regions(sig, flash_size) == firmware);

    LedHeader64 led;
    std::memcpy(led.bytes.data(), data, std::min(size, led.bytes.size()));
    // The same bytes as the job's firmware header too: an accepted LED image stays clear of it.
    const std::string led_result = check_led_region(led, flash_size, {sig});
    if (led_result.empty()) {
        const Span s{led.flash_address(), led.flash_address() + led.image_length()};
        // An accepted LED image is never empty.
        KVL_FUZZ_CHECK(s.end > s.begin);
        KVL_FUZZ_CHECK(s.begin >= FLASH_BASE && s.end <= end);
        KVL_FUZZ_CHECK(
            !overlaps(s, flash_map::kConfigPageStart,
                      std::uint64_t{flash_map::kConfigPageStart} + flash_map::kConfigPageSize));
        for (int i = 0; i < FW_REGION_COUNT; ++i) {
            const FwRegion r = sig.region(i);
            KVL_FUZZ_CHECK(r.length == 0 || !overlaps(s, r.flash_address,
                                                      std::uint64_t{r.flash_address} + r.length));
        }
    } else {
        KVL_FUZZ_CHECK(led_result.rfind("the LED image at 0x", 0) == 0);
    }

    // Checked for every header, whether the region checks accepted it or not.
    const std::uint8_t boot = image_boot_type(sig);
    KVL_FUZZ_CHECK(boot == BOOT_ROM || boot == BOOT_GOLDEN || boot == BOOT_FLASH ||
                   boot == BOOT_UNKNOWN);
    // The computed end must stay within a 24-bit address for any input.
    KVL_FUZZ_CHECK(image_flash_end(sig) <= 0x00FFFFFF);
    return 0;
}
