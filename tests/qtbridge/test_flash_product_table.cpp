#include "flash_product_table.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Flash::FLASH_PRODUCT_TABLE;

std::int32_t size_of(std::uint8_t capacity, std::uint8_t type, std::uint8_t maker) {
    const std::uint8_t id[4] = {capacity, type, maker, 0x00};
    return FLASH_PRODUCT_TABLE().get_flash_size_kB(id, 4);
}

TEST(FlashProductTable, KnownIds) {
    const struct {
        std::uint8_t capacity, type, maker;
        std::int32_t kB;
    } cases[] = {
        {0x14, 0x40, 0xEF, 1024}, // device 4014 by the capacity rule
        {0x15, 0x02, 0x01, 4096}, // 0215 of maker 01 comes before the rule's 2048
        {0x16, 0x02, 0x01, 8192}, // 0216 likewise
        {0x15, 0x40, 0x01, 2048}, // other 01 parts follow the rule
        {0x16, 0x40, 0xBF, 0},    // no BF row has capacity 16
        {0x8C, 0x25, 0xBF, 256},  // 258C: capitals in the table match lower-case text
        {0x8E, 0x25, 0xBF, 512},  // 258E is listed before .{2}(8E)
        {0x8E, 0x26, 0xBF, 1024},  {0x00, 0x27, 0x1F, 4096}, // 2700
        {0x01, 0x89, 0x1F, 16384},                           // 8901
        {0x17, 0x40, 0x1F, 8192}, // 1F is among the capacity-rule makers too
        {0x10, 0x20, 0x0B, 64},    {0x19, 0x60, 0xC8, 32768},
        {0x20, 0xBA, 0x20, 65536},                        // 20 stands for 64 MBytes
        {0x21, 0xBA, 0x20, 0},     {0x18, 0x40, 0xAA, 0}, // unknown maker
    };
    for (const auto& c : cases) {
        EXPECT_EQ(size_of(c.capacity, c.type, c.maker), c.kB)
            << std::hex << int(c.maker) << " " << int(c.type) << int(c.capacity);
    }
}

TEST(FlashProductTable, ShortIdGivesZero) {
    const std::uint8_t id[4] = {0x14, 0x40, 0xEF, 0x00};
    const FLASH_PRODUCT_TABLE table;
    EXPECT_EQ(table.get_flash_size_kB(id, 3), 0);
    EXPECT_EQ(table.get_flash_size_kB(nullptr, 4), 0);
    EXPECT_EQ(table.get_flash_size_kB(id, 8), 1024);
}

TEST(FlashProductTable, CapacityRowsRunPatternByPatternOverSixteenMakers) {
    const FLASH_PRODUCT_TABLE table;
    const auto& rows = table.rows();
    ASSERT_EQ(rows.size(), 2u + 176u + 8u + 7u);
    const std::uint8_t makers[] = {0xC2, 0x20, 0x01, 0x1F, 0xC8, 0x1C, 0x9D, 0x37,
                                   0xF8, 0xEF, 0x85, 0xA1, 0x68, 0x5E, 0xB3, 0x0B};
    for (std::size_t k = 0; k < 176; ++k) {
        const auto& row = rows[2 + k];
        const std::size_t capacity_step = k / 16;
        EXPECT_EQ(row.manufacturer, makers[k % 16]) << k;
        EXPECT_EQ(row.size_kB, 64 << capacity_step) << k;
        ASSERT_EQ(row.patterns.size(), 1u);
    }
    EXPECT_EQ(rows[2].patterns[0].pattern().contains("(10)"), true);
    EXPECT_EQ(rows[2 + 175].patterns[0].pattern().contains("(20)"), true);
}

} // namespace
