// Serial patterns: a series writes its values into the SERIAL text the way the file counter does.

#include "serial_pattern.h"

#include <gtest/gtest.h>

namespace {

// last is the largest value that fits the counter's width: six decimal digits give 999999, and
// four hex digits after "0x" give 0xffff. The 22-digit counter is limited to the largest signed
// 64-bit value. serial_for pads the value with zeros to that width.
TEST(SerialPattern, ValuesTakeTheFirstCounterAtItsWidth) {
    struct Case {
        const char* text;
        std::uint64_t counter, last, value;
        const char* serial;
    };
    const Case cases[] = {
        {"KVL+000100", 100, 999999, 101, "KVL+000101"},
        {"SN+0x00ff+B2", 0xff, 0xffff, 0x100, "SN+0x0100+B2"},
        {"A+09+7", 9, 99, 42, "A+42+7"}, // only the first counter moves
        {"0099+", 99, 9999, 5, "0005"},
        {"X+0000000000000000000000", 0, 9223372036854775807ull, 7, "X+0000000000000000000007"},
    };
    for (const Case& c : cases) {
        SerialPattern p;
        std::string error;
        ASSERT_TRUE(SerialPattern::parse(c.text, &p, &error)) << c.text << ": " << error;
        EXPECT_EQ(p.counter, c.counter) << c.text;
        EXPECT_EQ(p.last, c.last) << c.text;
        EXPECT_EQ(p.serial_for(c.value), c.serial) << c.text;
    }
}

// Refused texts: one with no digits at all, one whose counter is judged invalid, and one with "0x"
// but no hex digits after it.
TEST(SerialPattern, TextsWithoutAUsableCounterAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"KVLDISK", "has no counter"},
        {"+0001", "invalid counter"},
        {"SN+0x+B", "without digits"},
    };
    for (const auto& [text, says] : cases) {
        SerialPattern p;
        std::string error;
        EXPECT_FALSE(SerialPattern::parse(text, &p, &error)) << text;
        // The error is matched by substring, so the wording around the phrase may change.
        EXPECT_NE(error.find(says), std::string::npos) << text << ": " << error;
    }
}

} // namespace
