#pragma once
// One chunk of the shadow MBR as the firmware's write buffer carries it.

#include "block_fields.h"

#include <cstdint>

namespace sim::opal {

struct MbrChunk {
    Bytes password;        // Admin1's password, checked when a chunk opens the write session
    bool first = false;    // opens the write session
    bool last = false;     // closes it after this chunk is stored
    std::uint8_t mode = 0; // 0: data right after the header; 1: framed (head and tail room)
    std::uint32_t image_offset = 0;
    std::uint32_t data_length = 0;
    const std::uint8_t* data = nullptr; // points into the buffer given to parse_mbr_chunk
};

// Reads the chunk in `buffer` (`length` bytes, within the chunk size limits). Returns
// kStatusSuccess and fills `chunk`, or kStatusInvalidParameter when a flag or the mode is not 0
// or 1, the password count exceeds its field, or the data would not fit inside the buffer.
std::uint8_t parse_mbr_chunk(const std::uint8_t* buffer, std::uint32_t length, MbrChunk* chunk);

} // namespace sim::opal
