#pragma once
// Builds real firmware, golden and LED images for a chip series: header, regions, version
// record and CRC, laid out the way the bridge library reads and writes them. Tests, the demo
// workspace and the image tool use it instead of hand-patched bytes.
//
// Two layouts of firmware images (1 MiB flash, cached window):
//
// CodeOnly: the image leaves the configuration page to the boot switch.
//   0x8C002000 / 0x8C013000  version page of series 5..11 / 1..4 (region 1): a 4-byte marker at
//                            the series' record address, then the version record
//   0x8C020000               normal firmware code (region 0)
//   0x8C080000               golden firmware code (region 0)
//   File: fwsig (2048 bytes), region 1 data, region 0 data.
//
// WithSignature: the image writes its own signature into the configuration page (0x8C004000).
//   normal: region 0 from file offset 0 at 0x8C004000: the fwsig, a 2048-byte parameter half,
//           then the code; region 1 the version page, unless that lies inside region 0, which
//           then carries the version record itself and region 1 is empty.
//   golden: region 0 the code at 0x8C080000; region 1 the fwsig at 0x8C004000.
//   File: fwsig, parameter half (normal only), code, version page (when a region of its own).
//
// Either way the CRC range covers every byte after the fwsig, and the LED firmware sits at
// 0x8C0F0000 unless told otherwise.

#include "fw_image.h"
#include "fw_version.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imagegen {

constexpr std::uint32_t NORMAL_CODE_ADDRESS = 0x8C020000;
constexpr std::uint32_t GOLDEN_CODE_ADDRESS = 0x8C080000;
constexpr std::uint32_t DEFAULT_CODE_LENGTH = 0x60000;
constexpr std::uint32_t LED_ADDRESS = 0x8C0F0000;
constexpr std::uint32_t VERSION_PAGE_SIZE = 0x1000;
constexpr std::uint32_t VERSION_MARKER = 0x53524556; // "VERS"

enum class ImageLayout {
    CodeOnly,
    WithSignature,
};

struct FirmwareImageSpec {
    std::uint8_t series = 3; // 1..11
    bool golden = false;
    ImageLayout layout = ImageLayout::CodeOnly;
    FwVersionRecord version{1, 0, 0, 0, 20240101};
    // 0: the default of the image kind. A normal WithSignature image starts at the configuration
    // page and takes none.
    std::uint32_t code_address = 0;
    std::uint32_t code_length = DEFAULT_CODE_LENGTH;
    std::uint32_t seed = 1; // content of the code bytes
};

struct LedImageSpec {
    std::uint32_t flash_address = LED_ADDRESS;
    std::uint32_t first_length = 0x3000; // header included
    std::uint32_t second_length = 0x1000;
    std::uint32_t seed = 7;
};

// Throws std::invalid_argument for a series outside 1..11, lengths that do not fit, or a code
// address a normal WithSignature image cannot have.
std::vector<std::uint8_t> build_firmware_image(const FirmwareImageSpec& spec);
std::vector<std::uint8_t> build_led_image(const LedImageSpec& spec);

// The header the image would carry (its first FWSIG_SIZE bytes).
FwSig firmware_header(const std::vector<std::uint8_t>& image);

// Puts a firmware image into flash content (offset 0 = FLASH_BASE) as a chip holding it would
// have it: its non-empty regions at their flash addresses and, with `boot`, its header in the
// signature area, so that the chip boots it. Throws std::invalid_argument when a region does
// not fit.
void place_firmware(std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& image,
                    bool boot);

// Writes the bytes to a file; false with `error` set when it cannot.
bool write_image_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string* error = nullptr);

} // namespace imagegen
