/*
 * Converts bytes to lower-case hex text and back. The parser also accepts upper-case digits, so
 * hand-edited text still loads, while the writer always emits lower case.
 */
#include "hex_text.h"

namespace sim::opal {

namespace {

// Returns the value of one hex digit, or -1 for any other character, which from_hex treats as
// failure.
int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string to_hex(const std::uint8_t* data, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // High nibble first: byte 0xA7 becomes "a7".
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

bool from_hex(const std::string& text, std::vector<std::uint8_t>* out) {
    if (text.size() % 2 != 0)
        return false;
    // Bytes are built in a local vector, so `out` keeps its old contents on failure. Empty text
    // yields an empty vector and true.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit_value(text[i]);
        const int low = digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(std::uint8_t(high << 4 | low));
    }
    *out = std::move(bytes);
    return true;
}

} // namespace sim::opal
