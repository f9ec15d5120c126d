#pragma once
// SerialPattern: how a series turns counter values into serial texts. It is a configuration
// file's SERIAL text: the literal parts stay, the first counter takes the value, zero-filled to
// the counter's width, exactly as the file counter's increment would write it.

#include <cstdint>
#include <string>

struct SerialPattern {
    std::string text;          // the SERIAL text, "+" markers included
    std::uint64_t counter = 0; // the value its first counter holds
    std::uint64_t last = 0;    // the largest value the counter's width holds (at most 2^63-1)

    // False with a message when the text has no counter, a counter without digits, or an
    // invalid one (an empty segment, a value past 2^64 - 1).
    static bool parse(const std::string& text, SerialPattern* pattern, std::string* error);

    // The serial text of `value` (markers included, as the file would hold it); value <= last.
    std::string serial_for(std::uint64_t value) const;
};
