#pragma once
// The bridge's serial flash: erased bytes read 0xFF; a write erases the 4 KiB sectors it touches
// and programs the new bytes. Reachable through two memory windows.
//
// Only programmed sectors take memory: a fresh chip costs next to nothing, so a station of many
// virtual bridges stays small.

#include <array>
#include <cstdint>
#include <memory>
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
    using Sector = std::array<std::uint8_t, kFlashSectorSize>;

    // `size` is a whole number of sectors.
    explicit Flash(std::uint32_t size);

    std::uint32_t size() const { return size_; }

    // The flash offset of a bus address in either window, when [address, address + length)
    // lies inside the flash; false otherwise.
    bool map(std::uint32_t address, std::uint32_t length, std::uint32_t* offset) const;

    // The caller has checked that the range lies inside the flash.
    void read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) const;
    std::vector<std::uint8_t> read(std::uint32_t offset, std::uint32_t length) const;
    // Erases every sector the range touches, then programs the range. The caller has checked
    // that the range lies inside the flash.
    void write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);

    // Replaces the whole content (preset images); `data` may be shorter than the flash, the rest
    // reads erased.
    void load(const std::vector<std::uint8_t>& data);
    // Sets one sector (state restore); `offset` is sector-aligned.
    void load_sector(std::uint32_t offset, const Sector& data);

    // The sector at a sector-aligned offset; nullptr when it is erased.
    const Sector* sector(std::uint32_t offset) const;

    // Sector offsets changed since the last call.
    std::set<std::uint32_t> take_dirty_sectors();

private:
    // An erased sector (or nullptr) is kept as nullptr.
    void store(std::uint32_t index, std::unique_ptr<Sector> sector);

    std::uint32_t size_;
    std::vector<std::unique_ptr<Sector>> sectors_; // nullptr: erased
    std::set<std::uint32_t> dirty_;
};

} // namespace sim
