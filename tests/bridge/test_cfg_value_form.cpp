#include "cfg_value_form.h"
#include "cfg_value_regex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct ValueCase {
    std::string value;
    ParserNodeType type;
    std::uint64_t number;
    std::string text;
    std::vector<std::uint8_t> bytes;
};

class ValueFormTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueFormTest, ClassifiesAndReads) {
    const ValueCase& c = GetParam();
    ParserNode node;
    EXPECT_EQ(classify_cfg_value(c.value, &node), c.type != PNT_NONE);
    EXPECT_EQ(node.type, c.type);
    EXPECT_EQ(node.number, c.number);
    EXPECT_EQ(node.text, c.text);
    EXPECT_EQ(node.bytes, c.bytes);
}

const std::string kLongHexRun(300, 'f');

INSTANTIATE_TEST_SUITE_P(
    Forms, ValueFormTest,
    ::testing::Values(
        // A word with a digit is decimal, read from its start.
        ValueCase{"KVL4410", PNT_DEC, 0, "", {}},
        // A y or n word without a digit is boolean; other words have no form.
        ValueCase{"none", PNT_BOOL, 0, "none", {}}, ValueCase{"abc", PNT_NONE, 0, "", {}},
        // One hex byte is no byte array.
        ValueCase{"ff", PNT_NONE, 0, "", {}}, ValueCase{"05", PNT_DEC, 5, "", {}},
        // Hex digits are taken after the first lower-case x, from the right.
        ValueCase{"0X1F", PNT_HEX, 0, "", {}}, ValueCase{"0x1F", PNT_HEX, 31, "", {}},
        ValueCase{"0x1fZ", PNT_HEX, 0, "", {}}, ValueCase{"0x12 0x34", PNT_HEX, 0x12, "", {}},
        ValueCase{"0x5d2f", PNT_HEX, 0x5d2f, "", {}},
        ValueCase{"0x" + kLongHexRun, PNT_HEX, UINT64_MAX, "", {}},
        ValueCase{"0x1" + std::string(299, '0'), PNT_HEX, 0, "", {}},
        ValueCase{"0x" + std::string(250, '0') + "123456789abcdef0",
                  PNT_HEX,
                  0x123456789abcdef0ull,
                  "",
                  {}},
        // Everything between the first and the last quote.
        ValueCase{"\"a\"b\"", PNT_STRING, 0, "a\"b", {}},
        ValueCase{"x\"KVL 4410\"y", PNT_STRING, 0, "KVL 4410", {}},
        ValueCase{"\"\"", PNT_STRING, 0, "", {}}, ValueCase{"\"", PNT_NONE, 0, "", {}},
        ValueCase{"-5", PNT_DEC, 18446744073709551611ull, "", {}},
        // Signed 64-bit: beyond it the value is clamped (and marked out of range).
        ValueCase{"18446744073709551611", PNT_DEC, INT64_MAX, "", {}},
        ValueCase{"99999999999999999999999", PNT_DEC, INT64_MAX, "", {}},
        ValueCase{"-9223372036854775808", PNT_DEC, 0x8000000000000000ull, "", {}},
        ValueCase{"01 02 FF", PNT_BYTES, 0, "", {0x01, 0x02, 0xff}},
        ValueCase{"00  11", PNT_BYTES, 0, "", {0x00, 0x11}},
        ValueCase{"1f 200 zz", PNT_BYTES, 0, "", {0x1f, 0x00, 0x00}},
        ValueCase{"YES", PNT_BOOL, 1, "yes", {}}, ValueCase{"y", PNT_BOOL, 1, "y", {}},
        ValueCase{"On", PNT_BOOL, 1, "on", {}}, ValueCase{"true", PNT_BOOL, 1, "true", {}},
        ValueCase{"off", PNT_BOOL, 0, "off", {}}, ValueCase{"No", PNT_BOOL, 0, "no", {}},
        // The word must not be followed by a quote; a shorter word may still match.
        ValueCase{"yes\"", PNT_BOOL, 0, "yes\"", {}}, ValueCase{"n\"", PNT_NONE, 0, "", {}},
        ValueCase{"", PNT_NONE, 0, "", {}}));

TEST(ValueFormat, WritesEachTypeBack) {
    ParserNode node;
    ASSERT_TRUE(classify_cfg_value("01 02 FF", &node));
    EXPECT_EQ(format_cfg_value(node), "01 02 ff ");
    ASSERT_TRUE(classify_cfg_value("0x005D2F", &node));
    EXPECT_EQ(format_cfg_value(node), "0x5d2f");
    // Decimals are signed 64-bit: -5 is written back as it was read.
    ASSERT_TRUE(classify_cfg_value("-5", &node));
    EXPECT_EQ(node.number, static_cast<std::uint64_t>(-5));
    EXPECT_EQ(format_cfg_value(node), "-5");
    ASSERT_TRUE(classify_cfg_value("\"a\"b\"", &node));
    EXPECT_EQ(format_cfg_value(node), "\"a\"b\"");
}

TEST(ValueFormat, BooleanKeepsItsWordFamily) {
    const struct {
        const char* word;
        const char* set;
        const char* clear;
    } cases[] = {{"Y", "y", "n"},
                 {"no", "yes", "no"},
                 {"YES", "yes", "no"},
                 {"off", "on", "off"},
                 {"TRUE", "true", "false"},
                 {"none", "true", "false"},
                 {"yes please", "true", "false"}};
    for (const auto& c : cases) {
        ParserNode node;
        ASSERT_TRUE(classify_cfg_value(c.word, &node)) << c.word;
        ASSERT_EQ(node.type, PNT_BOOL) << c.word;
        node.number = 1;
        EXPECT_EQ(format_cfg_value(node), c.set) << c.word;
        node.number = 0;
        EXPECT_EQ(format_cfg_value(node), c.clear) << c.word;
    }
}

TEST(ValueFormat, TrimsOnlySpaces) {
    EXPECT_EQ(trim_cfg_spaces("  a b  "), "a b");
    EXPECT_EQ(trim_cfg_spaces("\ta\t"), "\ta\t");
    EXPECT_EQ(trim_cfg_spaces("    "), "");
}

// The hand-written searches against the regular expressions they stand for.
TEST(ValueFormat, AgreesWithTheRegularExpressions) {
    const std::string alphabet = "01afFxXyYnoes\" Z-";
    std::vector<std::string> values = {""};
    // Every text of up to two characters, then random longer ones from a fixed seed (the fuzz
    // target checks the same agreement on arbitrary input).
    for (int len = 1; len <= 2; ++len) {
        const std::size_t before = values.size();
        for (std::size_t i = 0; i < before; ++i) {
            if (values[i].size() != static_cast<std::size_t>(len - 1))
                continue;
            for (char c : alphabet)
                values.push_back(values[i] + c);
        }
    }
    std::mt19937 rng(4410);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(3, 12);
    for (int i = 0; i < 1500; ++i) {
        std::string v;
        for (int k = length(rng); k > 0; --k)
            v.push_back(alphabet[pick(rng)]);
        values.push_back(v);
    }
    for (const char* v : {"of\"f", "falsey", "FALSE\"", "True", "tru", "0x\"1\"", "ab  cd",
                          "ab\tcd", "onn\"", "1 0x", ".5", "0xg", " 0A 0b "})
        values.emplace_back(v);

    for (const std::string& v : values) {
        ParserNode node;
        classify_cfg_value(v, &node);
        ASSERT_EQ(node.type, testing_support::cfg_value_form_by_regex(v)) << "value [" << v << "]";
    }
}

} // namespace
