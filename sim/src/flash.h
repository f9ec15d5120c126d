#pragma once
// The bridge's serial flash: erased bytes read 0xFF; a write erases the 4 KiB sectors it touches
// and programs the new bytes. Reachable through two memory windows.

#include <cstdint>
#include <set>
#include <vector>

namespace sim {

constexpr std::uint32_t kFlashSectorSize = 4096;
constexpr std::uint32_t kCachedWindow = 0x8C000000;
constexpr std::uint32_t kUncachedWindow = 0xAC000000;
constexpr std::uint32_t kWindowSpan = 0x04000000;
// The configuration page: signature area (2048 bytes), then the parameter page (2048 bytes).
constexpr std::uint32_t kConfigPageOffset = 0x4000;
constexpr std::uint32_t kSignatureAreaLength = 2048;
constexpr std::uint32_t kParameterPageOffset = kConfigPageOffset + kSignatureAreaLength;
constexpr std::uint32_t kParameterPageLength = 2048;

class Flash {
public:
    explicit Flash(std::uint32_t size);

    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }

    // The flash offset of a bus address in either window, when [address, address + length)
    // lies inside the flash; false otherwise.
    bool map(std::uint32_t address, std::uint32_t length, std::uint32_t* offset) const;

    const std::uint8_t* at(std::uint32_t offset) const { return bytes_.data() + offset; }
    void read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) const;
    // Erases every sector the range touches, then programs the range. The caller has checked
    // that the range lies inside the flash.
    void write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);

    // Replaces the whole content (state restore, preset images); `data` may be shorter than the
    // flash, the rest reads erased.
    void load(const std::vector<std::uint8_t>& data);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    // Sector offsets changed since the last call.
    std::set<std::uint32_t> take_dirty_sectors();

private:
    std::vector<std::uint8_t> bytes_;
    std::set<std::uint32_t> dirty_;
};

} // namespace sim
