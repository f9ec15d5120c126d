// Generic vendor commands, memory and register access, and block-wise memory writes.
#include "sptiusb_p.h"

#include "agreed_read.h"
#include "block_plan.h"
#include "byte_order.h"
#include "lib_log.h"
#include "op_error.h"

#include <cstring>
#include <string>
#include <vector>

// Every command sent without its own timeout uses OSK_TIMEOUT_S.
SptiUsb_p::SptiUsb_p() : timeout_s_(OSK_TIMEOUT_S) {}
SptiUsb_p::~SptiUsb_p() = default;

// ignore_errors and sense are passed to the pass-through. The logging below is only a report: rc
// is returned as the transport gave it.
std::int32_t SptiUsb_p::read_flash(dHandle& h, OskCommand command, std::uint32_t address,
                                   std::uint32_t length, void* dst, std::uint32_t timeout_s,
                                   bool ignore_errors, std::uint8_t* sense) {
    const CdbBlock cdb = make_osk_cdb(OSK_OP_READ, command, address, length);
    const std::int32_t rc = scsi_pass_through(h, cdb, dst, length, osk_direction(OSK_OP_READ),
                                              timeout_s, ignore_errors ? 1 : 0, sense);
    // The boot ROM answers the boot state command with CHECK CONDITION; that is an answer.
    if (rc != 0 && !(rc == 2 && command.cmd == OSK_CMD_BOOT_STATE))
        LIB_LOG(LOG_CRITICAL, "Error: 0x%x. (OSK_CMD = 0x%02x)", rc, command.cmd);
    return rc;
}

// The subcommand travels in the CDB next to the command.
std::int32_t SptiUsb_p::write_flash(dHandle& h, std::uint8_t cmd, std::uint8_t subcmd,
                                    std::uint32_t address, std::uint32_t length, const void* src,
                                    std::uint32_t timeout_s, std::uint8_t* sense) {
    const CdbBlock cdb = make_osk_cdb(OSK_OP_WRITE, {cmd, subcmd}, address, length);
    // The transport copies its buffer back after every request; give it a copy so that the
    // caller's source stays untouched whatever the backend does.
    std::vector<std::uint8_t> payload;
    if (length > 0)
        payload.assign(static_cast<const std::uint8_t*>(src),
                       static_cast<const std::uint8_t*>(src) + length);
    // Only the restart command has its errors ignored, because the chip drops off the bus while
    // answering it.
    const std::uint8_t ignore_errors = cmd == OSK_CMD_RESTART ? 1 : 0;
    const std::int32_t rc =
        scsi_pass_through(h, cdb, payload.empty() ? nullptr : payload.data(), length,
                          osk_direction(OSK_OP_WRITE), timeout_s, ignore_errors, sense);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "Error: 0x%x. (OSK_CMD = 0x%02x, subcmd = 0x%02x)", rc, cmd, subcmd);
    return rc;
}

std::int32_t SptiUsb_p::read_memory(dHandle& h, std::uint32_t address, std::uint32_t length,
                                    void* dst) {
    return read_flash(h, OSK_CMD_READ_MEMORY, address, length, dst, timeout_s_);
}

// The base is cached in the handle, and a non-zero base means it was already resolved, so only the
// first register access on a handle costs an inquiry.
std::int32_t SptiUsb_p::get_misc_reg_base(dHandle& h) {
    if (h.register_base() != 0)
        return 0;
    std::uint8_t inquiry[kInquiryLength] = {};
    const std::int32_t rc = InquiryProperty(h, inquiry, OSK_TIMEOUT_S);
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "inquiry failed.");
        return rc;
    }
    const std::string revision(reinterpret_cast<const char*>(inquiry + kInquiryRevision),
                               kInquiryRevisionLength);
    // The revision bytes are compared raw over their full length. "1.00" and "2.00" select
    // MISC_REG_BASE_V1, and every other revision, including unknown ones, selects
    // MISC_REG_BASE_V2.
    h.set_register_base(revision == "1.00" || revision == "2.00" ? MISC_REG_BASE_V1
                                                                 : MISC_REG_BASE_V2);
    return 0;
}

// The four bytes come back little-endian; *value is left untouched on failure.
std::int32_t SptiUsb_p::read_register(dHandle& h, std::uint32_t address, std::uint32_t* value) {
    std::uint8_t bytes[4] = {};
    const std::int32_t rc = read_flash(h, OSK_CMD_READ_REGISTER, address, 4, bytes, timeout_s_);
    if (rc == 0)
        *value = get_le32(bytes);
    return rc;
}

std::int32_t SptiUsb_p::read_misc_reg(dHandle& h, std::uint32_t offset, std::uint32_t* value) {
    if (get_misc_reg_base(h) != 0)
        return -1;
    return read_register(h, h.register_base() + offset, value);
}

// The register address goes in the CDB address field, and the value is the 4-byte little-endian
// payload.
std::int32_t SptiUsb_p::write_misc_reg(dHandle& h, std::uint32_t offset, std::uint32_t value) {
    if (get_misc_reg_base(h) != 0)
        return -1;
    std::uint8_t bytes[4];
    put_le32(bytes, value);
    return write_flash(h, OSK_CMD_WRITE_REGISTER, 0, h.register_base() + offset, 4, bytes,
                       timeout_s_);
}

// Writes one block of b bytes from the start of the flash page that holds address. When n is less
// than b, the rest of the block is filled from the device first. Returns true on failure, with the
// code in *result when result is not null.
bool SptiUsb_p::_write_data(dHandle& h, std::uint32_t address, const std::uint8_t* src,
                            std::uint32_t n, std::uint32_t b, std::int32_t* result) {
    std::int32_t rc = 0;
    try {
        // With a page size of 0x1000 and an address of 0x1234, page_base is 0x1000 and offset is
        // 0x234.
        const std::uint32_t page_base = address - address % FLASH_PAGE_SIZE;
        const std::uint32_t offset = address - page_base;
        // The block is sent from the page base: data that does not fit it would be written
        // elsewhere or lost.
        if (n > b || offset + n > b)
            raise_error(-1, "Data of 0x%x bytes at 0x%08x does not fit a block of 0x%x bytes.", n,
                        address, b);

        std::vector<std::uint8_t> merged;
        const std::uint8_t* block = src;
        // When n equals b, the size check forces offset to 0, so the caller's bytes are sent as
        // they are, with no read.
        if (n < b) {
            // What the read gives back is written for good with the caller's bytes: a wrong
            // byte in it would land in the flash outside the range the caller meant to change.
            merged.assign(b, 0);
            const AgreedRead read = read_until_two_agree(
                [&](std::uint8_t* dst) { return read_memory(h, page_base, b, dst); }, merged.data(),
                b);
            if (read.rc != 0)
                raise_error(read.rc, "Read data fail.");
            if (!read.agreed)
                raise_error(-1, "Read data fail. (0x%x bytes at 0x%08x read differently each time)",
                            b, page_base);
            std::memcpy(merged.data() + offset, src, n);
            block = merged.data();
        }

        std::uint8_t address_payload[4];
        put_le32(address_payload, page_base);
        // The data write that follows carries address 0 in its CDB and lands at this address, so
        // the two writes must stay in this order.
        rc = write_flash(h, OSK_CMD_SET_WRITE_ADDRESS, 0, page_base, sizeof address_payload,
                         address_payload, timeout_s_);
        if (rc != 0)
            raise_error(rc, "Write addr fail.");
        rc = write_flash(h, OSK_CMD_WRITE_DATA, 0, 0, b, block, timeout_s_);
        if (rc != 0)
            raise_error(rc, "Write data fail.");
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        rc = e.code();
    }
    if (result)
        *result = rc;
    return rc != 0;
}

// Sends each planned chunk through _write_data and returns at the first failure. Chunks already
// written stay written.
std::int32_t SptiUsb_p::write_flash_blocks(dHandle& h, std::uint32_t start, const std::uint8_t* src,
                                           std::uint32_t length, std::uint32_t max_block) {
    for (const BlockChunk& c : plan_flash_blocks(start, length, max_block)) {
        std::int32_t rc = 0;
        if (_write_data(h, c.address, src + c.source_offset, c.length, c.block_length, &rc))
            return rc;
    }
    return 0;
}
