/*
 * Checks where firmware and LED images would land in flash before a job writes them. Each check
 * turns a region into a half-open 64-bit Range and tests it against the flash window from
 * flash_range, the configuration page and other images' regions. It returns an empty string when
 * all is well, or a readable message naming the first offending region. The 64-bit ends keep an
 * address near the top of the 32-bit space, plus its length, from wrapping around.
 */
#include "flash_map.h"

#include "osk_cmd.h"

#include <cinttypes>
#include <cstdio>

namespace {

// Half-open byte range, 64-bit so that begin plus a 32-bit length cannot wrap.
struct Range {
    std::uint64_t begin;
    std::uint64_t end; // one past the last byte
};

// Half-open test, so ranges that only touch do not overlap: [0x100,0x200) and [0x200,0x300) give
// false because 0x200 < 0x200 fails.
bool overlaps(const Range& a, const Range& b) {
    return a.begin < b.end && b.begin < a.end;
}

// True when inner lies wholly within outer; either end may meet the matching end of outer.
bool inside(const Range& inner, const Range& outer) {
    return inner.begin >= outer.begin && inner.end <= outer.end;
}

// A size that is unknown, zero or above the window falls back to the whole window, so a chip whose
// size was not read is checked against the largest possible flash. For example, 0x40000 gives
// [FLASH_BASE, FLASH_BASE + 0x40000).
Range flash_range(std::uint32_t flash_size) {
    const std::uint64_t size = flash_size == flash_map::kUnknownFlashSize || flash_size == 0 ||
                                       flash_size > flash_map::kWindowSize
                                   ? flash_map::kWindowSize
                                   : flash_size;
    return {FLASH_BASE, FLASH_BASE + size};
}

// If `what` is long, snprintf cuts the text short at the 96-byte buffer rather than overrunning
// it.
std::string describe(const char* what, std::uint32_t address, std::uint64_t length) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s at 0x%08" PRIx32 ", length 0x%" PRIx64, what, address,
                  length);
    return buf;
}

const Range kConfigPage{flash_map::kConfigPageStart,
                        std::uint64_t{flash_map::kConfigPageStart} + flash_map::kConfigPageSize};

// Reports the size actually checked against, in whole kB: 0x40000 bytes gives "256 kBytes", and an
// unknown size shows the window size.
std::string flash_size_text(std::uint32_t flash_size) {
    const Range flash = flash_range(flash_size);
    return std::to_string((flash.end - flash.begin) / 1024) + " kBytes";
}

// Index 0 is the code region; any other index is named "region 1".
const char* region_name(int index) {
    return index == 0 ? "code region" : "region 1";
}

// Whether a and b share a byte outside the configuration page, which every firmware image may
// write: its signature half is the boot switch's, and the job puts the parameter half back.
bool overlaps_outside_config_page(const Range& a, const Range& b) {
    if (!overlaps(a, b))
        return false;
    // The shared part is the intersection: [0x1000,0x3000) and [0x2000,0x5000) share
    // [0x2000,0x3000). The overlap is forgiven only if that part lies wholly in the configuration
    // page.
    const Range shared{a.begin > b.begin ? a.begin : b.begin, a.end < b.end ? a.end : b.end};
    return !inside(shared, kConfigPage);
}

} // namespace

// Every non-empty region of the image must lie inside the flash. An empty code region is an error,
// while an empty later region is skipped.
std::string check_firmware_regions(const FwSig& sig, std::uint32_t flash_size) {
    const Range flash = flash_range(flash_size);
    for (int i = 0; i < FW_REGION_COUNT; ++i) {
        const FwRegion r = sig.region(i);
        const std::string name = describe(region_name(i), r.flash_address, r.length);
        if (r.length == 0) {
            if (i == 0)
                return "the image's code region is empty (" + name + ")";
            continue;
        }
        // For example, address 0xFFFFFFF0 with length 0x20 ends at 0x100000010 here, so it lands
        // outside the flash instead of wrapping to 0x10.
        const Range range{r.flash_address, std::uint64_t{r.flash_address} + r.length};
        if (!inside(range, flash))
            return "the image's " + name + " lies outside the flash of " +
                   flash_size_text(flash_size);
    }
    return {};
}

// Checks in order that the image is non-empty, inside the flash, clear of the configuration page
// (any overlap counts, unlike for firmware) and clear of every non-empty region of each image in
// job_firmware. The first failure becomes the message.
std::string check_led_region(const LedHeader64& header, std::uint32_t flash_size,
                             const std::vector<FwSig>& job_firmware) {
    // The sum of both lengths in 64 bits, so two large 32-bit lengths do not wrap.
    const std::uint64_t length = header.image_length();
    const std::string name = describe("LED image", header.flash_address(), length);
    if (length == 0)
        return "the " + name + " is empty";
    const Range range{header.flash_address(), header.flash_address() + length};
    if (!inside(range, flash_range(flash_size)))
        return "the " + name + " lies outside the flash of " + flash_size_text(flash_size);
    if (overlaps(range, kConfigPage))
        return "the " + name + " lies over the configuration page";
    for (const FwSig& sig : job_firmware) {
        for (int i = 0; i < FW_REGION_COUNT; ++i) {
            const FwRegion r = sig.region(i);
            if (r.length == 0)
                continue;
            if (overlaps(range, {r.flash_address, std::uint64_t{r.flash_address} + r.length}))
                return "the " + name + " lies over the " +
                       describe(region_name(i), r.flash_address, r.length) +
                       " of a firmware image the job writes";
        }
    }
    return {};
}

// Only the golden image's code region is guarded. No non-empty region of the normal image may
// share bytes with it, except bytes within the configuration page.
std::string check_normal_over_golden(const FwSig& normal, const FwSig& golden) {
    // The golden image's region 1 is shared ground: its signature, or the series' version page,
    // which every image of the series writes at the same place.
    const FwRegion code = golden.region(0);
    // With no golden code region there is nothing to protect, so the pair passes.
    if (code.length == 0)
        return {};
    const Range recovery{code.flash_address, std::uint64_t{code.flash_address} + code.length};
    for (int i = 0; i < FW_REGION_COUNT; ++i) {
        const FwRegion n = normal.region(i);
        if (n.length == 0)
            continue;
        if (overlaps_outside_config_page(
                {n.flash_address, std::uint64_t{n.flash_address} + n.length}, recovery))
            return "the image's " + describe(region_name(i), n.flash_address, n.length) +
                   " lies over the " + describe("code region", code.flash_address, code.length) +
                   " of the golden image";
    }
    return {};
}
