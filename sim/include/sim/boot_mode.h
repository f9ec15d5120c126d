#pragma once

#include <cstdint>
#include <string>

namespace sim {

// What the chip runs; the values are the tool's boot mode numbers.
enum class BootMode : std::uint8_t { Rom = 1, Flash = 2, Golden = 3 };

const char* boot_mode_name(BootMode mode); // "Rom", "Flash", "Golden"
// Parses a name as boot_mode_name gives it; false for anything else.
bool parse_boot_mode(const std::string& text, BootMode* mode);

} // namespace sim
