#pragma once
// The chip's register space as commands 0xA2 and 0x23 reach it: the miscellaneous register block
// at the base that the INQUIRY revision selects, and the absolute USB 3 link state register.

#include "sim/chip_presets.h"
#include "sim/link_state.h"

#include <cstdint>
#include <map>
#include <optional>

namespace sim {

constexpr std::uint32_t kRegisterBaseOld = 0xB3500000; // INQUIRY revision "1.00" or "2.00"
constexpr std::uint32_t kRegisterBaseNew = 0xB3700000; // any other revision
constexpr std::uint32_t kRegisterBlockSpan = 0x1000;
constexpr std::uint32_t kLinkStateRegister = 0xB300C70C;

namespace reg {
constexpr std::uint32_t kPackage = 0x10;
constexpr std::uint32_t kInternalId = 0xC4;
constexpr std::uint32_t kHardwareId = 0xC8;
constexpr std::uint32_t kTrackId = 0xD8;
constexpr std::uint32_t kFirmwareControl = 0xF8; // bit 0: force USB 2 at the next restart
} // namespace reg

constexpr std::uint32_t kForceUsb2Bit = 0x1;

std::uint32_t register_base_for_revision(const char* inquiry_revision);

class Registers {
public:
    explicit Registers(const ChipPreset& preset);

    std::uint32_t base() const { return base_; }

    // A 4-byte aligned register inside the block or the link state register; nullopt for an
    // address that maps to none.
    std::optional<std::uint32_t> read(std::uint32_t address) const;
    // False for an address that maps to no register. Identification registers ignore writes.
    bool write(std::uint32_t address, std::uint32_t value);

    std::uint32_t track_id() const { return at(reg::kTrackId); }
    std::uint32_t firmware_control() const { return at(reg::kFirmwareControl); }
    std::uint8_t link_state() const { return link_state_; }
    void set_link_state(std::uint8_t state) { link_state_ = state & 0x7; }

    // Offsets and values of the writable registers that hold something, for persistence.
    const std::map<std::uint32_t, std::uint32_t>& writable() const { return writable_; }
    void restore(std::uint32_t offset, std::uint32_t value);

private:
    std::uint32_t at(std::uint32_t offset) const;
    bool is_identification(std::uint32_t offset) const;

    std::uint32_t base_;
    std::map<std::uint32_t, std::uint32_t> fixed_;    // identification registers
    std::map<std::uint32_t, std::uint32_t> writable_; // offset -> value; absent reads 0
    std::uint8_t link_state_ = kLinkStateSuperSpeed;
};

} // namespace sim
