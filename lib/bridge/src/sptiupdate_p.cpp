// Image writes: regions planned from the header, checked against the file, written in chunks of
// the firmware's buffer with read-back verification.
#include "sptiupdate_p.h"

#include "flash_map.h"
#include "lib_log.h"
#include "op_error.h"

#include <cstring>
#include <fstream>
#include <vector>

// Construction and destruction are defaulted.
SptiUpdate_p::SptiUpdate_p() = default;
SptiUpdate_p::~SptiUpdate_p() = default;

// Every OpError is logged and turned into -1, so the caller gets -1 whatever code was raised. A
// firmware image is checked in this order: header and CRC, region placement, the file's extent,
// and then the golden guard. Only after all of these does any flash write start.
std::int32_t SptiUpdate_p::write_bin(dHandle& h, const std::string& path, BinForm form,
                                     const ProgressCallback& progress) {
    try {
        std::vector<WriteRegion> regions;
        if (form == BinForm::Firmware) {
            FwSig sig;
            const std::int32_t rc =
                get_header_from_bin(path, sig.bytes.data(), FWSIG_SIZE,
                                    [this](const std::string& p) { return fw_checkCRC32(p); });
            if (rc != 0)
                raise_error(rc, "Get fwsig fail. %d", rc);
            // The chip's flash size is not asked here; the job checks it before it starts.
            const std::string misplaced = check_firmware_regions(sig, flash_map::kUnknownFlashSize);
            if (!misplaced.empty())
                raise_error(-1, "%s. bin = %s", misplaced.c_str(), path.c_str());
            // Firmware regions are marked not forwards, so each one is written from its end back
            // to its start.
            for (int i = 0; i < FW_REGION_COUNT; ++i) {
                const FwRegion r = sig.region(i);
                regions.push_back({r.file_offset, r.flash_address, r.length, false});
            }
            std::ifstream file = open_regions(path, regions);
            // The golden area is read only when the image itself boots from flash.
            if (image_boot_type(sig) == BOOT_FLASH)
                keep_golden_clear(h, sig, path);
            write_regions(h, path, file, regions, progress);
            return 0;
        } else {
            LedHeader64 header;
            const std::int32_t rc = get_header_from_bin(path, header.bytes.data(), LED_HEADER_SIZE);
            if (rc != 0)
                raise_error(rc, "Get ledheader64 fail. %d", rc);
            // The 64-bit length is checked before the narrowing cast below; for example,
            // 0x100000000 is refused.
            if (header.image_length() > 0xFFFFFFFFu)
                raise_error(-1, "LED image length 0x%llx is out of range. bin = %s",
                            static_cast<unsigned long long>(header.image_length()), path.c_str());
            const std::string misplaced = check_led_region(header, flash_map::kUnknownFlashSize);
            if (!misplaced.empty())
                raise_error(-1, "%s. bin = %s", misplaced.c_str(), path.c_str());
            regions.push_back({0, header.flash_address(),
                               static_cast<std::uint32_t>(header.image_length()), false});
        }
        std::ifstream file = open_regions(path, regions);
        write_regions(h, path, file, regions, progress);
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "Fail. %s", e.what());
        return -1;
    }
}

// Raises an error if the normal image's regions overlap the golden image's regions.
void SptiUpdate_p::keep_golden_clear(dHandle& h, const FwSig& normal, const std::string& path) {
    FwSig area;
    const std::int32_t rc = read_memory(h, CONF_PAGE_ADDRESS, CONF_SIG_SIZE, area.bytes.data());
    if (rc != 0)
        raise_error(rc, "Read signature area failed. %d. bin = %s", rc, path.c_str());
    // Only a golden boot image names its regions here; the recovery must survive this write.
    if (image_boot_type(area) != BOOT_GOLDEN)
        return;
    const std::string over = check_normal_over_golden(normal, area);
    if (!over.empty())
        raise_error(-1, "%s the chip boots. bin = %s", over.c_str(), path.c_str());
}

// A raw file is written as a single forward region from file offset 0. A size of 0xFFFFFFFF is the
// failure value of get_file_size.
std::int32_t SptiUpdate_p::write_bin(dHandle& h, const std::string& path, std::uint32_t address,
                                     const ProgressCallback& progress) {
    try {
        const std::uint32_t size = get_file_size(path);
        if (size == 0xFFFFFFFFu)
            raise_error(-1, "Unable to open binfile for read. bin = %s", path.c_str());
        const std::vector<WriteRegion> regions{{0, address, size, true}};
        std::ifstream file = open_regions(path, regions);
        write_regions(h, path, file, regions, progress);
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "Fail. %s", e.what());
        return -1;
    }
}

// Returns an open stream, positioned at its end, which write_regions repositions for every chunk.
std::ifstream SptiUpdate_p::open_regions(const std::string& path,
                                         const std::vector<WriteRegion>& regions) {
    if (!is_regular_image_file(path))
        raise_error(-1, "Unable to open binfile for read. bin = %s", path.c_str());
    // Opening at the end lets tellg give the file size without a separate call.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open())
        raise_error(-1, "Unable to open binfile for read. bin = %s", path.c_str());
    // Every region must lie in the file before the first byte goes out: a truncated image
    // would otherwise leave flash half written.
    const auto file_size = static_cast<std::uint64_t>(file.tellg());
    for (const WriteRegion& r : regions) {
        // The sum is formed in 64 bits so an offset near 2^32 cannot wrap past the check; for
        // example, 0xFFFFFF00 + 0x200 would wrap in 32 bits.
        if (static_cast<std::uint64_t>(r.file_offset) + r.length > file_size)
            raise_error(-1,
                        "binfile read error. %s (region at file offset 0x%x, length 0x%x, file "
                        "size 0x%llx)",
                        path.c_str(), r.file_offset, r.length,
                        static_cast<unsigned long long>(file_size));
    }
    return file;
}

void SptiUpdate_p::write_regions(dHandle& h, const std::string& path, std::ifstream& file,
                                 const std::vector<WriteRegion>& regions,
                                 const ProgressCallback& progress) {
    const std::uint32_t max_block = write_block_size(h);
    std::vector<std::uint8_t> chunk_buf(max_block);

    for (const WriteRegion& r : regions) {
        std::uint32_t remaining = r.length;
        std::uint32_t file_offset = r.file_offset;
        std::uint32_t flash_address = r.flash_address;
        // Backwards puts the region's first bytes, where the image starts, into flash last.
        if (!r.forwards) {
            file_offset += r.length;
            flash_address += r.length;
        }
        while (remaining != 0) {
            const std::uint32_t chunk = remaining < max_block ? remaining : max_block;
            if (!r.forwards) {
                file_offset -= chunk;
                flash_address -= chunk;
            }
            file.seekg(file_offset);
            file.read(reinterpret_cast<char*>(chunk_buf.data()), chunk);
            // A short read raises an error even though open_regions checked the extent, in case
            // the file changed since then.
            if (!file || static_cast<std::uint32_t>(file.gcount()) != chunk)
                raise_error(-1, "binfile read error. %s", path.c_str());
            LIB_LOG(LOG_DEBUG, "Write addr = 0x %08x, len = 0x %x  (maxbuf = 0x %x)", flash_address,
                    chunk, max_block);
            const std::int32_t rc = update_write_ex(h, flash_address, chunk_buf.data(), chunk,
                                                    max_block, WRITE_ATTEMPTS);
            if (rc != 0)
                raise_error(rc, "Exceed write retry times.");
            remaining -= chunk;
            // progress receives the byte count of this chunk, not a running total.
            if (progress)
                progress(static_cast<int>(chunk));
            if (r.forwards) {
                file_offset += chunk;
                flash_address += chunk;
            }
        }
    }
}

// The size is cached on the handle only when the query succeeds. A failed query returns 0 and the
// next call asks again.
std::uint32_t SptiUpdate_p::write_block_size(dHandle& h) {
    // Asked once per open handle: every image written through it uses the same firmware.
    if (h.max_buffer() != 0)
        return h.max_buffer();
    std::uint32_t size = 0;
    if (get_fw_max_bufSize(h, &size) == 0)
        h.set_max_buffer(size);
    return size;
}

std::int32_t SptiUpdate_p::update_write_ex(dHandle& h, std::uint32_t address,
                                           const std::uint8_t* data, std::uint32_t length,
                                           std::uint32_t max_block, int attempts) {
    // The window bit is set once here, so both the write and the read-back use the same address.
    address |= FLASH_CACHED_WINDOW_BIT;
    // Zero attempts would report success without writing anything.
    if (attempts < 1)
        attempts = 1;
    std::vector<std::uint8_t> readback(length);
    int compare = 0;
    // A failed write or read-back returns its code at once. Only a content mismatch leads to
    // another pass, and each pass rewrites the whole range.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::int32_t rc = write_flash_blocks(h, address, data, length, max_block);
        if (rc != 0) {
            LIB_LOG(LOG_CRITICAL, "Write flash page error(%d)!", rc);
            return rc;
        }
        rc = read_memory(h, address, length, readback.data());
        if (rc != 0) {
            LIB_LOG(LOG_CRITICAL, "Readback flash page error(%d)!", rc);
            return rc;
        }
        compare = length == 0 ? 0 : std::memcmp(data, readback.data(), length);
        if (compare == 0)
            return 0;
        LIB_LOG(LOG_CRITICAL, "Compare fail. Retry: %d, addr = 0x %08x", attempt, address);
    }
    // When every attempt mismatches, the result is -1 or 1 by the sign of the last memcmp. Either
    // way it is nonzero, so callers treat it as a failure.
    return compare < 0 ? -1 : 1;
}
