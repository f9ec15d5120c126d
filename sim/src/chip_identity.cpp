/*
 * Gives each virtual bridge its identity. IcUuidSource resolves the seed, drawing two values from
 * the system random source when it is 0, and runs splitmix64 from it. next() hands out the low 32
 * bits of each step, skipping any uuid already given or noted, and bridge_usb_id prints the chip
 * series as two uppercase hex digits.
 */
#include "chip_identity.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace sim {

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

std::uint64_t seed_or_random(std::uint64_t seed) {
    if (seed != 0)
        return seed;
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) | rd();
}

} // namespace

// seed_ is declared before state_, so state_ starts from the resolved seed, not from a raw 0.
IcUuidSource::IcUuidSource(std::uint64_t seed) : seed_(seed_or_random(seed)), state_(seed_) {}

std::uint32_t IcUuidSource::next() {
    for (;;) {
        const auto v = static_cast<std::uint32_t>(splitmix64(state_));
        if (v == 0 || v == 0xFFFFFFFF || std::find(used_.begin(), used_.end(), v) != used_.end())
            continue;
        used_.push_back(v);
        return v;
    }
}

void IcUuidSource::note_used(std::uint32_t uuid) {
    used_.push_back(uuid);
}

std::string bridge_usb_id(const ChipPreset& preset) {
    char buf[32];
    // Series 11, for example, gives the ending 440B.
    std::snprintf(buf, sizeof buf, "VID_5D2F&PID_44%02X", preset.series);
    return buf;
}

} // namespace sim
