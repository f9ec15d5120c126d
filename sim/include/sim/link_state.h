#pragma once

#include <cstdint>

namespace sim {

// USB 3 link states as the link state register reports them (bits 0..2).
constexpr std::uint8_t kLinkStateHighSpeed = 0;
constexpr std::uint8_t kLinkStateSuperSpeed = 4;
constexpr std::uint8_t kLinkStateSuperSpeedPlus = 5;

} // namespace sim
