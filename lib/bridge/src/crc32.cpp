#include "crc32.h"

#include <zlib.h>

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t length) {
    // zlib's CRC-32 has the same polynomial, initial and final value, continues a previous value
    // the same way, and works on several bytes at a time.
    return static_cast<std::uint32_t>(
        crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(length)));
}
