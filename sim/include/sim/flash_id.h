#pragma once
// The serial flash on a bridge board: its id, as command 0xC2 reports it, and the size it has.

#include <cstdint>

namespace sim {

// Id bytes in answer order: byte 0 capacity, byte 1 memory type, byte 2 manufacturer, byte 3 0.
constexpr std::uint32_t make_flash_id(std::uint8_t manufacturer, std::uint8_t type,
                                      std::uint8_t capacity) {
    return static_cast<std::uint32_t>(capacity) | static_cast<std::uint32_t>(type) << 8 |
           static_cast<std::uint32_t>(manufacturer) << 16;
}

// A 4 MiB part; what a new virtual bridge carries unless told otherwise.
constexpr std::uint32_t kDefaultFlashId = make_flash_id(0xEF, 0x40, 0x16);

// Size in bytes of the flash with this id, by the flash product list; 0 for an id it lacks.
std::uint32_t flash_size_for_id(std::uint32_t flash_id);

} // namespace sim
