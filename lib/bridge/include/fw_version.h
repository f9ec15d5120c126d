#pragma once
// The 20-byte firmware version record: five little-endian words (major, minor, third number,
// one word not interpreted, build date as the decimal number YYYYMMDD). The running firmware
// reports it, flash holds it at the series' record address, and image headers carry it.

#include <cstdint>
#include <string>

constexpr std::uint32_t FW_VERSION_RECORD_SIZE = 20;

struct FwVersionRecord {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t third = 0;
    std::uint32_t reserved = 0;
    std::uint32_t build_date = 0; // YYYYMMDD as a decimal number

    // `bytes` holds FW_VERSION_RECORD_SIZE bytes.
    static FwVersionRecord decode(const std::uint8_t* bytes);
    void encode(std::uint8_t* bytes) const;

    // "major.minor.third"
    std::string version_text() const;
    // "YYYY.MM.DD"; a date of fewer than eight digits is padded with leading zeros first.
    std::string build_date_text() const;
};
