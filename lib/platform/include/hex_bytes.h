#pragma once
// Bytes as lower-case hex text and back, as the replay traces and the tests write them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Two digits per byte; with `separator`, one between bytes ("0a 1b").
inline std::string to_hex(const std::uint8_t* data, std::size_t length, char separator = '\0') {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (separator != '\0' && i > 0)
            out.push_back(separator);
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0f]);
    }
    return out;
}

// False when the text is not an even run of hex digits (either case); `out` is then undefined.
inline bool from_hex(const std::string& text, std::vector<std::uint8_t>* out) {
    if (text.size() % 2 != 0)
        return false;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out->clear();
    out->reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}
