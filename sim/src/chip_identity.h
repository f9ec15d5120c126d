#pragma once
// Who a new virtual bridge is on its bus: an IC uuid that no other bridge of the bus has, drawn
// from the bus's seed, and the USB id its chip series shows.

#include "sim/chip_presets.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One step of splitmix64: well-spread 64-bit values from a counter, the same for the same seed.
std::uint64_t splitmix64(std::uint64_t& state);

class IcUuidSource {
public:
    // A seed of 0 takes one from the system's random source.
    explicit IcUuidSource(std::uint64_t seed);

    // The seed the values are drawn from.
    std::uint64_t seed() const { return seed_; }
    // A uuid not given out or noted before, never 0 or 0xFFFFFFFF.
    std::uint32_t next();
    // A uuid a bridge already has (configured or restored): next() never gives it.
    void note_used(std::uint32_t uuid);

private:
    std::uint64_t seed_;
    std::uint64_t state_;
    std::vector<std::uint32_t> used_;
};

// "VID_5D2F&PID_44<series>".
std::string bridge_usb_id(const ChipPreset& preset);

} // namespace sim
