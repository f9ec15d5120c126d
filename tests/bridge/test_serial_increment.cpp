/*
 * Tests the serial counter: increment_serial_text adds n to the first counter segment, keeping its
 * width and its decimal or hex form, and returns text with no counter unchanged. A result that
 * won't fit the segment's width, or that goes below zero, throws SerialCounterExhausted. An empty
 * segment throws invalid_argument, and a segment above 64 bits throws out_of_range.
 * serial_text_has_counter reports whether any counter is present.
 */
#include "serial_increment.h"

#include <gtest/gtest.h>

namespace {

struct IncrementCase {
    std::string text;
    std::int64_t n;
    std::string expected;
};

class SerialIncrement : public ::testing::TestWithParam<IncrementCase> {};

TEST_P(SerialIncrement, MovesTheFirstCounterOnly) {
    const IncrementCase& c = GetParam();
    EXPECT_EQ(increment_serial_text(c.text, c.n), c.expected);
}

// "A+0x1G" reads only the 1, so 1+1 gives 02 at width 2 and drops the G. "SN+0xZZ" reads no
// digits, so 0+1 gives 01 at width 2. "12345" is a counter as a whole. Only the first of two
// counters moves, and a step of -1 counts down.
INSTANTIATE_TEST_SUITE_P(
    Counters, SerialIncrement,
    ::testing::Values(IncrementCase{"ABC+0099", 1, "ABC+0100"},
                      IncrementCase{"ABC+998", 1, "ABC+999"}, // the last serial of its width
                      IncrementCase{"0x0F+12", 1, "0x10+12"},
                      IncrementCase{"A+0x1G", 1, "A+0x02"}, // digits read stop at G; width 2
                      IncrementCase{"0099+", 1, "0100"},    // the trailing marker is dropped
                      IncrementCase{"SN+0x00ff+B2", 1, "SN+0x0100+B2"},
                      IncrementCase{"SN+0X00FF", 1, "SN+0x0100"}, // rebuilt in lower case
                      IncrementCase{"SN+0xZZ", 1, "SN+0x01"}, IncrementCase{"12345", 5, "12350"},
                      IncrementCase{"A+0001+B+0005", 3, "A+0004+B+0005"},
                      IncrementCase{"A+0010", -1, "A+0009"},
                      IncrementCase{"ABC123", 1, "ABC123"}, // no counter: unchanged
                      IncrementCase{"A+18446744073709551614", 1, "A+18446744073709551615"},
                      IncrementCase{"", 1, ""}));

// A counter never starts again from zero: that would issue a serial a second time.
TEST(SerialIncrementErrors, ACounterWithoutRoomIsExhausted) {
    // Each text lacks room: 999+1 and 9991+9 need another digit, "SN+0x" has width zero, "A+0000"
    // would go below zero, and the padded hex value is already the 64-bit maximum, so its unused
    // leading zeros give no room.
    const struct {
        const char* text;
        std::int64_t n;
    } cases[] = {{"A+999", 1},
                 {"ABC+9999+7", 1},
                 {"SN+0xff", 1},
                 {"SN+0x", 1},
                 {"A+18446744073709551615", 1},
                 {"A+0x00000000000000000000ffffffffffffffff", 1},
                 {"A+0000", -1},
                 {"A+9991", 9}};
    for (const auto& c : cases) {
        try {
            increment_serial_text(c.text, c.n);
            ADD_FAILURE() << c.text << " was incremented";
        } catch (const SerialCounterExhausted& e) {
            // The message is a fixed prefix followed by the whole text as given.
            EXPECT_EQ(std::string(e.what()), std::string("serial counter exhausted: ") + c.text);
        }
    }
    // One below the maximum, the same padded form still steps and keeps its full width.
    EXPECT_EQ(increment_serial_text("A+0x00000000000000000000fffffffffffffffe", 1),
              "A+0x00000000000000000000ffffffffffffffff");
}

TEST(SerialIncrement, CounterPresence) {
    EXPECT_TRUE(serial_text_has_counter("KVL+0001"));
    EXPECT_TRUE(serial_text_has_counter("0x0F+AB"));
    EXPECT_TRUE(serial_text_has_counter("12345"));
    EXPECT_FALSE(serial_text_has_counter("ABC123"));
    EXPECT_FALSE(serial_text_has_counter("KVL-SERIAL"));
    EXPECT_FALSE(serial_text_has_counter(""));
    // The presence check also throws on an empty segment, rather than answering false.
    EXPECT_THROW(serial_text_has_counter("+0001"), std::invalid_argument);
}

TEST(SerialIncrementErrors, EmptySegmentIsAnInvalidArgument) {
    // The empty segment stands at the start, between two markers, and as the whole text.
    for (const char* text : {"+0001", "A++0001", "+"}) {
        try {
            increment_serial_text(text, 1);
            ADD_FAILURE() << text << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid stoull argument") << text;
        }
    }
}

TEST(SerialIncrementErrors, CounterAboveSixtyFourBitsIsOutOfRange) {
    // In the third text the first counter is only 1, yet a later segment above 64 bits still
    // throws, so every segment is converted, not only the one that moves.
    for (const char* text :
         {"A+18446744073709551616", "0x10000000000000000", "A+1+0x1ffffffffffffffff"}) {
        try {
            increment_serial_text(text, 1);
            ADD_FAILURE() << text << " was accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "stoull argument out of range") << text;
        }
    }
}

} // namespace
