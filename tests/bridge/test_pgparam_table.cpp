/*
 * Checks the parameter table: its row count, distinct tags and keys, the allowed row types, and
 * number widths of at most 8. The table is looked up by tag, including on a copy made by
 * assignment, and an unknown tag gives an all-empty row. Row order on the page differs from tag
 * order. The serial and product widths are set from three version values.
 */
#include "pgparam_table.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(PGParamTable, HoldsFiftyOneRowsWithDistinctTagsAndKeys) {
    const PGParamTable table;
    ASSERT_EQ(table.rows().size(), kPGParamRowCount);
    std::set<std::int32_t> tags;
    std::set<std::string> keys;
    for (const PGParamEntry& row : table.rows()) {
        tags.insert(row.tag);
        keys.insert(row.key);
        EXPECT_TRUE(row.type == PGP_PHY_TABLE || row.type == PGP_BYTES ||
                    row.type == PGP_USB_STRING || row.type == PGP_ASCII || row.type == PGP_NUMBER)
            << row.key;
        if (row.type == PGP_NUMBER) {
            EXPECT_LE(row.width, 8u) << row.key;
        }
    }
    EXPECT_EQ(tags.size(), kPGParamRowCount);
    EXPECT_EQ(keys.size(), kPGParamRowCount);
    // Free tags cover negatives, the gap at 16 and 17, 54 just past the last tag 53, and values
    // beyond one and two bytes.
    for (std::int32_t free_tag : {-1, 0, 16, 17, 54, 255, 256, 0x10001})
        EXPECT_FALSE(table.has_tag(free_tag)) << free_tag;
    // Every row is found by its tag, in the table and in one assigned from it.
    PGParamTable copy;
    // The widths are changed first and then overwritten by assignment, so the loop checks that
    // assignment carries the source's widths and tag lookup, not the applied ones.
    copy.apply_fw_version_widths(1, 28, 11);
    copy = table;
    for (const PGParamEntry& row : table.rows()) {
        EXPECT_EQ(table.key_of(row.tag), row.key);
        EXPECT_EQ(copy.row_of(row.tag).key, row.key);
        EXPECT_EQ(copy.width_of(row.tag), row.width);
    }
}

// MANUFACTURE (tag 6) sits before PRODUCT (tag 5), so a row's index can't be used as its tag.
TEST(PGParamTable, PageOrderIsNotTagOrder) {
    const PGParamTable table;
    const auto& rows = table.rows();
    EXPECT_EQ(rows[4].key, "MANUFACTURE");
    EXPECT_EQ(rows[4].tag, 6);
    EXPECT_EQ(rows[5].key, "PRODUCT");
    EXPECT_EQ(rows[5].tag, 5);
    EXPECT_EQ(rows[7].key, "SCSI_PRODUCT");
    EXPECT_EQ(rows[8].key, "SCSI_VENDOR");
    EXPECT_EQ(rows.front().key, "U2PHY");
    EXPECT_EQ(rows.back().key, "RAID_CFG");
    EXPECT_EQ(rows.back().tag, 53);
}

TEST(PGParamTable, LookUpsByTag) {
    const PGParamTable table;
    EXPECT_EQ(table.key_of(pg_tag::kSerial), "SERIAL");
    EXPECT_EQ(table.width_of(pg_tag::kScsiVendor), 8u);
    EXPECT_EQ(table.row_of(42).key, "CDROM_CFG");
    EXPECT_EQ(table.row_of(42).type, static_cast<std::uint32_t>(PGP_BYTES));

    EXPECT_EQ(table.key_of(16), "");
    EXPECT_EQ(table.width_of(17), 0u);
    // An unknown tag returns a zeroed row rather than failing.
    const PGParamEntry none = table.row_of(99);
    EXPECT_EQ(none.tag, 0);
    EXPECT_EQ(none.key, "");
    EXPECT_EQ(none.width, 0u);
    EXPECT_EQ(none.type, 0u);
}

struct WidthCase {
    std::uint32_t a, b, c;
    std::uint32_t serial, product;
};

class FirmwareWidths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(FirmwareWidths, FollowTheVersion) {
    const WidthCase& w = GetParam();
    PGParamTable table;
    // Both widths start at 62 before any version is applied.
    EXPECT_EQ(table.width_of(pg_tag::kSerial), 62u);
    EXPECT_EQ(table.width_of(pg_tag::kProduct), 62u);
    table.apply_fw_version_widths(w.a, w.b, w.c);
    EXPECT_EQ(table.width_of(pg_tag::kSerial), w.serial);
    EXPECT_EQ(table.width_of(pg_tag::kProduct), w.product);
    EXPECT_EQ(table.width_of(pg_tag::kManufacture), 30u);
}

// Serial keeps 62 only for 1,28,11 here: lowering b or c drops it to 30, and so does 1,30,5, so b
// and c are each tested on their own. Product stays 62 for a of 1 with b of at least 20, and falls
// to 30 for 1,19 and for a of 0 or 2. Manufacture stays 30 throughout.
INSTANTIATE_TEST_SUITE_P(
    Versions, FirmwareWidths,
    ::testing::Values(WidthCase{1, 28, 11, 62, 62}, WidthCase{1, 27, 11, 30, 62},
                      WidthCase{1, 28, 5, 30, 62},
                      WidthCase{1, 30, 5, 30, 62}, // and, not a version order
                      WidthCase{1, 19, 20, 30, 30}, WidthCase{1, 20, 0, 30, 62},
                      WidthCase{0, 30, 20, 30, 30}, WidthCase{2, 0, 11, 30, 30}));

} // namespace
