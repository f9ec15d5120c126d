#pragma once
// CRC-32 as zlib and IEEE 802.3 compute it (reflected polynomial 0xEDB88320, initial and final
// value 0xFFFFFFFF), by zlib itself. Safe from any thread.

#include <cstddef>
#include <cstdint>

// Continues `crc` (0 to start) over `length` bytes and returns the new value, so
// crc32_update(crc32_update(0, a), b) equals the CRC of a followed by b.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t length);
