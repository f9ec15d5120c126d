#pragma once
// One parameter-page element as PG_p holds it, encoded from a configuration file or decoded from
// a page.

#include <cstdint>
#include <string>
#include <vector>

struct PGParamItem {
    // Encoded: the tag byte followed by the payload. Decoded: the payload without the tag (for a
    // USB string, the character bytes without bLength and descriptor type).
    std::vector<std::uint8_t> raw;
    std::int32_t tag = 0;
    std::string key;
    std::uint32_t width = 0;
    std::uint32_t type = 0; // a PGParamType
    // PHY table and bytes: "xx " per byte; number: "0x" and 2 x width hex digits; strings: text.
    std::string text;
    std::uint64_t number = 0; // the value of a PGP_NUMBER element, 0 otherwise
};
