#pragma once
// Serial-number counters in a configuration text. "+" splits the text into segments: a segment
// starting with 0x or 0X is a hex counter, one of decimal digits only is a decimal counter, any
// other is literal text. Incrementing moves the first counter only and keeps its digit count.

#include <cstdint>
#include <stdexcept>
#include <string>

// A counter that has no room left for the next serial: a wrap would issue a serial again.
class SerialCounterExhausted : public std::overflow_error {
public:
    // what() is "serial counter exhausted: " and the configured text.
    explicit SerialCounterExhausted(const std::string& text);
};

// Adds n to the first counter of `text` and gives the new text: the counter is zero-filled to
// the digit count it had; a hex counter is rebuilt as "0x" and lower-case digits. A text without
// a counter comes back unchanged. A "+" at the very end makes no segment and is dropped.
// Throws std::invalid_argument("invalid stoull argument") when a segment is empty (a leading "+"
// or "++"), std::out_of_range("stoull argument out of range") when a counter exceeds 2^64 - 1,
// and SerialCounterExhausted when the result would not fit the counter's digits (999 + 1) or
// leave 0 .. 2^64 - 1: it never starts again from zero.
std::string increment_serial_text(const std::string& text, std::int64_t n);

// Whether `text` holds a counter that an increment would move (a "+"-separated segment of
// decimal digits, or one starting with 0x / 0X). Throws as increment_serial_text does for a text
// it could not increment.
bool serial_text_has_counter(const std::string& text);

// The first counter of a SERIAL text: where the increment would act.
struct SerialCounter {
    bool hex = false;        // "0x" counter; otherwise decimal
    std::size_t digits = 0;  // digit characters after any prefix: the width the counter keeps
    std::uint64_t value = 0; // as increment_serial_text reads it
};

// False when the text has no counter. Throws what increment_serial_text throws.
bool first_serial_counter(const std::string& text, SerialCounter* counter);
