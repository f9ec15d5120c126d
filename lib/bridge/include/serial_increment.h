#pragma once
// Serial-number counters in a configuration text. "+" splits the text into segments: a segment
// starting with 0x or 0X is a hex counter, one of decimal digits only is a decimal counter, any
// other is literal text. Incrementing moves the first counter only and keeps its digit count.

#include <cstdint>
#include <stdexcept>
#include <string>

// Adds n (modulo 2^64) to the first counter of `text` and gives the new text: the counter is
// zero-filled to the digit count it had and keeps only that many low-order digits (999 + 1 gives
// 000); a hex counter is rebuilt as "0x" and lower-case digits. A text without a counter comes
// back unchanged. A "+" at the very end makes no segment and is dropped.
// Throws std::invalid_argument("invalid stoull argument") when a segment is empty (a leading "+"
// or "++"), and std::out_of_range("stoull argument out of range") when a counter exceeds
// 2^64 - 1.
std::string increment_serial_text(const std::string& text, std::uint64_t n);

// The first counter of a SERIAL text: where the increment would act.
struct SerialCounter {
    bool hex = false;        // "0x" counter; otherwise decimal
    std::size_t digits = 0;  // digit characters after any prefix: the width the counter keeps
    std::uint64_t value = 0; // as increment_serial_text reads it
};

// False when the text has no counter. Throws what increment_serial_text throws.
bool first_serial_counter(const std::string& text, SerialCounter* counter);
