#pragma once
// The places in a bridge chip's flash that images may write, and the check of an image's
// regions against them, made before the first command of a write (and before a job starts).
//
// Flash map (cached window, offset 0 = FLASH_BASE):
//   0x8C004000 +0x1000   configuration page: signature, then parameter page. A firmware image
//                        may write both halves (it brings its own signature; the job reads the
//                        parameter page before and writes it back after). An LED image never
//                        does: nothing puts the page back after it.
//   anything else inside the flash: firmware images and LED firmware. An LED image must stay
//                        clear of the regions of the firmware images its job writes, and a
//                        normal image clear of the golden image, the chip's recovery.

#include "fw_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace flash_map {
constexpr std::uint32_t kConfigPageStart = 0x8C004000;
constexpr std::uint32_t kConfigPageSize = 0x1000;
// The cached window addresses at most 16 MiB (an image's flash end has 24 bits).
constexpr std::uint32_t kWindowSize = 0x01000000;
// A flash size that is not known: only the window bounds the image.
constexpr std::uint32_t kUnknownFlashSize = 0xFFFFFFFF;
} // namespace flash_map

// Empty when every region of the firmware image lies inside the flash (`flash_size` bytes, or
// the window when unknown) and its code region (region 0) is not empty; otherwise why not, with
// the region's address and length.
std::string check_firmware_regions(const FwSig& sig, std::uint32_t flash_size);

// Empty when the LED image's range is not empty, lies inside the flash, and touches neither the
// configuration page nor any non-empty region of `job_firmware` (the headers of the firmware
// images the same job writes); otherwise why not.
std::string check_led_region(const LedHeader64& header, std::uint32_t flash_size,
                             const std::vector<FwSig>& job_firmware = {});

// Empty when no non-empty region of the normal image shares a byte with the golden image's code
// region (region 0) outside the configuration page; otherwise why not, with both regions'
// addresses and lengths. The golden image's region 1 (its signature, or the series' version page
// that every image of the series writes) is not the recovery's own.
std::string check_normal_over_golden(const FwSig& normal, const FwSig& golden);
