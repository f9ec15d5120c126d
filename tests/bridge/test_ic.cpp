/*
 * Tests chip identification from device attributes. IC::match_chip looks an attribute map up in
 * chip_model_table() and, on a hit, takes that row's id, name, type, series and attributes; on a
 * miss the IC goes back to unidentified, with id 0, series 0 and empty texts. from_chip_id selects
 * a row by its id, and the series getters read a per-series property table that throws
 * std::out_of_range for a series it does not hold. The device() helpers build the attribute maps
 * fed in.
 */
#include "ic.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

// Three attributes are enough for most cases; the four-argument form below adds a package-type
// entry for rows that tell chips apart by package.
IcAttributes device(std::uint32_t hwid, std::uint32_t rev, std::uint32_t intid) {
    return {{IC_ATTR_HWID, hwid}, {IC_ATTR_HWREV, rev}, {IC_ATTR_INTID, intid}};
}
IcAttributes device(std::uint32_t hwid, std::uint32_t rev, std::uint32_t intid, std::uint32_t pkg) {
    IcAttributes a = device(hwid, rev, intid);
    a[IC_ATTR_PKGTYPE] = pkg;
    return a;
}

// The cases show which attributes a row uses: with HWID 0xA001, HWREV 2 and INTID 4, package 0 and
// package 7 give the same chip, so that row ignores package type. With INTID 2, package 1 and
// package 2 give different chips, and package 3 gives none.
TEST(ChipTable, FirstMatchingRowWins) {
    struct Case {
        IcAttributes attrs;
        std::uint16_t chip_id; // 0: unidentified
        const char* model;
        const char* type;
        std::uint8_t series;
    } cases[] = {
        {device(0xA001, 2, 2, 1), 11, "KVL4410B-CG-PD", "PCIE/SATA PD", 3},
        {device(0xA001, 2, 2, 2), 10, "KVL4410B-CG", "PCIE/SATA", 3},
        {device(0xA001, 2, 2, 3), 0, "", "", 0},
        {device(0xA001, 2, 4, 0), 13, "KVL4411DS-CG", "SD", 3},
        {device(0xA001, 2, 4, 7), 13, "KVL4411DS-CG", "SD", 3},
        {device(0xA001, 1, 1, 5), 6, "KM6680", "PCIE", 2},
        {device(0xA001, 0, 0, 4), 2, "KVE2296", "SATA", 1},
        {device(0xA001, 3, 0, 4), 16, "KVE3347(*)", "SATA", 4},
        {device(0xA002, 1, 9), 26, "KVL4420", "PCIE/SATA", 6},
        {device(0xA002, 1, 0), 18, "KVL4420-VAA-CG", "PCIE/SATA SD", 6},
        {device(0xA002, 1, 3), 21, "KVL4410CN-VAA-CG", "PCIE SD", 6},
        {device(0xA002, 0, 0), 17, "KVE3363", "PCIE/SATA", 5},
        {device(0xA002, 0, 200), 17, "KVE3363", "PCIE/SATA", 5},
        {device(0xA002, 2, 1), 23, "KVL4420DP-VBB-CG", "PCIE/SATA SD", 9},
        {device(0xA002, 3, 0), 0, "", "", 0},
        {device(0xA003, 1, 7), 38, "KVL4401GSR-VB-CG", "SATA", 11},
        {device(0xA003, 0, 4), 0, "", "", 0},
        {device(0xA004, 0, 0), 0, "", "", 0},
    };
    // A fresh IC per case keeps one match from leaking into the next. Every getter is checked even
    // on a miss, where each must read 0 or empty.
    for (const Case& c : cases) {
        IC ic;
        EXPECT_EQ(ic.match_chip(c.attrs), c.chip_id != 0) << c.model;
        EXPECT_EQ(ic.get_id(), c.chip_id);
        EXPECT_EQ(ic.get_name(), c.model);
        EXPECT_EQ(ic.get_type(), c.type);
        EXPECT_EQ(ic.get_series(), c.series);
        EXPECT_EQ(ic.is_identified(), c.chip_id != 0);
    }
}

// The device sends a package type of 3, but the row it lands on holds only HWID, HWREV and INTID,
// so get_attributes returns those three and the package entry is dropped.
TEST(ChipTable, AMatchCarriesTheRowsAttributesNotTheDevices) {
    IC ic;
    ASSERT_TRUE(ic.match_chip(device(0xA001, 1, 1, 3)));
    EXPECT_EQ(ic.get_attributes(), device(0xA001, 1, 1));
}

// Looking a row up by its own attributes must return that same row, so a row shadowed by an
// earlier, broader one fails here. The 37 ids are unique and run from 1 to 38 with 5 left out.
TEST(ChipTable, EveryRowIsFoundFromItsOwnAttributes) {
    std::set<std::uint16_t> ids;
    ASSERT_EQ(chip_model_table().size(), 37u);
    for (const ChipModelRow& row : chip_model_table()) {
        IC ic;
        ASSERT_TRUE(ic.match_chip(row.attributes)) << row.model;
        EXPECT_EQ(ic.get_id(), row.chip_id) << row.model;
        EXPECT_TRUE(ids.insert(row.chip_id).second) << "duplicate chip id " << row.chip_id;
    }
    EXPECT_EQ(ids.count(5), 0u);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 38);
}

// Identifying as chip 10 first shows that a failed match clears state that was already set, rather
// than just leaving the defaults.
TEST(ChipTable, AFailedMatchResetsAnIdentifiedChip) {
    IC ic;
    ASSERT_TRUE(ic.from_chip_id(10));
    EXPECT_FALSE(ic.match_chip(device(0xA002, 3, 0)));
    EXPECT_EQ(ic.get_id(), 0);
    EXPECT_EQ(ic.get_series(), 0);
    EXPECT_TRUE(ic.get_name().empty());
    EXPECT_TRUE(ic.get_attributes().empty());
}

// For each series, the first table row in that series supplies a chip id. from_chip_id then
// exposes that series' code, flag and firmware version address.
TEST(SeriesProperties, TableValues) {
    struct Case {
        std::uint8_t series, code, flag;
        std::uint32_t address;
    } cases[] = {{1, 2, 0, 0x8C013000},   {2, 2, 0, 0x8C013000},  {3, 3, 0, 0x8C013000},
                 {4, 3, 0, 0x8C013000},   {5, 11, 0, 0x8C002800}, {6, 12, 0, 0x8C002800},
                 {7, 12, 0, 0x8C002800},  {8, 13, 0, 0x8C002800}, {9, 13, 0, 0x8C002800},
                 {10, 21, 1, 0x8C002800}, {11, 22, 1, 0x8C002800}};
    for (const Case& c : cases) {
        const ChipModelRow* row = nullptr;
        for (const ChipModelRow& r : chip_model_table())
            if (r.series == c.series && !row)
                row = &r;
        ASSERT_NE(row, nullptr) << int(c.series);
        IC ic;
        ASSERT_TRUE(ic.from_chip_id(row->chip_id));
        EXPECT_EQ(ic.get_series_code(), c.code) << int(c.series);
        EXPECT_EQ(ic.get_series_flag(), c.flag) << int(c.series);
        EXPECT_EQ(ic.get_fw_version_address(), c.address) << int(c.series);
    }
}

// A default IC has no series. Each series getter throws with this exact message instead of
// returning a default. The unary + turns the captureless lambdas into function pointers, so the
// list has one element type. Series 12 lies past the 11 in the table.
TEST(SeriesProperties, UnidentifiedChipFailsOutOfRange) {
    const IC ic;
    for (auto get : {+[](const IC& i) { return std::uint32_t(i.get_series_code()); },
                     +[](const IC& i) { return std::uint32_t(i.get_series_flag()); },
                     +[](const IC& i) { return i.get_fw_version_address(); }}) {
        try {
            get(ic);
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid map<K, T> key");
        }
    }
    EXPECT_THROW(series_properties(12), std::out_of_range);
}

// Copy construction and assignment each keep their own state: resetting a with an empty attribute
// map, which matches no row, leaves b and c at chip 22.
TEST(ChipIdentity, CopiesAreIndependent) {
    IC a;
    ASSERT_TRUE(a.from_chip_id(22));
    IC b(a);
    IC c;
    c = a;
    a.match_chip({});
    EXPECT_EQ(b.get_id(), 22);
    EXPECT_EQ(c.get_name(), "KVL4420-VBB-CG");
    EXPECT_EQ(a.get_id(), 0);
}

} // namespace
