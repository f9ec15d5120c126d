#pragma once

#include <cstdint>
#include <string>

namespace platform_sim {

// The message text the simulated system gives for an error code; empty for codes it has no
// text for (the caller then says so itself).
std::string system_message(std::uint32_t code);

} // namespace platform_sim
