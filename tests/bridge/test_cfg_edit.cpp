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

} // namespace
