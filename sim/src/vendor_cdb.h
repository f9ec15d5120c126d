#pragma once
// Written from the chip's side on purpose, apart from the host headers, to catch their faults.
// The vendor CDB as the chip decodes it: 16 bytes, little-endian fields.

#include <cstddef>
#include <cstdint>

namespace sim::vendor_cdb {

constexpr std::uint8_t kCdbLength = 16;
constexpr std::uint8_t kOpRead = 0xE2;  // data in
constexpr std::uint8_t kOpWrite = 0xE3; // data out

constexpr std::size_t kOpcode = 0;
constexpr std::size_t kCommand = 4;
constexpr std::size_t kSubCommand = 5;
constexpr std::size_t kAddress = 8; // 32-bit little-endian
constexpr std::size_t kLength = 12; // 32-bit little-endian

inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void put_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Command bytes (CDB byte 4).
namespace cmd {
constexpr std::uint8_t kMemoryRead = 0x92;
constexpr std::uint8_t kEfuseRead = 0x96;
constexpr std::uint8_t kRegisterRead = 0xA2;
constexpr std::uint8_t kVersionRecord = 0xA5;
constexpr std::uint8_t kBootState = 0xA6;
constexpr std::uint8_t kOpalIn = 0xA8;
constexpr std::uint8_t kDebugBlock = 0xB5;
constexpr std::uint8_t kFlashId = 0xC2;
constexpr std::uint8_t kIcUuid = 0xC3;
constexpr std::uint8_t kMaxBuffer = 0xCA;
constexpr std::uint8_t kHwDmaState = 0xCB;
constexpr std::uint8_t kRomUpdateStart = 0x01;
constexpr std::uint8_t kSetWriteAddress = 0x10;
constexpr std::uint8_t kWriteData = 0x11;
constexpr std::uint8_t kEfuseProgram = 0x17;
constexpr std::uint8_t kRegisterWrite = 0x23;
constexpr std::uint8_t kOpalOut = 0x27;
constexpr std::uint8_t kRestart = 0x30;
constexpr std::uint8_t kSetHwDma = 0x4B;
} // namespace cmd

// Fixed parameters of some commands.
constexpr std::uint32_t kMaxBufferAddress = 2;
constexpr std::uint32_t kRomUpdateAddress = 0x2379;
constexpr std::uint32_t kVersionRecordLength = 20;
constexpr std::uint32_t kDebugBlockLength = 116;

} // namespace sim::vendor_cdb
