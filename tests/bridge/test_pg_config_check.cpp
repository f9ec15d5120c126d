/*
 * Tests check_pg_config, which takes a config file path and PgConfigRequirements. The requirements
 * say whether the serial will be incremented and give a firmware version. The function returns an
 * empty string when it accepts the file, otherwise a reason. Each parameterised case is one file
 * text; it passes if the reason is empty when reason_part is nullptr, or contains that fragment.
 * The cases cover the serial counter and its width in the page, value type and width per key, PHY
 * table record counts, duplicate keys, NUL bytes and non-ASCII text.
 */
#include "cfg_test_dir.h"
#include "pg_config_check.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::CfgTestDir;

struct CheckCase {
    const char* name;
    std::string cfg;
    bool increment;
    // The firmware version sets how much of the serial the page holds: the cases give 15
    // characters for 1.27.11 and 31 for 1.28.11.
    std::uint32_t fw_major, fw_minor, fw_third;
    const char* reason_part; // nullptr: the file is accepted
};

class PgConfigCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PgConfigCheck, RefusesWhatWouldGiveAWrongPage) {
    const CheckCase& c = GetParam();
    CfgTestDir dir;
    PgConfigRequirements needs;
    needs.increment_serial = c.increment;
    needs.fw_major = c.fw_major;
    needs.fw_minor = c.fw_minor;
    needs.fw_third = c.fw_third;
    const std::string reason = check_pg_config(dir.write("a.cfg", c.cfg), needs);
    // A substring match lets the full reason carry more context, such as the quoted line, than the
    // case spells out.
    if (c.reason_part == nullptr)
        EXPECT_EQ(reason, "");
    else
        EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
}

// A valid VID and PRODUCT prefix. Its VID fits the 2 bytes that the NumberAboveItsWidth case shows
// that key gets.
const std::string kGood = "VID = 0x5d2f\r\nPRODUCT = \"Drive\"\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PgConfigCheck,
    ::testing::Values(
        CheckCase{"Fine", kGood + "SERIAL = \"KVL+0001\"\r\n", true, 1, 28, 11, nullptr},
        CheckCase{"FineWithoutIncrement", kGood + "SERIAL = \"KVL-1\"\r\n", false, 0, 0, 0,
                  nullptr},
        // The encoder keeps 15 characters for firmware 1.27.x: two devices would share one.
        CheckCase{"SerialCutByTheOldWidth",
                  kGood + "SERIAL = \"KVL4410B-DUAL-ENCL-LINE2-2026+000001\"\r\n", true, 1, 27, 11,
                  "is 35 characters in the page, but the page holds 15"},
        CheckCase{"SerialCutByTheWideWidth",
                  kGood + "SERIAL = \"KVL4410B-DUAL-ENCL-LINE2-2026-BATCH7+000001\"\r\n", true, 1,
                  28, 11, "but the page holds 31"},
        CheckCase{"MarkersDoNotCount", kGood + "SERIAL = \"ABCDEFGHIJKL+0x01\"\r\n", true, 1, 27,
                  11, nullptr},
        CheckCase{"NoCounterWithIncrement", kGood + "SERIAL = \"KVL-FIXED\"\r\n", true, 0, 0, 0,
                  "has no counter"},
        CheckCase{"EmptyWithIncrement", kGood + "SERIAL = \"\"\r\n", true, 0, 0, 0, "is empty"},
        CheckCase{"InvalidCounter", kGood + "SERIAL = \"+0001\"\r\n", true, 0, 0, 0,
                  "invalid stoull argument"},
        CheckCase{"ExhaustedCounter", kGood + "SERIAL = \"A+999\"\r\n", true, 0, 0, 0,
                  "serial counter exhausted"},
        CheckCase{"MissingSerial", kGood, false, 0, 0, 0, "has no SERIAL"},
        CheckCase{"SerialNotText", kGood + "SERIAL = 12\r\n", false, 0, 0, 0,
                  "SERIAL must be a text in double quotes"},
        CheckCase{"UnbalancedQuote", "PRODUCT = \"Drive\r\nSERIAL = \"A+1\"\r\n", true, 0, 0, 0,
                  "PRODUCT: the value in \"PRODUCT = \"Drive\" cannot be read"},
        CheckCase{"NumberTooWide",
                  kGood + "U2_MAXPWR = 99999999999999999999999\r\nSERIAL = \"A+1\"\r\n", true, 0, 0,
                  0, "does not fit 64 bits"},
        CheckCase{"NegativeNumber", "VID = -1\r\nSERIAL = \"A+1\"\r\n", true, 0, 0, 0,
                  "a negative number does not fit"},
        CheckCase{"NumberAboveItsWidth", "VID = 0x15d2f\r\nSERIAL = \"A+1\"\r\n", true, 0, 0, 0,
                  "does not fit its 2 bytes"},
        CheckCase{"DecimalAboveItsWidth", "VID = 65536\r\nSERIAL = \"A+1\"\r\n", true, 0, 0, 0,
                  "does not fit its 2 bytes"},
        CheckCase{"DecimalAtItsWidth", "VID = 65535\r\nSERIAL = \"A+1\"\r\n", true, 0, 0, 0,
                  nullptr},
        CheckCase{"BytesNotBytes", "CDROM_CFG = 05\r\nSERIAL = \"A+1\"\r\n", true, 0, 0, 0,
                  "CDROM_CFG must be hex bytes"},
        // PHY tables: the firmware steps over count records to find the next element.
        CheckCase{"PhyTableFine",
                  "U2PHY = 02 10 2c 11 38\r\nU3PHY = 01 aa bb cc\r\n" + kGood +
                      "SERIAL = \"A+1\"\r\n",
                  true, 0, 0, 0, nullptr},
        CheckCase{"PhyTableExtraBytes",
                  "U2PHY = 03 10 2c 11 38 12 04 aa bb\r\nSERIAL = \"A+1\"\r\n", true, 0, 0, 0,
                  "U2PHY \"U2PHY = 03 10 2c 11 38 12 04 aa bb\": the count byte says 3"},
        CheckCase{"PhyTableShortOfItsCount", "U3PHY = 02 aa bb cc\r\nSERIAL = \"A+1\"\r\n", true, 0,
                  0, 0, "records of 3 bytes (7 bytes with the count), but the line holds 4"},
        // Text the parser would read otherwise than the operator wrote it.
        CheckCase{"QuoteInATrailingComment", kGood + "\r\nSERIAL = \"KVL+000100\" ; lot \"B\"\r\n",
                  true, 0, 0, 0,
                  "SERIAL on line 4 (\"SERIAL = \"KVL+000100\" ; lot \"B\"\"): a double quote"},
        CheckCase{"TrailingCommentWithoutQuote", kGood + "SERIAL = \"KVL+000100\" ; lot B\r\n",
                  true, 0, 0, 0, nullptr},
        CheckCase{"DuplicatedKey", kGood + "SERIAL = \"A+1\"\r\n; again\r\nSERIAL = \"B+1\"\r\n",
                  true, 0, 0, 0, "SERIAL is set on line 3 and again on line 5"},
        CheckCase{"NulByte", kGood + std::string("SERIAL = \"A+1\0X\"\r\n", 18), true, 0, 0, 0,
                  "line 3 holds a NUL byte"},
        CheckCase{"NonAsciiSerial", kGood + "SERIAL = \"KVL\xc3\xa9+0001\"\r\n", true, 0, 0, 0,
                  "SERIAL on line 3 (\"SERIAL = \"KVL\xc3\xa9+0001\"\") holds a character that is "
                  "not printable ASCII"}),
    [](const auto& info) { return std::string(info.param.name); });

// Writing the counter back replaces the file: under a second name the old file would count on.
TEST(PgConfigCheckFile, AFileWithASecondNameIsRefusedForSerialIncrement) {
    CfgTestDir dir;
    const std::string cfg = dir.write("a.cfg", kGood + "SERIAL = \"A+0001\"\r\n");
    std::filesystem::create_hard_link(cfg, dir.file("b.cfg"));
    // Some file systems do not count a file's names, and then this check cannot be made.
    if (std::filesystem::hard_link_count(cfg) < 2)
        GTEST_SKIP() << "this file system does not count a file's names (wine's does not)";
    PgConfigRequirements needs;
    needs.increment_serial = true;
    // Only incrementing writes the file back, so only then is the second name refused; without
    // increment the same file is accepted.
    EXPECT_NE(check_pg_config(cfg, needs).find("has 2 names (hard links)"), std::string::npos);
    needs.increment_serial = false;
    EXPECT_EQ(check_pg_config(cfg, needs), "");
}

TEST(PgConfigCheckFile, UnreadableFileIsRefused) {
    CfgTestDir dir;
    ::testing::internal::CaptureStdout();
    // A missing file is refused with a reason. Standard output is captured and discarded only to
    // keep the read error printed there out of the test output.
    EXPECT_NE(check_pg_config(dir.file("missing.cfg"), {}).find("cannot be read"),
              std::string::npos);
    ::testing::internal::GetCapturedStdout();
}

} // namespace
