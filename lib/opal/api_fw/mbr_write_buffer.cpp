/*
 * Works out where one shadow-MBR chunk puts its image data and how many image bytes it carries. It
 * uses the bridge's chunk size, the drive's first properties value, the image size and the chunk's
 * image offset.
 */
#include "mbr_write_buffer.h"

namespace {

// The firmware's framing grows with the number of digits the image offset needs.
std::uint32_t mode1_head(std::uint32_t image_offset) {
    if (image_offset < 64)
        return 30;
    if (image_offset < 256)
        return 31;
    if (image_offset < 4096)
        return 32;
    return 34;
}

} // namespace

MbrChunkLayout mbr_chunk_layout(std::uint32_t chunk_size, std::uint32_t properties_value,
                                std::uint32_t total_size, std::uint32_t image_offset) {
    MbrChunkLayout c;
    std::uint32_t reserve = 0;
    if (chunk_size == MBR_MODE0_CHUNK_SIZE && properties_value < MBR_MODE0_CHUNK_SIZE) {
        c.mode = 0;
        c.head = 0;
    } else {
        c.mode = 1;
        c.head = mode1_head(image_offset);
        reserve = MBR_MODE1_TAIL_RESERVE;
    }
    // The sum is taken in 64 bits, so a small chunk size gives capacity 0 and cannot wrap around.
    // Example: chunk 65536 in mode 1 at offset 100 gives head 31 and framing 56+31+8=95, so
    // capacity is 65441.
    const std::uint64_t framing = mbr_buf::kDataArea + c.head + reserve;
    c.capacity = chunk_size > framing ? static_cast<std::uint32_t>(chunk_size - framing) : 0;

    const std::uint32_t rest = total_size > image_offset ? total_size - image_offset : 0;
    c.last = rest < c.capacity;
    c.length = c.last ? rest : c.capacity;
    c.first = image_offset == 0;
    return c;
}
