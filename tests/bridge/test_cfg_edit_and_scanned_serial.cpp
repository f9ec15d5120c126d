// Editing a few keys of a configuration file in place, and the page of a scanned serial number.

#include "cfg_edit.h"
#include "cfg_test_dir.h"
#include "log_capture.h"
#include "pg_p.h"
#include "pg_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

using testing_support::CfgTestDir;
using testing_support::LogCapture;

// Binary mode keeps the "\r\n" ending of the PRODUCT line untranslated, so the comparisons below
// check line endings byte for byte.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text mixes comment lines, a hex value, a key padded with spaces on a "\r\n" line and a
// quoted string, so the edit test can show that each kind of line survives.
const std::string kCfg = "; identity\n"
                         "VID = 0x5d2f\n"
                         "PRODUCT   = \"Old Product\"\r\n"
                         "SERIAL = \"SN+000007\"\n"
                         "; trailing comment\n";

TEST(CfgEdit, OnlyTheNamedKeysChangeAndEveryOtherLineStays) {
    CfgTestDir dir;
    const std::string path = dir.write("a.cfg", kCfg);
    std::vector<std::string> skipped;
    // Each edit gives a key, whether it is written as a number, a text and a number; the call
    // still returns 0 when some keys are skipped and only reports them through the vector.
    ASSERT_EQ(edit_cfg_file(path,
                            {{"PRODUCT", false, "New Product", 0},
                             {"VID", true, "", 0x1234},
                             {"MANUFACTURE", false, "Absent", 0},
                             {"SERIAL", true, "", 5}},
                            &skipped),
              0);
    // The padding before "=" and the "\r\n" ending stay, only the text between the quotes changes,
    // and VID is written back in hex.
    EXPECT_EQ(read_file(path), "; identity\n"
                               "VID = 0x1234\n"
                               "PRODUCT   = \"New Product\"\r\n"
                               "SERIAL = \"SN+000007\"\n"
                               "; trailing comment\n");
    // A missing key is not added, a string key is not turned into a number.
    EXPECT_EQ(skipped, (std::vector<std::string>{"MANUFACTURE", "SERIAL"}));
}

// Without a readable file the call gives -1; the list of skipped keys is optional here.
TEST(CfgEdit, AFileThatCannotBeReadIsReported) {
    CfgTestDir dir;
    EXPECT_EQ(edit_cfg_file(dir.file("missing.cfg"), {{"VID", true, "", 1}}), -1);
}

// encode resets the page to kPageBufferSize zero bytes before every call, so one encode never sees
// bytes left by an earlier one, and it passes the three numbers by address with zero as their
// default.
class ScannedSerial : public ::testing::Test {
protected:
    int encode(const std::string& serial, std::uint32_t a = 0, std::uint32_t b = 0,
               std::uint32_t c = 0) {
        page.assign(pg_page::kPageBufferSize, 0);
        std::uint32_t size = pg_page::kPageBufferSize;
        return pg.PGParam_Encode_Buf_Serial(path, serial, page.data(), &size, &a, &b, &c);
    }
    CfgTestDir dir;
    // Members initialise in declaration order, so dir must stay above path: path is written into
    // dir's directory.
    std::string path = dir.write("s.cfg", kCfg);
    PG_p pg;
    std::vector<std::uint8_t> page;
};

TEST_F(ScannedSerial, ThePageCarriesTheScannedSerialAndTheFileStays) {
    ASSERT_EQ(encode("SCAN0042"), 0);
    EXPECT_EQ(pg.PGParam_Get_Text(7), "SCAN0042");
    // The scanned serial goes into the page only, never into the file.
    EXPECT_EQ(read_file(path), kCfg);

    // The same page as a file holding that serial gives.
    PG_p reference;
    std::vector<std::uint8_t> expected(pg_page::kPageBufferSize, 0);
    std::uint32_t size = pg_page::kPageBufferSize;
    std::uint32_t zero = 0;
    std::string withSerial = kCfg;
    // 9 is the length of "SN+000007", so r.cfg differs from kCfg only in its serial.
    withSerial.replace(withSerial.find("SN+000007"), 9, "SCAN0042");
    // The reference encoding passes all three numbers as zero, matching encode's defaults, so the
    // two pages must agree in every byte.
    ASSERT_EQ(reference.PGParam_Encode_Buf(dir.write("r.cfg", withSerial), expected.data(), &size,
                                           &zero, &zero, &zero),
              0);
    EXPECT_EQ(page, expected);
}

TEST_F(ScannedSerial, SerialsThatDoNotFitAreRefused) {
    LogCapture log;
    // An empty serial, one with a control character and one of 32 characters give -4, while 31
    // characters pass.
    EXPECT_EQ(encode(""), -4);
    EXPECT_EQ(encode("SN\x01"), -4);
    EXPECT_EQ(encode(std::string(32, 'S')), -4);
    EXPECT_EQ(encode(std::string(31, 'S')), 0);
    // Older firmware takes 15 characters.
    EXPECT_EQ(encode(std::string(16, 'S'), 1, 20, 0), -4);
    EXPECT_EQ(read_file(path), kCfg);
}

TEST_F(ScannedSerial, AFileWithoutASerialTextIsRefused) {
    LogCapture log;
    // Reassigning path makes encode read a file with no SERIAL line, which gives -1 rather than
    // the -4 of a serial that does not fit.
    path = dir.write("n.cfg", "VID = 0x5d2f\n");
    EXPECT_EQ(encode("SCAN1"), -1);
}

} // namespace
