#pragma once
// How a memory range is cut into device writes: page-aligned stretches go in the largest blocks
// the firmware accepts; unaligned heads and short tails go one 4 KiB page at a time, each page
// read, merged and rewritten whole.

#include <cstdint>
#include <vector>

struct BlockChunk {
    std::uint32_t address;       // where the chunk's bytes go
    std::uint32_t source_offset; // offset of the chunk in the caller's data
    std::uint32_t length;        // bytes of caller data in the chunk
    std::uint32_t block_length;  // bytes sent to the device (a multiple of 4096)
};

// Plans a write of `length` bytes at `start` in blocks of at most `max_block` bytes (rounded
// down to whole pages, at least one page). No chunk crosses a page boundary unless it is a
// whole block.
std::vector<BlockChunk> plan_flash_blocks(std::uint32_t start, std::uint32_t length,
                                          std::uint32_t max_block);
