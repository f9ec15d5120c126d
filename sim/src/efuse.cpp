/*
 * Keeps 64 KiB of fuse bytes that start at 0xFF. program enforces the once-only rule and counts
 * each refusal. set_ic_uuid and load write bytes directly, with neither that check nor the
 * counter.
 */
#include "efuse.h"

namespace sim {

Efuse::Efuse() : bytes_(kEfuseSize, 0xFF) {}

bool Efuse::program(std::uint16_t address, std::uint8_t value) {
    if (bytes_[address] != 0xFF) {
        ++refused_;
        return false;
    }
    bytes_[address] = value;
    return true;
}

void Efuse::set_ic_uuid(std::uint32_t uuid) {
    for (int i = 0; i < 4; ++i)
        bytes_[kIcUuidAddress + i] = static_cast<std::uint8_t>(uuid >> (8 * i));
}

std::uint32_t Efuse::ic_uuid() const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(bytes_[kIcUuidAddress + i]) << (8 * i);
    return v;
}

bool Efuse::load(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != kEfuseSize)
        return false;
    bytes_ = bytes;
    return true;
}

} // namespace sim
