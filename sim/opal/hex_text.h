#pragma once
// Bytes as lower-case hex text, for the JSON state.

#include <cstdint>
#include <string>
#include <vector>

namespace sim::opal {

std::string to_hex(const std::uint8_t* data, std::size_t length);

// False when `text` is not an even number of hex digits.
bool from_hex(const std::string& text, std::vector<std::uint8_t>* out);

} // namespace sim::opal
