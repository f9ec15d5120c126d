#include "flash.h"

#include <algorithm>
#include <cstring>

namespace sim {

Flash::Flash(std::uint32_t size) : bytes_(size, 0xFF) {}

bool Flash::map(std::uint32_t address, std::uint32_t length, std::uint32_t* offset) const {
    std::uint32_t base = 0;
    if (address - kCachedWindow < kWindowSpan)
        base = kCachedWindow;
    else if (address - kUncachedWindow < kWindowSpan)
        base = kUncachedWindow;
    else
        return false;
    const std::uint64_t start = address - base;
    if (start + length > bytes_.size())
        return false;
    *offset = static_cast<std::uint32_t>(start);
    return true;
}

void Flash::read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) const {
    std::memcpy(out, bytes_.data() + offset, length);
}

void Flash::write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) {
    if (length == 0)
        return;
    const std::uint32_t first = offset / kFlashSectorSize * kFlashSectorSize;
    const std::uint32_t last = (offset + length - 1) / kFlashSectorSize * kFlashSectorSize;
    for (std::uint32_t sector = first; sector <= last; sector += kFlashSectorSize) {
        std::fill_n(bytes_.begin() + sector, kFlashSectorSize, 0xFF);
        dirty_.insert(sector);
    }
    std::memcpy(bytes_.data() + offset, data, length);
}

void Flash::load(const std::vector<std::uint8_t>& data) {
    const std::size_t n = std::min(data.size(), bytes_.size());
    std::copy_n(data.begin(), n, bytes_.begin());
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(n), bytes_.end(), 0xFF);
    for (std::uint32_t s = 0; s < bytes_.size(); s += kFlashSectorSize)
        dirty_.insert(s);
}

std::set<std::uint32_t> Flash::take_dirty_sectors() {
    std::set<std::uint32_t> out;
    out.swap(dirty_);
    return out;
}

} // namespace sim
