#pragma once
// Reading and writing the fields of the firmware's parameter blocks.

#include "opal_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sim::opal {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t get_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline void put_le32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(value >> (8 * i));
}

inline void put_be16(std::uint8_t* p, std::uint16_t value) {
    p[0] = std::uint8_t(value >> 8);
    p[1] = std::uint8_t(value);
}

// `text` left-aligned in a field of `width` bytes, padded with spaces; longer text is cut.
inline void put_ascii(std::uint8_t* p, std::uint32_t width, const std::string& text) {
    std::memset(p, ' ', width);
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), width), p);
}

// The password a block carries. False when its count exceeds the field.
inline bool get_password(const std::uint8_t* block, PasswordField field, Bytes* password) {
    const std::uint8_t count = block[field.length_offset];
    if (count > kMaxPasswordLength)
        return false;
    const std::uint8_t* first = block + field.data_offset;
    password->assign(first, first + count);
    return true;
}

// A 0/1 parameter byte. False for any other value.
inline bool get_flag(std::uint8_t byte, bool* flag) {
    if (byte > 1)
        return false;
    *flag = byte == 1;
    return true;
}

} // namespace sim::opal
