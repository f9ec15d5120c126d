#pragma once
// One-time-programmable eFuse bytes over a 16-bit address space. A byte goes once from 0xFF
// (never programmed) to its value; programming a programmed byte leaves it as it is.

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

constexpr std::uint32_t kEfuseSize = 0x10000;
constexpr std::uint16_t kIcUuidAddress = 0xFC; // 32-bit little-endian, 0xFC..0xFF

class Efuse {
public:
    Efuse();

    std::uint8_t read(std::uint16_t address) const { return bytes_[address]; }
    // Returns true when the byte took the value (it was unprogrammed).
    bool program(std::uint16_t address, std::uint8_t value);
    // How often a programmed byte was programmed again (since power-on of this model).
    std::uint64_t reprogram_attempts() const { return refused_; }

    // Burns the chip's own id at manufacture.
    void set_ic_uuid(std::uint32_t uuid);
    std::uint32_t ic_uuid() const;

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // Restores saved bytes; false when the size is wrong.
    bool load(const std::vector<std::uint8_t>& bytes);

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t refused_ = 0;
};

} // namespace sim
