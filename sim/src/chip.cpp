/*
 * Builds the chip, boots it into the boot ROM or a firmware picked from the flash signature area,
 * and routes pass-through commands to INQUIRY, TEST UNIT READY or the vendor table. Each boot
 * resets the run state the vendor commands depend on: the write unlock, the write address, DMA and
 * the command counter. When firmware runs, a boot also reads the parameter page and version record
 * from flash. restore_run_state reapplies a mode without counting a boot and then puts back the
 * saved flags.
 */
#include "chip.h"

#include "inquiry.h"
#include "signature.h"
#include "sim/scsi_status.h"
#include "vendor_cdb.h"

#include <algorithm>
#include <cstring>

namespace sim {

Chip::Chip(const ChipConfig& config, std::uint32_t flash_size)
    : config_(config), flash_(flash_size), registers_(*config.preset) {
    efuse_.set_ic_uuid(config.ic_uuid);
    registers_.set_link_state(config.link_state);
}

// The mode comes from the signature area, is overridden by a pending ROM update, and both give way
// to a forced mode; a pending update with a forced Flash mode boots Flash. The pending flag is
// cleared in every case.
void Chip::boot(std::optional<BootMode> forced) {
    BootMode mode =
        signature::boot_target(flash_.read(kConfigPageOffset, kSignatureAreaLength).data());
    if (rom_update_pending_)
        mode = BootMode::Rom;
    if (forced)
        mode = *forced;
    rom_update_pending_ = false;
    ++boot_count_;
    apply_boot(mode);
}

void Chip::apply_boot(BootMode mode) {
    mode_ = mode;
    restart_requested_ = false;
    write_address_.reset();
    hw_dma_ = true;
    commands_since_boot_ = 0;
    // The boot ROM programs flash without ceremony; the firmware wants its unlock read first.
    write_unlocked_ = mode == BootMode::Rom;
    // The force-USB2 bit in firmware control still holds after the reboot and chooses the
    // high-speed link; otherwise the configured link is used.
    const bool usb2 = (registers_.firmware_control() & kForceUsb2Bit) != 0;
    registers_.set_link_state(usb2 ? kLinkStateHighSpeed : config_.link_state);
    // In the ROM, the page and version stay empty, so the inquiry strings fall back to the
    // defaults.
    page_ = {};
    running_version_.fill(0);
    if (firmware_running()) {
        page_ = read_page_settings(flash_.read(kParameterPageOffset, kParameterPageLength).data(),
                                   kParameterPageLength);
        flash_.read(static_cast<std::uint32_t>(kConfigPageOffset + signature::kVersionRecord),
                    running_version_.data(), static_cast<std::uint32_t>(running_version_.size()));
    }
}

void Chip::restore_run_state(BootMode mode, bool rom_update_pending, bool hw_dma) {
    // Uses apply_boot rather than boot, so boot_count_ does not move and the signature area is not
    // consulted; the two flags apply_boot reset are then overwritten.
    apply_boot(mode);
    rom_update_pending_ = rom_update_pending;
    hw_dma_ = hw_dma;
}

bool Chip::take_restart_request() {
    const bool r = restart_requested_;
    restart_requested_ = false;
    return r;
}

std::string Chip::inquiry_vendor() const {
    if (page_.scsi_vendor)
        return *page_.scsi_vendor;
    return kDefaultInquiryVendor;
}

std::string Chip::inquiry_product() const {
    if (page_.scsi_product)
        return *page_.scsi_product;
    return default_inquiry_product(*config_.preset);
}

std::uint32_t Chip::transfer_limit() const {
    return firmware_running() ? config_.max_buffer : kRomTransferLimit;
}

platform::PassThroughResult Chip::execute(DriveKind drive,
                                          const platform::PassThroughRequest& req) {
    ++commands_since_boot_;
    // A non-zero length with no buffer is refused before dispatch, so the handlers can write up to
    // req.length bytes into data.
    if (req.length != 0 && req.data == nullptr)
        return check_condition(sense::kInvalidFieldInCdb);
    switch (req.cdb[0]) {
    case kOpInquiry:
        return inquiry(drive, req);
    case kOpTestUnitReady:
        // TEST UNIT READY is accepted only as a 6-byte CDB.
        return req.cdb_length == kSixByteCdb ? good() : check_condition(sense::kInvalidFieldInCdb);
    case vendor_cdb::kOpRead:
    case vendor_cdb::kOpWrite:
        return vendor(req);
    default:
        return check_condition(sense::kInvalidOpcode);
    }
}

platform::PassThroughResult Chip::inquiry(DriveKind drive,
                                          const platform::PassThroughRequest& req) {
    return answer_inquiry(
        drive, {inquiry_vendor(), inquiry_product(), config_.preset->inquiry_revision}, req);
}

} // namespace sim
