#pragma once
// The signature area (first 2048 bytes of the configuration page) names the image the chip boots:
// it holds the header of that image.

#include "sim/boot_mode.h"

#include <cstddef>
#include <cstdint>

namespace sim::signature {

constexpr std::size_t kMagic = 0x00;         // 32-bit
constexpr std::size_t kKind = 0x04;          // 32-bit
constexpr std::size_t kVersionRecord = 0x4C; // 20 bytes

constexpr std::uint32_t kFirmwareMagic = 0x97463136;
constexpr std::uint32_t kOldGoldenMagic = 0x79817981;
constexpr std::uint32_t kRomUpdateMagic = 0x52417643;

// Flash for a firmware header of kind 0 or 1, Golden for a golden header (old magic, or kind
// above 1), the boot ROM for anything else (erased flash included).
BootMode boot_target(const std::uint8_t* area);

} // namespace sim::signature
