/*
 * Turns a SERIAL text such as SN+0001 into a SerialPattern. The pattern holds the text, its
 * counter's value and the largest value the counter's digit width can hold, capped at the signed
 * 64-bit maximum. serial_for makes the serial for any value by stepping the text's counter by the
 * difference, through increment_serial_text.
 */
#include "serial_pattern.h"

#include "serial_increment.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

// Values go into signed 64-bit columns on both databases.
constexpr std::uint64_t kLargestStored =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Builds the all-highest-digit value one digit at a time and returns the cap once another digit
// would pass it: 4 decimal digits give 9999, 4 hex digits give 0xffff = 65535.
std::uint64_t largest_of_width(const SerialCounter& c) {
    const std::uint64_t base = c.hex ? 16 : 10;
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < c.digits; ++i) {
        // This is largest * base + (base - 1) > kLargestStored, rearranged so the test itself
        // cannot overflow.
        if (largest > (kLargestStored - (base - 1)) / base)
            return kLargestStored;
        largest = largest * base + (base - 1);
    }
    return largest;
}

} // namespace

bool SerialPattern::parse(const std::string& text, SerialPattern* pattern, std::string* error) {
    SerialCounter c;
    try {
        // A false result and an exception from the counter parser both become an error message
        // here.
        if (!first_serial_counter(text, &c)) {
            *error =
                "the SERIAL text \"" + text + "\" has no counter (mark it with +, e.g. SN+0001)";
            return false;
        }
    } catch (const std::exception& e) {
        *error = "the SERIAL text \"" + text + "\" has an invalid counter: " + e.what();
        return false;
    }
    if (c.digits == 0) {
        *error = "the SERIAL text \"" + text + "\" has a counter without digits";
        return false;
    }
    if (c.value > kLargestStored) {
        *error =
            "the SERIAL text \"" + text + "\" has a counter beyond what a pool stores (2^63 - 1)";
        return false;
    }
    pattern->text = text;
    pattern->counter = c.value;
    // The top of the range: a series of this pattern issues values up to last.
    pattern->last = largest_of_width(c);
    return true;
}

std::string SerialPattern::serial_for(std::uint64_t value) const {
    // Both lie in 0 .. 2^63 - 1, so the step fits; a value below the text's own counter is a
    // step down.
    return increment_serial_text(text, static_cast<std::int64_t>(value) -
                                           static_cast<std::int64_t>(counter));
}
