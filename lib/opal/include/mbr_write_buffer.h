#pragma once
// The shadow-MBR write buffer: one chunk of the MBR image as the bridge firmware takes it
// (operation OPAL_OP_WRITE_MBR, the first `chunk size` bytes), followed by the values the tool
// keeps for laying out the chunks. Multi-byte fields are little-endian.

#include <cstddef>
#include <cstdint>

namespace mbr_buf {
constexpr std::size_t kSize = 65560;
// The chunk sent to the firmware.
constexpr std::size_t kMsidLength = 1;   // 1 byte
constexpr std::size_t kMsid = 2;         // 32 bytes
constexpr std::size_t kFirstChunk = 36;  // 1 for the chunk at image offset 0
constexpr std::size_t kLastChunk = 37;   // 1 for the last chunk
constexpr std::size_t kChunkMode = 38;   // 0 or 1
constexpr std::size_t kImageOffset = 40; // 32-bit: this chunk's offset in the image
constexpr std::size_t kReserved44 = 44;  // 32-bit, 0
constexpr std::size_t kDataLength = 48;  // 32-bit: image bytes in this chunk
constexpr std::size_t kReserved52 = 52;  // 32-bit, 0
constexpr std::size_t kDataArea = 56;    // head zeros, the data, then zeros to the chunk's end
// Kept by the tool, never sent.
constexpr std::size_t kChunkSize = 65536;  // 32-bit: the bridge's transfer buffer, 4096..65536
constexpr std::size_t kProperties = 65540; // the 16-byte properties block
constexpr std::size_t kTotalSize = 65556;  // 32-bit: size of the whole MBR image
} // namespace mbr_buf

// Mode 1 leaves the firmware room to frame the data: a head that grows with the image offset
// and a fixed tail.
constexpr std::uint32_t MBR_MODE1_TAIL_RESERVE = 8;
constexpr std::uint32_t MBR_MODE0_CHUNK_SIZE = 65536;

// Where the chunk at one image offset puts its data, and how much it carries.
struct MbrChunkLayout {
    std::uint8_t mode = 0;
    std::uint32_t head = 0;     // zero bytes between kDataArea and the data
    std::uint32_t capacity = 0; // the most image bytes this chunk can carry
    std::uint32_t length = 0;   // image bytes it carries
    bool first = false;         // image offset 0
    bool last = false;          // the rest of the image is shorter than the capacity
    std::size_t data_offset() const { return mbr_buf::kDataArea + head; }
};

// Mode 0 (data right at kDataArea) when the chunk size is 65536 and the drive's first
// properties value is below 65536; otherwise mode 1. An image whose rest fills the capacity
// exactly is carried whole but without the last flag. A chunk size too small for the framing
// gives capacity 0; an offset at or past the total gives length 0.
MbrChunkLayout mbr_chunk_layout(std::uint32_t chunk_size, std::uint32_t properties_value,
                                std::uint32_t total_size, std::uint32_t image_offset);
