// Boot image switching, restart, the parameter page and the firmware control register.
#include "sptiupdate_p.h"

#include "agreed_read.h"
#include "byte_order.h"
#include "lib_log.h"
#include "op_error.h"
#include "spti.h"

#include <array>
#include <cstring>
#include <vector>

// For the flash and golden targets, the image's signature header is read from path, checked
// against the target and written to the device as it stands. Any other target is treated as the
// boot ROM and path is not used.
std::int32_t SptiUpdate_p::change_boot_to(dHandle& h, std::uint8_t target,
                                          const std::string& path) {
    if (target == BOOT_FLASH || target == BOOT_GOLDEN) {
        FwSig sig;
        const std::int32_t rc = get_header_from_bin(path, sig.bytes.data(), FWSIG_SIZE);
        if (rc != 0) {
            LIB_LOG(LOG_CRITICAL, "Get bin fwsig failed.");
            return rc;
        }
        // A header whose boot type differs from target returns -1 before anything is sent, so the
        // device is left untouched.
        if (image_boot_type(sig) != target) {
            LIB_LOG(LOG_CRITICAL, "Target boot and bin boot mismatches.");
            return -1;
        }
        return write_fwsig(h, sig.bytes.data(), FWSIG_SIZE);
    }
    // The boot ROM is chosen by a record with the ROM-update magic; write_fwsig turns it into
    // the ROM's update start command and leaves the signature area as it is.
    std::array<std::uint8_t, CONF_SIG_SIZE> area{};
    // The current signature area is read first so that the bytes after the magic keep the values
    // the chip already holds.
    const std::int32_t rc = read_memory(h, CONF_PAGE_ADDRESS, CONF_SIG_SIZE, area.data());
    if (rc != 0)
        return rc;
    put_le32(area.data(), FW_MAGIC_ROM_UPDATE);
    return write_fwsig(h, area.data(), CONF_SIG_SIZE);
}

// Writes the force-USB2 bit, then sends the restart command and closes the handle. A failed bit
// write stops before the restart is sent. Every failure, including a refused restart, comes back
// as the OpError code and leaves the handle open.
std::int32_t SptiUpdate_p::fw_restart(dHandle& h, bool force_usb2, std::uint8_t target) {
    try {
        const std::int32_t rc = write_risc_dummy14(h, RD14_FORCE_USB2, force_usb2 ? 1 : 0);
        if (rc != 0)
            raise_error(rc, "Force USB2 failed. %d", rc);
        // The chip drops off the bus while answering; write_flash ignores this command's errors.
        // A chip that answers ILLEGAL REQUEST has not dropped off: it refused, and stays.
        const std::uint8_t payload = 0;
        // Zeroed so that an answer without sense data reads as sense key 0 and counts as accepted.
        std::uint8_t sense[kSenseInfoLength] = {};
        write_flash(h, OSK_CMD_RESTART, target, 0, 1, &payload, timeout_s(), sense);
        if ((sense[kSenseKey] & kSenseKeyMask) == kSenseKeyIllegalRequest)
            raise_error(kRestartRefused,
                        "Restart refused. Sense key 0x%02x, ASC 0x%02x, ASCQ 0x%02x.",
                        sense[kSenseKey] & kSenseKeyMask, sense[kSenseAsc], sense[kSenseAscq]);
        // The handle is closed only once the restart has not been refused; callers must reopen the
        // device afterwards.
        h.close_device();
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return e.code();
    }
}

// Reads the whole configuration page and copies the parameter part starting at CONF_PG_OFFSET. A
// count above CONF_PG_SIZE is clipped without an error, so the call still returns 0 with fewer
// bytes copied than asked.
std::int32_t SptiUpdate_p::read_pg(dHandle& h, std::uint8_t* dst, std::uint32_t count) {
    std::vector<std::uint8_t> page(CONF_PAGE_SIZE);
    const std::int32_t rc = read_memory(h, CONF_PAGE_ADDRESS, CONF_PAGE_SIZE, page.data());
    if (rc != 0)
        return rc;
    if (count > CONF_PG_SIZE)
        count = CONF_PG_SIZE;
    std::memcpy(dst, page.data() + CONF_PG_OFFSET, count);
    return 0;
}

// Unlike read_pg, an oversized count is refused rather than clipped. The new bytes are spliced
// into an agreed copy of the page, the whole page is written in flash-page blocks, then read back
// and compared byte for byte.
std::int32_t SptiUpdate_p::write_pg(dHandle& h, const std::uint8_t* src, std::uint32_t count) {
    try {
        if (count > CONF_PG_SIZE)
            raise_error(-1, "Parameter page of %u bytes exceeds %u bytes.", count, CONF_PG_SIZE);
        // The signature half is written back as read: take it only when two reads agree.
        std::vector<std::uint8_t> page(CONF_PAGE_SIZE);
        const AgreedRead read = read_until_two_agree(
            [&](std::uint8_t* dst) {
                return read_memory(h, CONF_PAGE_ADDRESS, CONF_PAGE_SIZE, dst);
            },
            page.data(), CONF_PAGE_SIZE);
        if (read.rc != 0)
            raise_error(read.rc, "Read conf page error. %d", read.rc);
        if (!read.agreed)
            raise_error(-1, "Read conf page error. -1 (it read differently each time)");

        // The copy is needed because page is reused below as the read-back buffer.
        std::vector<std::uint8_t> updated = page;
        std::memcpy(updated.data() + CONF_PG_OFFSET, src, count);
        std::int32_t rc = write_flash_blocks(h, CONF_PAGE_ADDRESS, updated.data(), CONF_PAGE_SIZE,
                                             FLASH_PAGE_SIZE);
        if (rc != 0)
            raise_error(rc, "Write conf page error. %d", rc);

        rc = read_memory(h, CONF_PAGE_ADDRESS, CONF_PAGE_SIZE, page.data());
        if (rc != 0)
            raise_error(rc, "Read conf page back error. %d", rc);
        const int compare = std::memcmp(updated.data(), page.data(), CONF_PAGE_SIZE);
        if (compare != 0) {
            // The code returned is the sign of memcmp, -1 or 1, not a device error code.
            const int sign = compare < 0 ? -1 : 1;
            raise_error(sign, "Compare fail. %d", sign);
        }
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return e.code();
    }
}

// Bit 0 is the same bit that write_risc_dummy14 masks with 0x01 for RD14_FORCE_USB2. On a failed
// read *force_usb2 is set to false and the error code is returned.
std::int32_t SptiUpdate_p::read_risc_dummy14(dHandle& h, bool* force_usb2) {
    std::uint32_t reg = 0;
    const std::int32_t rc = read_misc_reg(h, REG_RISC_DUMMY14, &reg);
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "read risc dummy14 failed");
        *force_usb2 = false;
        return rc;
    }
    *force_usb2 = (reg & 0x1) != 0;
    return 0;
}

// The value is shifted and masked into bit 6 (mask 0x40) by write_risc_dummy14, so only its low
// bit, after the shift, survives.
std::int32_t SptiUpdate_p::force_disk(dHandle& h, std::uint8_t value) {
    return write_risc_dummy14(h, RD14_FORCE_DISK, value);
}
