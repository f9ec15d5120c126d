/*
 * Holds flash contents as a vector of optional 4 KiB sectors, where nullptr means fully erased.
 * Every change goes through store, which drops sectors that are all 0xFF and records the sector's
 * offset in dirty_ for take_dirty_sectors to report. map turns a bus address in either window into
 * a flash offset, and read and write then walk that range sector by sector.
 */
#include "flash.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr std::uint8_t kErased = 0xFF;

bool all_erased(const Flash::Sector& sector) {
    static const Flash::Sector erased = [] {
        Flash::Sector s;
        s.fill(kErased);
        return s;
    }();
    return std::memcmp(sector.data(), erased.data(), sector.size()) == 0;
}

} // namespace

Flash::Flash(std::uint32_t size) : size_(size), sectors_(size / kFlashSectorSize) {}

bool Flash::map(std::uint32_t address, std::uint32_t length, std::uint32_t* offset) const {
    std::uint32_t base = 0;
    // Unsigned subtraction wraps below the window base, so one comparison checks both ends.
    // 0x8C004000 gives start 0x4000, while 0x8BFFFFFF wraps to a huge value and fails.
    if (address - kCachedWindow < kWindowSpan)
        base = kCachedWindow;
    else if (address - kUncachedWindow < kWindowSpan)
        base = kUncachedWindow;
    else
        return false;
    // start is 64-bit, so start + length cannot wrap.
    const std::uint64_t start = address - base;
    if (start + length > size_)
        return false;
    *offset = static_cast<std::uint32_t>(start);
    return true;
}

void Flash::read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) const {
    while (length != 0) {
        const std::uint32_t index = offset / kFlashSectorSize;
        const std::uint32_t within = offset % kFlashSectorSize;
        // n stops at the sector end. Offset 4090 with length 10 copies 6 bytes from sector 0, then
        // 4 from sector 1.
        const std::uint32_t n = std::min(length, kFlashSectorSize - within);
        if (const Sector* s = sectors_[index].get())
            std::memcpy(out, s->data() + within, n);
        else
            std::memset(out, kErased, n);
        out += n;
        offset += n;
        length -= n;
    }
}

std::vector<std::uint8_t> Flash::read(std::uint32_t offset, std::uint32_t length) const {
    std::vector<std::uint8_t> out(length);
    read(offset, out.data(), length);
    return out;
}

void Flash::write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) {
    while (length != 0) {
        const std::uint32_t index = offset / kFlashSectorSize;
        const std::uint32_t within = offset % kFlashSectorSize;
        const std::uint32_t n = std::min(length, kFlashSectorSize - within);
        // The whole sector is erased first, so whatever the write does not cover reads 0xFF.
        auto sector = std::make_unique<Sector>();
        sector->fill(kErased);
        std::memcpy(sector->data() + within, data, n);
        store(index, std::move(sector));
        data += n;
        offset += n;
        length -= n;
    }
}

void Flash::load(const std::vector<std::uint8_t>& data) {
    // Data beyond the flash size is ignored.
    const std::size_t n = std::min<std::size_t>(data.size(), size_);
    for (std::uint32_t index = 0; index < sectors_.size(); ++index) {
        const std::size_t start = std::size_t(index) * kFlashSectorSize;
        if (start >= n) {
            store(index, nullptr); // past the data: erased, and no sector to build
            continue;
        }
        auto sector = std::make_unique<Sector>();
        sector->fill(kErased);
        // A final partial sector copies only what is left, and its tail stays 0xFF.
        std::memcpy(sector->data(), data.data() + start,
                    std::min<std::size_t>(kFlashSectorSize, n - start));
        store(index, std::move(sector));
    }
}

void Flash::load_sector(std::uint32_t offset, const Sector& data) {
    store(offset / kFlashSectorSize, std::make_unique<Sector>(data));
}

const Flash::Sector* Flash::sector(std::uint32_t offset) const {
    return sectors_[offset / kFlashSectorSize].get();
}

// Every store marks its sector dirty, even when the sector ends up erased or unchanged, so sectors
// that went back to 0xFF are reported too.
void Flash::store(std::uint32_t index, std::unique_ptr<Sector> sector) {
    if (sector && all_erased(*sector))
        sector.reset();
    sectors_[index] = std::move(sector);
    dirty_.insert(index * kFlashSectorSize);
}

std::set<std::uint32_t> Flash::take_dirty_sectors() {
    std::set<std::uint32_t> out;
    // Swapping leaves dirty_ empty for the next round.
    out.swap(dirty_);
    return out;
}

} // namespace sim
