// Image files: header reads, CRC check, version, compatibility and sizes.
#include "sptiupdate_p.h"

#include "crc32.h"
#include "flash_map.h"
#include "lib_log.h"
#include "op_error.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace {
// The buffer size for the CRC pass; the last read of a range may be shorter.
constexpr std::uint32_t kCrcReadChunk = 4096;

// Both failures throw OpError, so every caller wraps this in a try block.
std::ifstream open_image(const std::string& path) {
    // A FIFO or device would block the open or feed bytes without end.
    if (!is_regular_image_file(path))
        raise_error(-1, "Unable to open binfile for read.");
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        raise_error(-1, "Unable to open binfile for read.");
    return file;
}

// A file shorter than n bytes fails here rather than leaving a partly filled header.
void read_exactly(std::ifstream& file, std::uint8_t* dst, std::uint32_t n) {
    file.read(reinterpret_cast<char*>(dst), n);
    if (!file || static_cast<std::uint32_t>(file.gcount()) != n)
        raise_error(-1, "Read binfile failed.");
}
} // namespace

// Uses the error_code overload, so a missing path or a permission error gives false instead of
// throwing.
bool is_regular_image_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

// An empty reason means the image passed. A firmware image is checked against the flash size, then
// against each keep_clear golden image in turn. An LED image needs every keep_clear firmware
// header to be readable before one combined check runs.
std::int32_t SptiUpdate_p::check_image_regions(const std::string& path, BinForm form,
                                               std::uint32_t flash_size, std::string* reason,
                                               const std::vector<std::string>& keep_clear) {
    reason->clear();
    if (form == BinForm::Firmware) {
        FwSig sig;
        if (get_header_from_bin(path, sig.bytes.data(), FWSIG_LAYOUT_SIZE) != 0) {
            *reason = "the image header cannot be read";
            return -1;
        }
        *reason = check_firmware_regions(sig, flash_size);
        // The loop stops at the first golden image that reports a reason, so later entries are not
        // checked once one has failed.
        for (std::size_t i = 0; i < keep_clear.size() && reason->empty(); ++i) {
            FwSig golden;
            if (get_header_from_bin(keep_clear[i], golden.bytes.data(), FWSIG_LAYOUT_SIZE) != 0) {
                *reason = "the header of the golden image " + keep_clear[i] +
                          " cannot be read, so the image cannot be checked against it";
                return -1;
            }
            *reason = check_normal_over_golden(sig, golden);
        }
    } else {
        LedHeader64 header;
        if (get_header_from_bin(path, header.bytes.data(), LED_HEADER_SIZE) != 0) {
            *reason = "the LED image header cannot be read";
            return -1;
        }
        // Sized to keep_clear so each header has a slot before check_led_region sees them all at
        // once.
        std::vector<FwSig> firmware(keep_clear.size());
        for (std::size_t i = 0; i < keep_clear.size(); ++i) {
            if (get_header_from_bin(keep_clear[i], firmware[i].bytes.data(), FWSIG_LAYOUT_SIZE) !=
                0) {
                *reason = "the header of the firmware image " + keep_clear[i] +
                          " cannot be read, so the LED image cannot be checked against it";
                return -1;
            }
        }
        *reason = check_led_region(header, flash_size, firmware);
    }
    return reason->empty() ? 0 : -1;
}

// Reads the first n bytes of the file into dst. The optional check runs on the path only after the
// file is closed. Any failure, including a non-zero check, returns -1, so the cause is only in the
// log.
std::int32_t SptiUpdate_p::get_header_from_bin(const std::string& path, std::uint8_t* dst,
                                               std::uint32_t n, const HeaderCheck& check) {
    try {
        std::ifstream file = open_image(path);
        read_exactly(file, dst, n);
        file.close();
        if (check && check(path) != 0)
            raise_error(-1, "Opt func return failed.");
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return -1;
    }
}

// Reads the header, seeks to crc_offset and runs a CRC starting from 0 over crc_length bytes in
// 4096-byte reads. For a length of 10000 the reads are 4096, 4096 and 1808. A failed seek or an
// early end of file clears good(), which ends the loop with bytes still remaining.
std::int32_t SptiUpdate_p::fw_checkCRC32(const std::string& path) {
    try {
        std::ifstream file = open_image(path);
        FwSig sig;
        read_exactly(file, sig.bytes.data(), FWSIG_LAYOUT_SIZE);
        file.seekg(sig.crc_offset());
        std::uint32_t remaining = sig.crc_length();
        std::uint32_t crc = 0;
        std::vector<std::uint8_t> buf(kCrcReadChunk);
        while (remaining != 0 && file.good()) {
            const std::uint32_t want = remaining < kCrcReadChunk ? remaining : kCrcReadChunk;
            file.read(reinterpret_cast<char*>(buf.data()), want);
            const auto got = static_cast<std::uint32_t>(file.gcount());
            crc = crc32_update(crc, buf.data(), got);
            remaining -= got;
        }
        // A range that runs past the end of the file is a truncated image, whatever its CRC.
        if (crc != sig.crc32() || remaining != 0)
            raise_error(-1,
                        "CRC Error: when reading %u. CRC Error: chkCRCval = %u. CRC Error: "
                        "fwsig.CRC32 = %u",
                        sig.crc_length() - remaining, crc, sig.crc32());
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return -1;
    }
}

// The version record is read from its fixed offset in the header, not through FwSig.
std::int32_t SptiUpdate_p::get_fw_ver_from_bin(const std::string& path, FwVersionRecord* version) {
    try {
        std::ifstream file = open_image(path);
        file.seekg(fwsig_field::kVersion);
        std::uint8_t record[FW_VERSION_RECORD_SIZE];
        read_exactly(file, record, FW_VERSION_RECORD_SIZE);
        *version = FwVersionRecord::decode(record);
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return -1;
    }
}

// Only FWSIG_PROBE_SIZE bytes are read; an unreadable file counts as not compatible.
bool SptiUpdate_p::is_bin_compatible(const std::string& path, const IC& chip, bool golden) {
    FwSig sig;
    if (get_header_from_bin(path, sig.bytes.data(), FWSIG_PROBE_SIZE) != 0)
        return false;
    return image_fits_chip(sig, chip, golden);
}

// Returns -1 when the header cannot be read.
std::int32_t SptiUpdate_p::get_bin_flash_end(const std::string& path) {
    FwSig sig;
    if (get_header_from_bin(path, sig.bytes.data(), FWSIG_LAYOUT_SIZE) != 0)
        return -1;
    return static_cast<std::int32_t>(image_flash_end(sig));
}

// 0xFFFFFFFF stands for both failure and saturation, so a file of 4 GiB or more reads the same as
// one that cannot be opened.
std::uint32_t SptiUpdate_p::get_file_size(const std::string& path) {
    if (!is_regular_image_file(path))
        return 0xFFFFFFFFu;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open())
        return 0xFFFFFFFFu;
    const std::streamoff size = file.tellg();
    // Saturate: a size that wrapped to a small number would pass size checks.
    if (size < 0 || size >= static_cast<std::streamoff>(0xFFFFFFFFu))
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(size);
}
