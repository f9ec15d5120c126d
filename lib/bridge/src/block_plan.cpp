/*
 * Cuts a flash write into chunks, each holding its device position, data offset, byte count and
 * block size. An aligned position takes the largest whole-page block that fits the remaining
 * bytes, capped by max_block; anything else goes in a one-page block.
 */
#include "block_plan.h"

#include "osk_cmd.h"

std::vector<BlockChunk> plan_flash_blocks(std::uint32_t start, std::uint32_t length,
                                          std::uint32_t max_block) {
    // A block is always whole pages, however the firmware reported its buffer.
    max_block -= max_block % FLASH_PAGE_SIZE;
    if (max_block < FLASH_PAGE_SIZE)
        max_block = FLASH_PAGE_SIZE;
    std::vector<BlockChunk> plan;
    std::uint32_t position = start;
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t remaining = length - done;
        const std::uint32_t page_offset = position % FLASH_PAGE_SIZE;
        std::uint32_t chunk = 0;
        std::uint32_t block = 0;
        if (page_offset == 0) {
            for (std::uint32_t b = max_block; b >= FLASH_PAGE_SIZE; b -= FLASH_PAGE_SIZE) {
                if (b <= remaining) {
                    chunk = block = b;
                    break;
                }
            }
        }
        // With page size P, max_block 4P, start P/2 and length 3P the plan is P/2 bytes up to the
        // boundary, then a 2P block, then a P/2 tail.
        if (block == 0) {
            const std::uint32_t rest_of_page = FLASH_PAGE_SIZE - page_offset;
            block = FLASH_PAGE_SIZE;
            chunk = remaining < rest_of_page ? remaining : rest_of_page;
        }
        plan.push_back({position, done, chunk, block});
        position += chunk;
        done += chunk;
    }
    return plan;
}
