/*
 * Converts a firmware version record to and from five little-endian 32-bit words at 4-byte steps,
 * 20 bytes in all, and renders it as text.
 */
#include "fw_version.h"

#include "byte_order.h"

#include <cstdio>

namespace {
namespace word {
// Byte offsets of each word within the record.
constexpr std::size_t kMajor = 0;
constexpr std::size_t kMinor = 4;
constexpr std::size_t kThird = 8;
constexpr std::size_t kReserved = 12;
constexpr std::size_t kBuildDate = 16;
} // namespace word
} // namespace

FwVersionRecord FwVersionRecord::decode(const std::uint8_t* bytes) {
    FwVersionRecord r;
    r.major = get_le32(bytes + word::kMajor);
    r.minor = get_le32(bytes + word::kMinor);
    r.third = get_le32(bytes + word::kThird);
    r.reserved = get_le32(bytes + word::kReserved);
    r.build_date = get_le32(bytes + word::kBuildDate);
    return r;
}

void FwVersionRecord::encode(std::uint8_t* bytes) const {
    put_le32(bytes + word::kMajor, major);
    put_le32(bytes + word::kMinor, minor);
    put_le32(bytes + word::kThird, third);
    put_le32(bytes + word::kReserved, reserved);
    put_le32(bytes + word::kBuildDate, build_date);
}

// Each part is cast to int and printed in decimal, so 1, 2 and 30 give "1.2.30".
std::string FwVersionRecord::version_text() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d.%d.%d", static_cast<int>(major), static_cast<int>(minor),
                  static_cast<int>(third));
    return buf;
}

// The number is padded with leading zeros to eight digits, only the last eight are kept, and the
// result is split 4.2.2. So 1234567 becomes "0123.45.67", and 123456789 keeps "23456789" to give
// "2345.67.89".
std::string FwVersionRecord::build_date_text() const {
    std::string digits = std::to_string(build_date);
    if (digits.size() < 8)
        digits.insert(0, 8 - digits.size(), '0');
    digits = digits.substr(digits.size() - 8);
    return digits.substr(0, 4) + "." + digits.substr(4, 2) + "." + digits.substr(6, 2);
}
