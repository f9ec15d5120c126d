#pragma once
// Firmware images that write their own signature into the configuration page, assembled byte by
// byte from the header's field table rather than by the image generator, so that the tool is
// held to the layout itself and not to our generator's reading of it.
//
//   normal: region 0 from file offset 0 at 0x8C004000: the 2048-byte header, a 2048-byte
//           parameter half, then the code; region 1 empty.
//   golden: region 0 the code; region 1 the header itself at 0x8C004000.

#include "crc32.h"

#include <cstdint>
#include <vector>

namespace testing_support {

struct SignedPageImage {
    std::uint32_t magic = 0x97463136;
    std::uint32_t kind = 0; // the chip's series flag; above 1 golden
    std::uint8_t series_code = 0;
    std::uint32_t version[5] = {2, 1, 0, 0, 20250601};
    std::uint32_t code_address = 0; // golden only: where its code goes
    std::uint32_t code_length = 0x20000;
    std::uint8_t fill = 0x3C; // the code's bytes are fill, fill + 1, ...
};

namespace signed_page_detail {
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
} // namespace signed_page_detail

constexpr std::uint32_t kHeaderLength = 2048;
constexpr std::uint32_t kConfigPage = 0x8C004000;

// Builds the image file's bytes.
inline std::vector<std::uint8_t> build_signed_page_image(const SignedPageImage& spec) {
    using signed_page_detail::put32;
    const bool golden = spec.kind > 1 || spec.magic == 0x79817981;
    const std::uint32_t code_offset = golden ? kHeaderLength : 2 * kHeaderLength;
    std::vector<std::uint8_t> file(code_offset + spec.code_length, 0);
    for (std::uint32_t i = 0; i < spec.code_length; ++i)
        file[code_offset + i] = static_cast<std::uint8_t>(spec.fill + i);
    if (!golden) {
        for (std::uint32_t i = 0; i < kHeaderLength; ++i)
            file[kHeaderLength + i] = static_cast<std::uint8_t>(0xA0 ^ i);
    }
    put32(file, 0x00, spec.magic);
    put32(file, 0x04, spec.kind);
    file[0x08] = spec.series_code;
    put32(file, 0x14, kHeaderLength); // CRC range: everything after the header
    put32(file, 0x18, static_cast<std::uint32_t>(file.size()) - kHeaderLength);
    if (golden) {
        put32(file, 0x1C, kHeaderLength);
        put32(file, 0x20, spec.code_address);
        put32(file, 0x24, spec.code_length);
        put32(file, 0x28, 0);
        put32(file, 0x2C, kConfigPage);
        put32(file, 0x30, kHeaderLength);
    } else {
        put32(file, 0x1C, 0);
        put32(file, 0x20, kConfigPage);
        put32(file, 0x24, 2 * kHeaderLength + spec.code_length);
    }
    for (int i = 0; i < 5; ++i)
        put32(file, 0x4C + 4 * static_cast<std::size_t>(i), spec.version[i]);
    put32(file, 0x10,
          crc32_update(0, file.data() + kHeaderLength,
                       static_cast<std::uint32_t>(file.size()) - kHeaderLength));
    return file;
}

} // namespace testing_support
