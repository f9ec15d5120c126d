// Firmware state: boot mode, write unlock, buffer size, version, flash id, hardware DMA, link
// speed, signature and the firmware control register.
#include "sptiusb_p.h"

#include "byte_order.h"
#include "fw_image.h"
#include "lib_log.h"
#include "op_error.h"

#include <cstring>

std::uint8_t SptiUsb_p::read_boot_state(dHandle& h) {
    // Errors are ignored: a chip without running firmware leaves the preset 0 (boot ROM).
    std::uint8_t state = 0;
    read_flash(h, OSK_CMD_BOOT_STATE, 0, 1, &state, timeout_s_, true);
    return state;
}

std::int32_t SptiUsb_p::get_bootmode(dHandle& h, std::uint8_t* mode) {
    // Any state other than the flash and golden codes, including the preset 0, maps to BOOT_ROM;
    // this method always returns 0.
    switch (read_boot_state(h)) {
    case BOOT_STATE_FLASH:
        *mode = BOOT_FLASH;
        break;
    case BOOT_STATE_GOLDEN:
        *mode = BOOT_GOLDEN;
        break;
    default:
        *mode = BOOT_ROM;
        break;
    }
    return 0;
}

std::int32_t SptiUsb_p::fw_write_unlock(dHandle& h) {
    // The unlock is a memory read whose address and length depend on the boot state. The bytes
    // read are thrown away.
    std::uint8_t scratch[UNLOCK_READ_FLASH_MODE_LENGTH] = {};
    const std::int32_t rc =
        read_boot_state(h) == BOOT_STATE_FLASH
            ? read_memory(h, CONF_PAGE_ADDRESS, UNLOCK_READ_FLASH_MODE_LENGTH, scratch)
            : read_memory(h, UNLOCK_OTHER_MODE_ADDRESS, UNLOCK_OTHER_MODE_LENGTH, scratch);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
    return rc;
}

std::int32_t SptiUsb_p::get_fw_max_bufSize(dHandle& h, std::uint32_t* size) {
    std::uint8_t bytes[4] = {};
    const std::int32_t rc =
        read_flash(h, OSK_CMD_MAX_BUFFER, OSK_MAX_BUFFER_PARAM, 4, bytes, timeout_s_);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "Fail or command not support.");
    else
        *size = get_le32(bytes);
    // On a failed read the clamps apply to the value *size already held.
    if (*size > MAX_BUFFER_MAX)
        *size = MAX_BUFFER_MAX;
    if (*size < MAX_BUFFER_MIN)
        *size = MAX_BUFFER_MIN;
    // A host that moves less per request than the firmware buffer holds sets the chunk size,
    // in whole 4 KiB pages.
    const std::uint32_t host_limit = h.max_transfer_bytes() / MAX_BUFFER_MIN * MAX_BUFFER_MIN;
    // host_limit is a whole multiple of MAX_BUFFER_MIN, or 0. With the 4 KiB unit a host limit of
    // 10000 bytes gives 8192. A host limit of 0 leaves the size alone, and a non-zero one can
    // never push it below MAX_BUFFER_MIN.
    if (host_limit != 0 && *size > host_limit)
        *size = host_limit;
    return rc;
}

std::int32_t SptiUsb_p::get_fw_dbgvars(dHandle& h, std::uint8_t* dst) {
    const std::int32_t rc =
        read_flash(h, OSK_CMD_DEBUG_VARS, 0, OSK_DEBUG_VARS_LENGTH, dst, timeout_s_);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
    return rc;
}

std::int32_t SptiUsb_p::get_fw_ver(dHandle& h, FwVersionRecord* version, bool from_flash) {
    try {
        // This branch always returns 0.
        if (!from_flash) {
            // Errors are ignored: a device that does not answer leaves the caller's record.
            std::uint8_t record[FW_VERSION_RECORD_SIZE];
            version->encode(record);
            read_flash(h, OSK_CMD_FW_VERSION, 0, OSK_FW_VERSION_LENGTH, record, timeout_s_, true);
            *version = FwVersionRecord::decode(record);
            return 0;
        }
        // The chip must be identified first, because the version address in flash depends on it.
        IC ic;
        const std::int32_t rc = get_IC(h, ic);
        if (rc != 0)
            raise_error(rc, "Check icseries error. %d", rc);
        std::uint8_t stored[FW_VERSION_IN_FLASH_LENGTH] = {};
        const std::int32_t read_rc =
            read_memory(h, ic.get_fw_version_address(), FW_VERSION_IN_FLASH_LENGTH, stored);
        if (read_rc != 0)
            return read_rc;
        *version = FwVersionRecord::decode(stored + 4);
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return e.code();
    }
}

std::int32_t SptiUsb_p::read_flash_id(dHandle& h, std::uint8_t* id) {
    const std::int32_t rc = read_flash(h, OSK_CMD_FLASH_ID, 0, OSK_FLASH_ID_LENGTH, id, timeout_s_);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "Read flash id is not support.");
    return rc;
}

std::int32_t SptiUsb_p::hwdma_is_enabled(dHandle& h, bool* enabled) {
    std::uint8_t state = 0;
    const std::int32_t rc = read_flash(h, OSK_CMD_HWDMA_STATE, 0, 1, &state, timeout_s_);
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
        return rc;
    }
    *enabled = state != 0;
    return 0;
}

// Reads the current state first and skips the write when it already matches.
std::int32_t SptiUsb_p::hwdma_set_enable(dHandle& h, bool enable) {
    bool current = false;
    std::int32_t rc = hwdma_is_enabled(h, &current);
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
        return rc;
    }
    if (current == enable)
        return 0;
    const std::uint8_t wanted = enable ? 1 : 0;
    rc = write_flash(h, OSK_CMD_SET_HWDMA, 0, 0, 1, &wanted, timeout_s_);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
    return rc;
}

std::int32_t SptiUsb_p::get_usb3_lnkspeed(dHandle& h, std::uint8_t* speed) {
    // Link state (bits 0..2) to speed code: HIGH, FULL, LOW, FULL, SUPER, SUPER_PLUS, none.
    static constexpr std::uint8_t kSpeedOfState[8] = {3, 2, 1, 2, 5, 6, 0, 0};
    std::uint32_t value = 0;
    // The register is read at an absolute address, not through the misc register base.
    const std::int32_t rc = read_register(h, REG_USB3_LINK_STATE, &value);
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
        return rc;
    }
    *speed = kSpeedOfState[value & 0x7];
    return 0;
}

std::int32_t SptiUsb_p::write_fwsig(dHandle& h, const std::uint8_t* record, std::uint32_t length) {
    try {
        // The record lives in the signature half of the configuration page; anything longer
        // would overwrite the parameter page.
        if (length < 4 || length > CONF_SIG_SIZE)
            raise_error(-1, "Invalid fwsig length %u.", length);
        // A record that starts with the ROM-update magic sends only the start command. Its other
        // bytes are never written.
        if (get_le32(record) == FW_MAGIC_ROM_UPDATE) {
            const std::uint8_t start = 0x00;
            const std::int32_t rc = write_flash(h, OSK_CMD_FWU_START_ROM, 0,
                                                OSK_FWU_START_ROM_PARAM, 1, &start, timeout_s_);
            if (rc != 0)
                raise_error(rc, "Set fwu_start(Rom) failed.");
        } else {
            const std::int32_t rc =
                write_flash_blocks(h, CONF_PAGE_ADDRESS, record, length, FLASH_PAGE_SIZE);
            if (rc != 0)
                raise_error(rc, "Write fwsig(flash or golden) failed");
        }
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return e.code();
    }
}

// Read-modify-write of one field in the register. The field code is also the shift count, so value
// is shifted left by field and then masked. An unknown field gives mask 0, and the register is
// written back unchanged.
std::int32_t SptiUsb_p::write_risc_dummy14(dHandle& h, std::uint8_t field, std::uint8_t value) {
    std::uint32_t reg = 0;
    std::int32_t rc = read_misc_reg(h, REG_RISC_DUMMY14, &reg);
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "read risc dummy14 failed");
        return rc;
    }
    std::uint32_t mask = 0;
    switch (field) {
    case RD14_FORCE_USB2:
        mask = 0x01;
        break;
    case RD14_FIELD1:
        mask = 0x06;
        break;
    case RD14_FIELD3:
        mask = 0x38;
        break;
    case RD14_FORCE_DISK:
        mask = 0x40;
        break;
    default:
        break;
    }
    reg = (reg & ~mask) | ((static_cast<std::uint32_t>(value) << field) & mask);
    rc = write_misc_reg(h, REG_RISC_DUMMY14, reg);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "write risc dummy14 failed");
    return rc;
}
