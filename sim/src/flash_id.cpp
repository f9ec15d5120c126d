/*
 * Maps a 24-bit flash id to a capacity in bytes, or 0 when the id is not known. flash_size_for_id
 * splits the id into a maker byte (bits 16..23), a type byte (bits 8..15) and a capacity byte
 * (bits 0..7). It settles two fixed ids first, then tries the capacity code for makers in
 * kCapacityCodeMakers, and only after that the per-maker tables in sst_size and atmel_size.
 */
#include "sim/flash_id.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

constexpr std::uint32_t kKiB = 1024;

// Makers whose parts follow the JEDEC capacity code (capacity byte n: 2^n bytes).
constexpr std::array<std::uint8_t, 16> kCapacityCodeMakers = {
    0xC2, 0x20, 0x01, 0x1F, 0xC8, 0x1C, 0x9D, 0x37, 0xF8, 0xEF, 0x85, 0xA1, 0x68, 0x5E, 0xB3, 0x0B};

// The capacity codes the list knows: 0x10..0x19 and 0x20 (64 MiB).
std::uint32_t capacity_code_size(std::uint8_t capacity) {
    // Each step above 0x10 doubles 64 KiB: capacity 0x12 gives 64 KiB << 2 = 256 KiB, and 0x19
    // gives 32 MiB.
    if (capacity >= 0x10 && capacity <= 0x19)
        return (64u * kKiB) << (capacity - 0x10);
    if (capacity == 0x20)
        return 64u * kKiB * kKiB;
    return 0;
}

std::uint32_t sst_size(std::uint8_t type, std::uint8_t capacity) {
    const auto device = static_cast<std::uint16_t>(type << 8 | capacity);
    if (type == 0x48)
        return 64 * kKiB;
    if (type == 0x49)
        return 128 * kKiB;
    // The tests run in order and the first match wins: device 0x258E is caught by the 512 KiB test
    // below before the capacity 0x8E test that would give 1 MiB.
    if (device == 0x2612 || device == 0x258C || type == 0x43)
        return 256 * kKiB;
    if (device == 0x258E || capacity == 0x14)
        return 512 * kKiB;
    if (capacity == 0x18 || capacity == 0x8E || type == 0x5B || type == 0x5A)
        return 1024 * kKiB;
    switch (capacity) {
    case 0x41:
        return 2048 * kKiB;
    case 0x42:
        return 4096 * kKiB;
    case 0x43:
        return 8192 * kKiB;
    default:
        return 0;
    }
}

std::uint32_t atmel_size(std::uint8_t type, std::uint8_t capacity) {
    // The type goes in the high byte and the capacity in the low one, so type 0x87 with capacity
    // 0x01 makes 0x8701, which is 4 MiB.
    switch (type << 8 | capacity) {
    case 0x2300:
        return 256 * kKiB;
    case 0x2400:
        return 512 * kKiB;
    case 0x2500:
        return 1024 * kKiB;
    case 0x2600:
        return 2048 * kKiB;
    case 0x2700:
    case 0x8701:
        return 4096 * kKiB;
    case 0x2800:
    case 0x8801:
        return 8192 * kKiB;
    case 0x2900:
    case 0x8901:
        return 16384 * kKiB;
    default:
        return 0;
    }
}

} // namespace

std::uint32_t flash_size_for_id(std::uint32_t flash_id) {
    const auto capacity = static_cast<std::uint8_t>(flash_id);
    const auto type = static_cast<std::uint8_t>(flash_id >> 8);
    const auto maker = static_cast<std::uint8_t>(flash_id >> 16);

    // These two come before the capacity code, which for maker 0x01 would read 0x15 as 64 KiB << 5
    // = 2 MiB instead of 4 MiB.
    if (maker == 0x01 && type == 0x02 && capacity == 0x15)
        return 4096 * kKiB;
    if (maker == 0x01 && type == 0x02 && capacity == 0x16)
        return 8192 * kKiB;
    const bool capacity_maker = std::find(kCapacityCodeMakers.begin(), kCapacityCodeMakers.end(),
                                          maker) != kCapacityCodeMakers.end();
    // A listed maker whose capacity byte is not a known code falls through here, so maker 0x1F
    // still reaches atmel_size.
    if (capacity_maker) {
        if (const std::uint32_t size = capacity_code_size(capacity))
            return size;
    }
    if (maker == 0xBF)
        return sst_size(type, capacity);
    if (maker == 0x1F)
        return atmel_size(type, capacity);
    return 0;
}

} // namespace sim
