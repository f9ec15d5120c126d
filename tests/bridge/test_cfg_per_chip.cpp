/*
 * Checks the table that turns a chip id into a pair of a file-name regular expression and a
 * default configuration file name. Several ids share one family's pair, and every default file
 * must be matched by its own family's pattern. Ids outside the table fall back to the generic
 * pair, which cfg_generic_pair also returns directly. Patterns are tried with std::regex_search in
 * ECMAScript mode, so a match anywhere in the name is enough, mirroring how a selector would offer
 * files.
 */
#include "cfg_per_chip.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// regex_search accepts a match at any position, and an invalid pattern throws std::regex_error,
// which fails the test.
bool offered_pattern_matches(const std::string& pattern, const std::string& name) {
    return std::regex_search(name, std::regex(pattern, std::regex::ECMAScript));
}

TEST(CfgPerChip, EachFamilyHasItsPatternAndDefault) {
    // Ids sharing a family give identical pairs; 2, 5 and 16, for instance, all give the 4400
    // pattern and KVL4400.cfg.
    const struct {
        int id;
        const char* pattern;
        const char* file;
    } cases[] = {
        {2, R"(.*4400[_\.].*)", "KVL4400.cfg"},
        {5, R"(.*4400[_\.].*)", "KVL4400.cfg"},
        {16, R"(.*4400[_\.].*)", "KVL4400.cfg"},
        {1, R"(.*4410[_\.].*)", "KVL4410.cfg"},
        {15, R"(.*4410[_\.].*)", "KVL4410.cfg"},
        {6, ".*6680.*", "KM6680.cfg"},
        {12, ".*6680.*", "KM6680.cfg"},
        {4, ".*4410_PD.*", "KVL4410_PD.cfg"},
        {9, ".*4410_PD.*", "KVL4410_PD.cfg"},
        {10, ".*4410.*CG.*", "KVL4410B_CG.cfg"},
        {11, ".*4410.*CG.*PD.*", "KVL4410B_CG_PD.cfg"},
        {13, ".*4411DS.*", "KVL4411DS_CG.cfg"},
        {14, ".*4400.*CG.*", "KVL4400B_CG.cfg"},
        {17, ".*4420.*", "KVL4420.cfg"},
        {26, ".*4420.*", "KVL4420.cfg"},
        {22, ".*4420.*", "KVL4420.cfg"},
        {19, ".*4420DP.*", "KVL4420DP.cfg"},
        {23, ".*4420DP.*", "KVL4420DP.cfg"},
        {20, ".*4410C.*", "KVL4410C.cfg"},
        {25, ".*4410C.*", "KVL4410C.cfg"},
        {27, ".*4401.*", "KVL4401.cfg"},
        {38, ".*4401.*", "KVL4401.cfg"},
    };
    // The id streamed after each expectation names the failing row.
    for (const auto& c : cases) {
        const CfgFilePair pair = cfg_pair_for_chip_id(c.id);
        EXPECT_EQ(pair.name_pattern, c.pattern) << c.id;
        EXPECT_EQ(pair.default_file, c.file) << c.id;
        // A family's default file is one of its own names.
        EXPECT_TRUE(offered_pattern_matches(pair.name_pattern, pair.default_file)) << c.id;
    }
}

TEST(CfgPerChip, UnknownChipsTakeTheGenericPair) {
    // Zero, ids past the table such as 39 and 100, and negatives all take the generic pair.
    for (int id : {0, 39, 100, -1}) {
        const CfgFilePair pair = cfg_pair_for_chip_id(id);
        EXPECT_EQ(pair.name_pattern, ".*(KVL|6680).*") << id;
        EXPECT_EQ(pair.default_file, "KVL4410.cfg") << id;
    }
    const CfgFilePair generic = cfg_generic_pair();
    EXPECT_EQ(generic.name_pattern, ".*(KVL|6680).*");
    EXPECT_EQ(generic.default_file, "KVL4410.cfg");
}

TEST(CfgPerChip, PatternsSortNamesAsTheSelectorNeedsThem) {
    const std::string generic = cfg_generic_pair().name_pattern;
    // Names without a family marker are no family's.
    EXPECT_FALSE(offered_pattern_matches(generic, "my_settings.cfg"));
    EXPECT_TRUE(offered_pattern_matches(generic, "KM6680.cfg"));
    // Both CG families match the CG_PD name; only the default decides which comes first.
    EXPECT_TRUE(
        offered_pattern_matches(cfg_pair_for_chip_id(10).name_pattern, "KVL4410B_CG_PD.cfg"));
    EXPECT_TRUE(
        offered_pattern_matches(cfg_pair_for_chip_id(11).name_pattern, "KVL4410B_CG_PD.cfg"));
    // The dot is escaped: 4410x is not a 4410 name.
    EXPECT_FALSE(offered_pattern_matches(cfg_pair_for_chip_id(1).name_pattern, "KVL4410x.cfg"));
    EXPECT_TRUE(offered_pattern_matches(cfg_pair_for_chip_id(1).name_pattern, "KVL4410.cfg"));
}

} // namespace
