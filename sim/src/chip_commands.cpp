// The vendor command set of the chip: which command works where, and what each one does.

#include "chip.h"

#include "sim/scsi_status.h"
#include "vendor_cdb.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

using Result = platform::PassThroughResult;
namespace C = vendor_cdb;

// eFuse read and program addresses above this limit are refused as an invalid field.
constexpr std::uint32_t kEfuseAddressLimit = 0xFFFF;
// fw_write_unlock reads here: the signature area when the normal firmware runs, the version
// area otherwise.
constexpr std::uint32_t kUnlockAddressFlash = 0xAC004000;
constexpr std::uint32_t kUnlockAddressOther = 0x8C013000;

Result invalid_field() {
    return check_condition(sense::kInvalidFieldInCdb);
}
Result out_of_range() {
    return check_condition(sense::kAddressOutOfRange);
}

// Done gives GOOD. MethodStatus gives CHECK CONDITION with the Opal sense key and ASC, carrying
// the method's status as the qualifier. IllegalRequest gives an invalid field.
Result opal_result(const OpalOutcome& outcome) {
    switch (outcome.kind) {
    case OpalOutcome::Kind::Done:
        return good();
    case OpalOutcome::Kind::MethodStatus:
        return check_condition({sense::kOpalSenseKey, sense::kOpalAsc, outcome.status});
    case OpalOutcome::Kind::IllegalRequest:
        break;
    }
    return invalid_field();
}

} // namespace

// Commands marked firmware-only are unknown to the boot ROM.
const Chip::VendorCommand Chip::kVendorCommands[] = {
    {C::kOpRead, C::cmd::kMemoryRead, false, &Chip::memory_read},
    {C::kOpRead, C::cmd::kEfuseRead, false, &Chip::efuse_read},
    {C::kOpRead, C::cmd::kRegisterRead, false, &Chip::register_read},
    {C::kOpRead, C::cmd::kVersionRecord, true, &Chip::version_record},
    {C::kOpRead, C::cmd::kBootState, true, &Chip::boot_state},
    {C::kOpRead, C::cmd::kOpalIn, true, &Chip::opal_in},
    {C::kOpRead, C::cmd::kDebugBlock, true, &Chip::debug_block},
    {C::kOpRead, C::cmd::kFlashId, false, &Chip::flash_id},
    {C::kOpRead, C::cmd::kIcUuid, true, &Chip::ic_uuid},
    {C::kOpRead, C::cmd::kMaxBuffer, true, &Chip::max_buffer},
    {C::kOpRead, C::cmd::kHwDmaState, true, &Chip::hw_dma_state},
    {C::kOpWrite, C::cmd::kRomUpdateStart, false, &Chip::rom_update_start},
    {C::kOpWrite, C::cmd::kSetWriteAddress, false, &Chip::set_write_address},
    {C::kOpWrite, C::cmd::kWriteData, false, &Chip::write_data},
    {C::kOpWrite, C::cmd::kEfuseProgram, false, &Chip::efuse_program},
    {C::kOpWrite, C::cmd::kRegisterWrite, false, &Chip::register_write},
    {C::kOpWrite, C::cmd::kOpalOut, true, &Chip::opal_out},
    {C::kOpWrite, C::cmd::kRestart, false, &Chip::restart},
    {C::kOpWrite, C::cmd::kSetHwDma, true, &Chip::set_hw_dma},
};

// First checks the framing shared by all vendor commands: CDB length, a direction of 1 for the
// read opcode and 0 for the write opcode, and a length field that equals the transfer length. Then
// the first table entry matching both opcode and command wins. An unknown command and a
// firmware-only command sent to the ROM give the same invalid-field sense.
Result Chip::vendor(const platform::PassThroughRequest& req) {
    const std::uint8_t opcode = req.cdb[C::kOpcode];
    const std::uint8_t wanted_direction = opcode == C::kOpRead ? 1 : 0;
    if (req.cdb_length != C::kCdbLength || req.direction != wanted_direction ||
        C::le32(req.cdb + C::kLength) != req.length)
        return check_condition(sense::kInvalidFieldInCdb);
    for (const VendorCommand& command : kVendorCommands) {
        if (command.opcode != opcode || command.command != req.cdb[C::kCommand])
            continue;
        if (command.firmware_only && !firmware_running())
            return check_condition(sense::kInvalidFieldInCdb);
        const VendorRequest r{req.cdb[C::kSubCommand], C::le32(req.cdb + C::kAddress), req.length,
                              static_cast<std::uint8_t*>(req.data)};
        return (this->*command.handler)(r);
    }
    return check_condition(sense::kInvalidFieldInCdb);
}

// Any length from 1 up to the transfer limit may be read, as long as the whole range maps into
// flash. Reading from exactly the unlock address enables flash writes; this address is the flash
// one only in Flash mode.
Result Chip::memory_read(const VendorRequest& r) {
    if (r.sub_command != 0 || r.length == 0 || r.length > transfer_limit())
        return invalid_field();
    std::uint32_t offset = 0;
    if (!flash_.map(r.address, r.length, &offset))
        return out_of_range();
    flash_.read(offset, r.data, r.length);
    const std::uint32_t unlock =
        mode_ == BootMode::Flash ? kUnlockAddressFlash : kUnlockAddressOther;
    if (r.address == unlock)
        write_unlocked_ = true;
    return good();
}

// Reads 1 or 4 bytes, one eFuse byte per consecutive address.
Result Chip::efuse_read(const VendorRequest& r) {
    if (r.sub_command != 0 || (r.length != 1 && r.length != 4) || r.address > kEfuseAddressLimit)
        return invalid_field();
    for (std::uint32_t i = 0; i < r.length; ++i)
        r.data[i] = efuse_.read(static_cast<std::uint16_t>(r.address + i));
    return good();
}

Result Chip::register_read(const VendorRequest& r) {
    if (r.sub_command != 0 || r.length != 4)
        return invalid_field();
    const auto value = registers_.read(r.address);
    if (!value)
        return out_of_range();
    C::put_le32(r.data, *value);
    return good();
}

Result Chip::version_record(const VendorRequest& r) {
    if (r.sub_command != 0 || r.address != 0 || r.length != C::kVersionRecordLength)
        return invalid_field();
    std::memcpy(r.data, running_version_.data(), running_version_.size());
    return good();
}

Result Chip::boot_state(const VendorRequest& r) {
    if (r.sub_command != 0 || r.address != 0 || r.length != 1)
        return invalid_field();
    // 2 in Golden mode, otherwise 1. The ROM never reaches this, since the command is
    // firmware-only.
    r.data[0] = mode_ == BootMode::Golden ? 2 : 1;
    return good();
}

// The sub-command goes through to the Opal drive. A zero length is allowed, and a missing drive is
// an invalid field.
Result Chip::opal_in(const VendorRequest& r) {
    if (r.address != 0 || r.length > transfer_limit() || !opal_)
        return invalid_field();
    return opal_result(opal_->read(r.sub_command, r.data, r.length));
}

// A 16-byte little-endian header is written at the front of the block, and the rest is zeroed:
// boot count, commands since boot (this one included), mode and DMA flag.
Result Chip::debug_block(const VendorRequest& r) {
    if (r.sub_command != 0 || r.address != 0 || r.length != C::kDebugBlockLength)
        return invalid_field();
    std::memset(r.data, 0, r.length);
    C::put_le32(r.data + 0, boot_count_);
    C::put_le32(r.data + 4, commands_since_boot_);
    C::put_le32(r.data + 8, static_cast<std::uint32_t>(mode_));
    C::put_le32(r.data + 12, hw_dma_ ? 1 : 0);
    return good();
}

Result Chip::flash_id(const VendorRequest& r) {
    if (r.sub_command != 0 || r.address != 0 || r.length != 4)
        return invalid_field();
    C::put_le32(r.data, config_.flash_id);
    return good();
}

Result Chip::ic_uuid(const VendorRequest& r) {
    if (r.sub_command != 0 || r.address != 0 || r.length != 4)
        return invalid_field();
    C::put_le32(r.data, efuse_.ic_uuid());
    return good();
}

Result Chip::max_buffer(const VendorRequest& r) {
    if (r.sub_command != 0 || r.address != C::kMaxBufferAddress || r.length != 4)
        return invalid_field();
    C::put_le32(r.data, config_.max_buffer);
    return good();
}

Result Chip::hw_dma_state(const VendorRequest& r) {
    if (r.sub_command != 0 || r.address != 0 || r.length != 1)
        return invalid_field();
    r.data[0] = hw_dma_ ? 1 : 0;
    return good();
}

// Only arms the flag; the next boot() then goes to the ROM unless a mode is forced.
Result Chip::rom_update_start(const VendorRequest& r) {
    if (r.sub_command != 0 || r.address != C::kRomUpdateAddress || r.length != 1 || r.data[0] != 0)
        return invalid_field();
    rom_update_pending_ = true;
    return good();
}

// The address must be sector-aligned and repeated as little-endian in the 4 data bytes. Only its
// first byte has to map into flash; each write is checked on its own.
Result Chip::set_write_address(const VendorRequest& r) {
    if (r.sub_command != 0 || r.length != 4 || r.address % kFlashSectorSize != 0 ||
        C::le32(r.data) != r.address)
        return invalid_field();
    std::uint32_t offset = 0;
    if (!flash_.map(r.address, 1, &offset))
        return out_of_range();
    write_address_ = r.address;
    return good();
}

// Each write lands at the stored address and moves it forward, so two 4096-byte writes after
// setting A land at A and at A+4096. The range is checked before the lock, so an unmapped range
// reports out of range even while writes are locked.
Result Chip::write_data(const VendorRequest& r) {
    if (r.sub_command != 0 || r.address != 0 || r.length == 0 || r.length > transfer_limit() ||
        !write_address_)
        return invalid_field();
    std::uint32_t offset = 0;
    if (!flash_.map(*write_address_, r.length, &offset))
        return out_of_range();
    if (!write_unlocked_)
        return check_condition(sense::kWriteProtected);
    flash_.write(offset, r.data, r.length);
    *write_address_ += r.length;
    return good();
}

Result Chip::efuse_program(const VendorRequest& r) {
    if (r.sub_command != 0 || r.length != 1 || r.address > kEfuseAddressLimit)
        return invalid_field();
    // What programming does to a byte already set is left to Efuse.
    efuse_.program(static_cast<std::uint16_t>(r.address), r.data[0]);
    return good();
}

Result Chip::register_write(const VendorRequest& r) {
    if (r.sub_command != 0 || r.length != 4)
        return invalid_field();
    if (!registers_.write(r.address, C::le32(r.data)))
        return out_of_range();
    return good();
}

Result Chip::opal_out(const VendorRequest& r) {
    if (r.address != 0 || r.length > transfer_limit() || !opal_)
        return invalid_field();
    return opal_result(opal_->write(r.sub_command, r.data, r.length));
}

Result Chip::restart(const VendorRequest& r) {
    // Restart target 0 (boot what the signature area names) is the only one the firmware has.
    if (r.sub_command != 0 || r.address != 0 || r.length != 1)
        return invalid_field();
    // Only sets the flag; the chip reboots when its owner takes the request with
    // take_restart_request and calls boot().
    restart_requested_ = true;
    return good();
}

Result Chip::set_hw_dma(const VendorRequest& r) {
    // Only 0 or 1 is accepted; the setting lasts until the next boot resets it to on.
    if (r.sub_command != 0 || r.address != 0 || r.length != 1 || r.data[0] > 1)
        return invalid_field();
    hw_dma_ = r.data[0] != 0;
    return good();
}

} // namespace sim
