// Editing a few keys of a configuration file in place.

#include "cfg_edit.h"
#include "cfg_test_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

using testing_support::CfgTestDir;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string kCfg = "; identity\n"
                         "VID = 0x5d2f\n"
                         "PRODUCT   = \"Old Product\"\r\n"
                         "SERIAL = \"SN+000007\"\n"
                         "; trailing comment\n";

TEST(CfgEdit, OnlyTheNamedKeysChangeAndEveryOtherLineStays) {
    CfgTestDir dir;
    const std::string path = dir.write("a.cfg", kCfg);
    std::vector<std::string> skipped;
    ASSERT_EQ(edit_cfg_file(path,
                            {{"PRODUCT", false, "New Product", 0},
                             {"VID", true, "", 0x1234},
                             {"MANUFACTURE", false, "Absent", 0},
                             {"SERIAL", true, "", 5}},
                            &skipped),
              0);
    EXPECT_EQ(read_file(path), "; identity\n"
                               "VID = 0x1234\n"
                               "PRODUCT   = \"New Product\"\r\n"
                               "SERIAL = \"SN+000007\"\n"
                               "; trailing comment\n");
    // A missing key is not added, a string key is not turned into a number.
    EXPECT_EQ(skipped, (std::vector<std::string>{"MANUFACTURE", "SERIAL"}));
}

TEST(CfgEdit, AFileThatCannotBeReadIsReported) {
    CfgTestDir dir;
    EXPECT_EQ(edit_cfg_file(dir.file("missing.cfg"), {{"VID", true, "", 1}}), -1);
}

// A pool's serial of the file's own form moves the file's counter past it, so that going back to
// the file's counter never issues it again; anything else leaves the file alone.
TEST(CfgEdit, APoolSerialOfTheFilesFormRaisesItsCounter) {
    const struct {
        const char* issued;
        const char* serial_after;
    } cases[] = {
        {"SN+000012", "SN+000012"},   // higher, same form
        {"SN+000007", "SN+000007"},   // the file's own value
        {"SN+000003", "SN+000007"},   // lower: the file is already past it
        {"SN+0000012", "SN+000007"},  // another width
        {"SX+000012", "SN+000007"},   // other literal text
        {"SN+0x00000c", "SN+000007"}, // a hex counter is another form
        {"SN000012", "SN+000007"},    // no counter
    };
    for (const auto& c : cases) {
        CfgTestDir dir;
        const std::string path = dir.write("a.cfg", kCfg);
        ASSERT_EQ(raise_cfg_serial(path, c.issued), 0) << c.issued;
        const std::string after = read_file(path);
        EXPECT_NE(after.find(std::string("SERIAL = \"") + c.serial_after + "\"\n"),
                  std::string::npos)
            << c.issued << ":\n"
            << after;
        EXPECT_NE(after.find("PRODUCT   = \"Old Product\"\r\n"), std::string::npos);
    }
    CfgTestDir dir;
    EXPECT_EQ(raise_cfg_serial(dir.file("missing.cfg"), "SN+000012"), -1);
}

} // namespace
