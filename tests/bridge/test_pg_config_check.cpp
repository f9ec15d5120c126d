#include "cfg_test_dir.h"
#include "pg_config_check.h"

#include <gtest/gtest.h>

namespace {

using testing_support::CfgTestDir;

struct CheckCase {
    const char* name;
    std::string cfg;
    bool increment;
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
    if (c.reason_part == nullptr)
        EXPECT_EQ(reason, "");
    else
        EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
}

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
                  "CDROM_CFG must be hex bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PgConfigCheckFile, UnreadableFileIsRefused) {
    CfgTestDir dir;
    ::testing::internal::CaptureStdout();
    EXPECT_NE(check_pg_config(dir.file("missing.cfg"), {}).find("cannot be read"),
              std::string::npos);
    ::testing::internal::GetCapturedStdout();
}

} // namespace
