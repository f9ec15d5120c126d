#include "crc32.h"

#include <array>

namespace {

using Crc32Table = std::array<std::uint32_t, 256>;

Crc32Table build_table() {
    Crc32Table table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

const Crc32Table& table() {
    // Initialisation of a function-local static is thread-safe.
    static const Crc32Table t = build_table();
    return t;
}

} // namespace

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t length) {
    const Crc32Table& t = table();
    const auto* p = static_cast<const std::uint8_t*>(data);
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i)
        crc = t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
