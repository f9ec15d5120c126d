#pragma once
// The places in a bridge chip's flash that images may write, and the check of an image's
// regions against them, made before the first command of a write (and before a job starts).
//
// Flash map (cached window, offset 0 = FLASH_BASE):
//   0x8C004000 +0x1000   configuration page: signature, then parameter page; no image writes it
//   0x8C0F0000 to the end of the flash
//                        LED firmware area: the only place an LED image writes, and no firmware
//                        image does
//   anything else inside the flash: firmware images (code, version page, golden image)

#include "fw_image.h"

#include <cstdint>
#include <string>

namespace flash_map {
constexpr std::uint32_t kConfigPageStart = 0x8C004000;
constexpr std::uint32_t kConfigPageSize = 0x1000;
constexpr std::uint32_t kLedAreaStart = 0x8C0F0000; // up to the end of the flash
// The cached window addresses at most 16 MiB (an image's flash end has 24 bits).
constexpr std::uint32_t kWindowSize = 0x01000000;
// A flash size that is not known: only the window bounds the image.
constexpr std::uint32_t kUnknownFlashSize = 0xFFFFFFFF;
} // namespace flash_map

// Empty when every region of the firmware image lies inside the flash (`flash_size` bytes, or
// the window when unknown) and outside the configuration page and the LED area, and its code
// region (region 0) is not empty; otherwise why not, with the region's address and length.
std::string check_firmware_regions(const FwSig& sig, std::uint32_t flash_size);

// Empty when the LED image's range lies inside the LED area and the flash, and is not empty.
std::string check_led_region(const LedHeader64& header, std::uint32_t flash_size);
