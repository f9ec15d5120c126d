/*
 * Checks how plan_flash_blocks splits a write of a given length at an address into chunks of
 * address, source offset, length and block length, given a buffer size. An unaligned head runs
 * only to the next 0x1000 page boundary. Blocks of whole pages, up to the buffer size, follow, and
 * a short tail still uses a one-page block.
 */
#include "block_plan.h"

#include <gtest/gtest.h>

#include <ostream>

// Found by argument-dependent lookup, so beside BlockChunk in the global namespace.
bool operator==(const BlockChunk& a, const BlockChunk& b) {
    return a.address == b.address && a.source_offset == b.source_offset && a.length == b.length &&
           a.block_length == b.block_length;
}

void PrintTo(const BlockChunk& c, std::ostream* os) {
    *os << std::hex << "{addr 0x" << c.address << ", src 0x" << c.source_offset << ", len 0x"
        << c.length << ", block 0x" << c.block_length << "}";
}

namespace {

using Plan = std::vector<BlockChunk>;

TEST(BlockPlan, AlignedRangeUsesLargestBlocksThenMergedTail) {
    // After one 0x10000 block, 0x2345 remains: 0x2000 of it goes as a two-page block, then the
    // last 0x345 sits inside one page.
    EXPECT_EQ(plan_flash_blocks(0xAC020000, 0x12345, 0x10000),
              (Plan{{0xAC020000, 0, 0x10000, 0x10000},
                    {0xAC030000, 0x10000, 0x2000, 0x2000},
                    {0xAC032000, 0x12000, 0x345, 0x1000}}));
}

TEST(BlockPlan, UnalignedHeadNeverCrossesAPage) {
    EXPECT_EQ(plan_flash_blocks(0xAC004F80, 0x100, 0x10000),
              (Plan{{0xAC004F80, 0, 0x80, 0x1000}, {0xAC005000, 0x80, 0x80, 0x1000}}));
}

TEST(BlockPlan, UnalignedHeadThenBlocks) {
    EXPECT_EQ(plan_flash_blocks(0x800, 0x1800 + 0x5000, 0x4000),
              (Plan{{0x800, 0, 0x800, 0x1000},
                    {0x1000, 0x800, 0x4000, 0x4000},
                    {0x5000, 0x4800, 0x2000, 0x2000}}));
}

TEST(BlockPlan, EmptyRangeHasNoChunks) {
    EXPECT_TRUE(plan_flash_blocks(0x1000, 0, 0x10000).empty());
}

TEST(BlockPlan, BlockSizeIsWholePages) {
    // A buffer that is not a page multiple is used as the pages it holds; below one page, one.
    EXPECT_EQ(plan_flash_blocks(0, 0x3000, 0x2FFF),
              (Plan{{0, 0, 0x2000, 0x2000}, {0x2000, 0x2000, 0x1000, 0x1000}}));
    // A zero buffer still gives one page per chunk.
    EXPECT_EQ(plan_flash_blocks(0, 0x2000, 0),
              (Plan{{0, 0, 0x1000, 0x1000}, {0x1000, 0x1000, 0x1000, 0x1000}}));
}

} // namespace
