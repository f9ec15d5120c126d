/*
 * Validates and decodes one shadow MBR chunk from the firmware's write buffer. The flags, mode and
 * password count are checked before the data bounds, and `chunk` is written only on success. Its
 * data pointer aims into `buffer`, so the buffer must outlive any use of the chunk.
 */
#include "mbr_chunk.h"

namespace sim::opal {

std::uint8_t parse_mbr_chunk(const std::uint8_t* buffer, std::uint32_t length, MbrChunk* chunk) {
    MbrChunk parsed;
    if (!get_password(buffer, kPasswordAt1, &parsed.password) ||
        !get_flag(buffer[kChunkFirstOffset], &parsed.first) ||
        !get_flag(buffer[kChunkLastOffset], &parsed.last))
        return kStatusInvalidParameter;
    parsed.mode = buffer[kChunkModeOffset];
    if (parsed.mode > 1)
        return kStatusInvalidParameter;
    parsed.image_offset = get_le32(buffer + kChunkImageOffsetOffset);
    parsed.data_length = get_le32(buffer + kChunkDataLengthOffset);

    // Summed in 64 bits, so a data_length near 2^32 cannot wrap the total. For example, mode 0
    // with 512 data bytes needs kChunkDataAreaOffset + 512 bytes of buffer; mode 1 also needs the
    // head and the tail reserve.
    const std::uint64_t head = parsed.mode == 0 ? 0 : chunk_mode1_head(parsed.image_offset);
    const std::uint64_t tail = parsed.mode == 0 ? 0 : kChunkMode1TailReserve;
    const std::uint64_t needed =
        std::uint64_t(kChunkDataAreaOffset) + head + parsed.data_length + tail;
    if (needed > length)
        return kStatusInvalidParameter;
    parsed.data = buffer + kChunkDataAreaOffset + head;
    *chunk = std::move(parsed);
    return kStatusSuccess;
}

} // namespace sim::opal
