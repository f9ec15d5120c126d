// Opal operations through the vendor commands, and the sense rule for refused methods.
#include "opal_func.h"

#include "osk_cmd.h"
#include "spti.h"
#include "sptiusb_p.h"

#include <cstring>
#include <vector>

namespace {

// A refused method comes back with sense key 9 (vendor specific) and the TCG method status code
// in the ASCQ.
constexpr std::uint8_t kMethodStatusSenseKey = 0x09;

// Sense key 9 with a nonzero ASC and ASCQ means the drive refused a method. In that case the ASCQ
// replaces the transport's result after its text is logged. Example: ASCQ 0x12 returns 18,
// OPAL_STATUS_AUTHORITY_LOCKED_OUT. Any other sense passes the transport result through unchanged.
std::int32_t opal_result(std::int32_t transport, const std::uint8_t* sense) {
    if (sense[kSenseKey] == kMethodStatusSenseKey && sense[kSenseAsc] != 0 &&
        sense[kSenseAscq] != 0) {
        print_opal_method_status_code_msg(sense[kSenseAscq]);
        return sense[kSenseAscq];
    }
    return transport;
}

// Builds a zero-filled block holding the count byte and the password bytes at `field`. The count
// is clamped to 32, so the copy stays inside pwd.bytes. Every block length used in this file is at
// least field.bytes + 32, so a full 32-byte password always fits.
std::vector<std::uint8_t> password_block(std::uint32_t length, opal_block::PasswordField field,
                                         const OpalPassword& pwd) {
    std::vector<std::uint8_t> block(length, 0);
    const std::size_t n = pwd.length < OPAL_MAX_PASSWORD ? pwd.length : OPAL_MAX_PASSWORD;
    block[field.count] = static_cast<std::uint8_t>(n);
    std::memcpy(block.data() + field.bytes, pwd.bytes.data(), n);
    return block;
}

} // namespace

OpalFunc::OpalFunc(SptiUsb_p& usb, dHandle& h) : usb_(usb), h_(h) {}

// The sense buffer starts zeroed, so a transfer that leaves it untouched reads as key 0 and yields
// the transport result rather than a stale method status.
std::int32_t OpalFunc::read(std::uint8_t operation, std::uint8_t* block, std::uint32_t length) {
    std::uint8_t sense[kSenseInfoLength] = {};
    const std::int32_t rc = usb_.read_flash(h_, {OSK_CMD_OPAL_IN, operation}, 0, length, block,
                                            usb_.timeout_s(), false, sense);
    return opal_result(rc, sense);
}

// Uses the same zeroed-sense rule as read, for data out.
std::int32_t OpalFunc::write(std::uint8_t operation, const std::uint8_t* block,
                             std::uint32_t length) {
    std::uint8_t sense[kSenseInfoLength] = {};
    const std::int32_t rc = usb_.write_flash(h_, OSK_CMD_OPAL_OUT, operation, 0, length, block,
                                             usb_.timeout_s(), sense);
    return opal_result(rc, sense);
}

std::int32_t OpalFunc::opal_fw_get_discovery0(std::uint8_t* block) {
    return read(OPAL_OP_GET_DISCOVERY0, block, OPAL_DISCOVERY_LENGTH);
}

std::int32_t OpalFunc::opal_fw_get_identify(std::uint8_t* block) {
    return read(OPAL_OP_GET_IDENTIFY, block, OPAL_IDENTIFY_LENGTH);
}

std::int32_t OpalFunc::opal_fw_get_properties(std::uint8_t* block) {
    return read(OPAL_OP_GET_PROPERTIES, block, OPAL_PROPERTIES_LENGTH);
}

// The MSID arrives as a count byte at 1 and the bytes from 2. The count is checked before copying,
// so a count above 32 cannot overrun msid->bytes. In that case msid stays empty even though rc is
// 0.
std::int32_t OpalFunc::opal_fw_get_msid(OpalPassword* msid) {
    *msid = OpalPassword{};
    std::uint8_t block[OPAL_MSID_BLOCK_LENGTH] = {};
    const std::int32_t rc = read(OPAL_OP_GET_MSID, block, sizeof block);
    const std::uint8_t n = block[opal_block::kPasswordAt1.count];
    if (rc == 0 && n <= OPAL_MAX_PASSWORD) {
        msid->length = n;
        std::memcpy(msid->bytes.data(), block + opal_block::kPasswordAt1.bytes, n);
    }
    return rc;
}

std::int32_t OpalFunc::take_ownership(const OpalPassword& pwd) {
    const auto block = password_block(OPAL_TAKE_OWNERSHIP_LENGTH, opal_block::kPasswordAt1, pwd);
    return write(OPAL_OP_TAKE_OWNERSHIP, block.data(), OPAL_TAKE_OWNERSHIP_LENGTH);
}

std::int32_t OpalFunc::activate_locking_sp(const OpalPassword& pwd) {
    auto block = password_block(OPAL_ACTIVATE_LENGTH, opal_block::kPasswordAt1, pwd);
    // Byte 40 lies past the password bytes (2..33), so setting the flag after the block is built
    // does not clash with the password.
    block[opal_block::kActivateFlag] = 1;
    return write(OPAL_OP_ACTIVATE_LOCKING_SP, block.data(), OPAL_ACTIVATE_LENGTH);
}

std::int32_t OpalFunc::locking_range_setup(const OpalPassword& pwd) {
    auto block = password_block(OPAL_LOCKING_RANGE_LENGTH, opal_block::kPasswordAt9, pwd);
    // The byte is already 0 from password_block; writing it names the global range explicitly.
    block[opal_block::kRangeNumber] = 0;
    return write(OPAL_OP_LOCKING_RANGE_SETUP, block.data(), OPAL_LOCKING_RANGE_LENGTH);
}

std::int32_t OpalFunc::set_mbr_enable(const OpalPassword& pwd) {
    const auto block = password_block(OPAL_SET_MBR_ENABLE_LENGTH, opal_block::kPasswordAt1, pwd);
    return write(OPAL_OP_SET_MBR_ENABLE, block.data(), OPAL_SET_MBR_ENABLE_LENGTH);
}

std::int32_t OpalFunc::opal_fw_check_msid(const OpalPassword& pwd) {
    const auto block = password_block(OPAL_CHECK_MSID_LENGTH, opal_block::kPasswordAt9, pwd);
    return write(OPAL_OP_CHECK_MSID, block.data(), OPAL_CHECK_MSID_LENGTH);
}

std::int32_t OpalFunc::opal_revert_locking_sp(const OpalPassword& pwd) {
    auto block = password_block(OPAL_REVERT_LENGTH, opal_block::kPasswordAt1, pwd);
    // Both reverts send the same 37-byte block; only this byte and the operation number differ.
    block[opal_block::kRevertKeepFlag] = 1;
    return write(OPAL_OP_REVERT_LOCKING_SP, block.data(), OPAL_REVERT_LENGTH);
}

std::int32_t OpalFunc::opal_revert_tper(const OpalPassword& pwd) {
    auto block = password_block(OPAL_REVERT_LENGTH, opal_block::kPasswordAt1, pwd);
    // Here 0 selects the TPer revert, which uses the same block layout as the Locking SP revert.
    block[opal_block::kRevertKeepFlag] = 0;
    return write(OPAL_OP_REVERT_TPER, block.data(), OPAL_REVERT_LENGTH);
}

std::int32_t OpalFunc::opal_fw_set_mbr_done(const OpalPassword& pwd) {
    auto block = password_block(OPAL_SET_MBR_DONE_LENGTH, opal_block::kPasswordAt1, pwd);
    block[opal_block::kMbrDoneFlag] = 1;
    return write(OPAL_OP_SET_MBR_DONE, block.data(), OPAL_SET_MBR_DONE_LENGTH);
}

// Sends the buffer from its start: the header fields at 1..55 and then the data area, chunk_size
// bytes in all.
std::int32_t OpalFunc::opal_fw_write_mbr(const std::uint8_t* buffer, std::uint32_t chunk_size) {
    return write(OPAL_OP_WRITE_MBR, buffer, chunk_size);
}
