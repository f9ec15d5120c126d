#pragma once
// The drive behind a virtual USB device: its size, partition style and at most one volume. The
// volume's files live in a folder of the device.

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct Volume {
    std::string file_system; // "NTFS", "exFAT", "FAT32"
    std::string label;
    bool read_only = false;
};

struct DiskState {
    std::uint64_t size_bytes = 512ull * 1000 * 1000 * 1000;
    std::string partition_style = "RAW"; // "MBR", "GPT" or "RAW"
    std::optional<Volume> volume;
};

} // namespace sim
