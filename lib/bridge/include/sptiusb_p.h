#pragma once
// The vendor command layer: builds the bridge's vendor CDBs, sends them through
// scsi_pass_through and composes them into memory, register, flash-block, identification and
// firmware-state operations.
//
// Results (signed 32-bit): 0 success; otherwise the failing command's transport result
// (a positive system error, a SCSI status such as 2 = CHECK CONDITION, or the transport's 1 and
// -1); register operations give -1 when the register base cannot be learned; identification
// gives -2 for a chip that matches no table row. No operation throws. A failed read leaves its
// destination as the caller preset it unless stated otherwise.

#include "dhandle.h"
#include "fw_version.h"
#include "ic.h"
#include "osk_cmd.h"

#include <cstdint>

class SptiUsb_p {
public:
    SptiUsb_p();
    virtual ~SptiUsb_p();

    // Time-out of every vendor command, in seconds.
    std::uint32_t timeout_s() const { return timeout_s_; }

    // Generic read (OSK_OP_READ, data in): `length` bytes into `dst`. Failures are logged,
    // except CHECK CONDITION of the boot state command, which firmware-less chips answer.
    std::int32_t read_flash(dHandle& h, OskCommand command, std::uint32_t address,
                            std::uint32_t length, void* dst, std::uint32_t timeout_s,
                            bool ignore_errors = false, std::uint8_t* sense = nullptr);
    // Generic write (OSK_OP_WRITE, data out) of `length` bytes from `src`, which is not changed.
    // Errors are ignored for the restart command only (the chip drops off the bus).
    std::int32_t write_flash(dHandle& h, std::uint8_t cmd, std::uint8_t subcmd,
                             std::uint32_t address, std::uint32_t length, const void* src,
                             std::uint32_t timeout_s, std::uint8_t* sense = nullptr);

    // Memory read at a memory-mapped address (flash windows and on-chip memory).
    std::int32_t read_memory(dHandle& h, std::uint32_t address, std::uint32_t length, void* dst);

    // Learns the miscellaneous register base from INQUIRY once per handle; 0 or the INQUIRY
    // failure.
    std::int32_t get_misc_reg_base(dHandle& h);
    // 32-bit register at an offset of the miscellaneous register block.
    std::int32_t read_misc_reg(dHandle& h, std::uint32_t offset, std::uint32_t* value);
    std::int32_t write_misc_reg(dHandle& h, std::uint32_t offset, std::uint32_t value);
    // 32-bit register at an absolute address.
    std::int32_t read_register(dHandle& h, std::uint32_t address, std::uint32_t* value);

    // Writes one block: `n` bytes of `src` at `address`, sent as a whole block of `b` bytes
    // starting at the address's page (a partial block is read until two reads agree, then
    // merged; reads that never agree fail the write before anything is sent). True on
    // failure, with the failing command's result in `result` when given. The data must lie
    // inside the block (page offset + n <= b), else nothing is sent and the result is -1.
    bool _write_data(dHandle& h, std::uint32_t address, const std::uint8_t* src, std::uint32_t n,
                     std::uint32_t b, std::int32_t* result = nullptr);
    // Writes `length` bytes at `start` in blocks of at most `max_block` bytes
    // (see plan_flash_blocks); 0 or the first failing block's command result.
    std::int32_t write_flash_blocks(dHandle& h, std::uint32_t start, const std::uint8_t* src,
                                    std::uint32_t length, std::uint32_t max_block);

    // Identification: reads hwid, revision, intID (and package type for hwid 0xA001) and
    // matches the chip table. 0 and the chip; -2 (unidentified chip) or -1 (a read failed).
    std::int32_t get_IC_p(dHandle& h, IC& ic);
    // As get_IC_p into a fresh identity, assigned to `ic` whatever the outcome.
    std::int32_t get_IC(dHandle& h, IC& ic);

    // Boot mode (BOOT_ROM, BOOT_FLASH or BOOT_GOLDEN); a chip that does not answer is in its
    // boot ROM. Always returns 0.
    std::int32_t get_bootmode(dHandle& h, std::uint8_t* mode);
    // The read the firmware needs before it accepts flash writes.
    std::int32_t fw_write_unlock(dHandle& h);
    // Firmware's maximum transfer buffer; `size` keeps its preset when the command fails and is
    // clamped to 4096..65536 in every case. Returns the read result.
    std::int32_t get_fw_max_bufSize(dHandle& h, std::uint32_t* size);
    // The 116-byte debug variable block.
    std::int32_t get_fw_dbgvars(dHandle& h, std::uint8_t* dst);
    // The firmware version record: from the running firmware, or (from_flash) from the record
    // address of the chip's series, which also works when that firmware is not running.
    std::int32_t get_fw_ver(dHandle& h, FwVersionRecord* version, bool from_flash = false);
    // The 4-byte flash id (capacity, memory type, manufacturer, ...).
    std::int32_t read_flash_id(dHandle& h, std::uint8_t* id);
    std::int32_t hwdma_is_enabled(dHandle& h, bool* enabled);
    // Sets the hardware DMA state when it differs from the wanted one.
    std::int32_t hwdma_set_enable(dHandle& h, bool enable);
    // Link speed code (0 UNKNOWN .. 6 SUPER_PLUS) from the USB 3 link state.
    std::int32_t get_usb3_lnkspeed(dHandle& h, std::uint8_t* speed);

    // Puts a signature record (FWSIG_SIZE bytes) into the signature area; a record with the
    // ROM-update magic instead starts the boot ROM's update mode.
    std::int32_t write_fwsig(dHandle& h, const std::uint8_t* record, std::uint32_t length);
    // Replaces one bit field (RiscDummy14Field) of the firmware control register by `value`;
    // an unknown field leaves the register as it was (it is still written back).
    std::int32_t write_risc_dummy14(dHandle& h, std::uint8_t field, std::uint8_t value);

private:
    void read_hwid(dHandle& h, IcAttributes& attrs);
    void read_intID(dHandle& h, IcAttributes& attrs);
    void read_pkgtype(dHandle& h, IcAttributes& attrs);
    std::uint8_t read_boot_state(dHandle& h);

    std::uint32_t timeout_s_;
};
