/*
 * Models the chip's register space: a block of kRegisterBlockSpan bytes at a base chosen from the
 * INQUIRY revision, plus a link state register at a fixed address. Identification registers are
 * built from the chip preset and never change. Any other offset in the block reads 0 until it is
 * written, and writable_ holds only nonzero values so it can be saved and restored.
 */
#include "registers.h"

#include <cstring>

namespace sim {

std::uint32_t register_base_for_revision(const char* inquiry_revision) {
    if (std::strcmp(inquiry_revision, "1.00") == 0 || std::strcmp(inquiry_revision, "2.00") == 0)
        return kRegisterBaseOld;
    return kRegisterBaseNew;
}

Registers::Registers(const ChipPreset& preset)
    : base_(register_base_for_revision(preset.inquiry_revision)) {
    // The package field sits at bit 27 (three bits) in the old block and bit 28 in the new one.
    const unsigned package_shift = base_ == kRegisterBaseOld ? 27 : 28;
    fixed_[reg::kPackage] = static_cast<std::uint32_t>(preset.package) << package_shift;
    fixed_[reg::kInternalId] = static_cast<std::uint32_t>(preset.int_id) << 16;
    fixed_[reg::kHardwareId] = static_cast<std::uint32_t>(preset.hwid) << 16 | preset.hw_revision;
}

bool Registers::is_identification(std::uint32_t offset) const {
    return fixed_.count(offset) != 0;
}

std::uint32_t Registers::at(std::uint32_t offset) const {
    if (auto it = fixed_.find(offset); it != fixed_.end())
        return it->second;
    auto it = writable_.find(offset);
    return it == writable_.end() ? 0 : it->second;
}

std::optional<std::uint32_t> Registers::read(std::uint32_t address) const {
    if (address == kLinkStateRegister)
        return link_state_;
    // The subtraction is unsigned, so an address below the base wraps to a large offset and fails
    // the span check. With the old base, 0xB3500010 is offset 0x10, while 0xB34FFFFC is rejected.
    const std::uint32_t offset = address - base_;
    if (offset >= kRegisterBlockSpan || offset % 4 != 0)
        return std::nullopt;
    return at(offset);
}

bool Registers::write(std::uint32_t address, std::uint32_t value) {
    if (address == kLinkStateRegister)
        return true; // status register: the link decides, writes have no effect
    const std::uint32_t offset = address - base_;
    if (offset >= kRegisterBlockSpan || offset % 4 != 0)
        return false;
    // A write to an identification register still reports success but changes nothing.
    if (!is_identification(offset))
        restore(offset, value);
    return true;
}

void Registers::restore(std::uint32_t offset, std::uint32_t value) {
    if (is_identification(offset) || offset >= kRegisterBlockSpan)
        return;
    // Erasing on 0 keeps writable() free of zeros, and an absent entry reads as 0 anyway, so both
    // give the same value.
    if (value == 0)
        writable_.erase(offset);
    else
        writable_[offset] = value;
}

} // namespace sim
