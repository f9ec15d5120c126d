/*
 * Builds a Bridge from a BridgeConfig. It resolves the chip preset and validates the flash id,
 * buffer size and flash image before constructing the Chip and loading the image into its flash.
 * Accessors either lock mutex_ themselves or read the chip's registers, flash, eFuse and page
 * settings through with_chip. handle runs one pass-through request on the chip. It marks the
 * device changed after an accepted vendor write and forwards any restart the chip requests. The
 * power hooks power-cycle an attached Opal drive on power off and boot the chip on power on.
 */
#include "sim/bridge.h"

#include "chip.h"
#include "vendor_cdb.h"

#include <stdexcept>

namespace sim {
namespace {

constexpr std::uint32_t kMinBuffer = 4096;
constexpr std::uint32_t kMaxBuffer = 65536;

} // namespace

const ChipPreset& preset_for(const BridgeConfig& config) {
    // A nonzero chip id takes precedence and model is then ignored. An unknown id throws rather
    // than falling back to the model.
    if (config.chip_id != 0) {
        if (const ChipPreset* preset = find_preset_by_chip_id(config.chip_id))
            return *preset;
        throw std::invalid_argument("Unknown chip id " + std::to_string(config.chip_id) + ".");
    }
    const ChipPreset* preset = find_preset(config.model);
    // An unknown model throws with the list of valid models so the user can correct the config.
    if (!preset)
        throw std::invalid_argument("Unknown chip model \"" + config.model +
                                    "\". Valid models: " + preset_model_list() + ".");
    return *preset;
}

namespace {

std::uint32_t checked_flash_size(const BridgeConfig& config) {
    const std::uint32_t size = flash_size_for_id(config.flash_id);
    // flash_size_for_id reports an unknown id as size 0.
    if (size == 0)
        throw std::invalid_argument("Flash id " + std::to_string(config.flash_id) +
                                    " names no flash part with a known size.");
    // Both bounds are inclusive: 4096 and 65536 are accepted, 4095 and 65537 are refused.
    if (config.max_buffer < kMinBuffer || config.max_buffer > kMaxBuffer)
        throw std::invalid_argument("Maximum buffer " + std::to_string(config.max_buffer) +
                                    " is outside 4096..65536.");
    // An image the same size as the flash is accepted, and a smaller one only covers the start of
    // the flash.
    if (config.flash_image.size() > size)
        throw std::invalid_argument("The flash image is larger than the flash.");
    return size;
}

} // namespace

Bridge::Bridge(std::string key, const BridgeConfig& config, std::uint32_t ic_uuid)
    : StorageDevice(std::move(key), config.disk, config.adapter), config_(config),
      preset_(&preset_for(config)) {
    // The flash and buffer checks throw before chip_ is created, so no Chip exists for a config
    // that is refused.
    const std::uint32_t flash_size = checked_flash_size(config);
    ChipConfig chip;
    chip.preset = preset_;
    chip.flash_id = config.flash_id;
    chip.max_buffer = config.max_buffer;
    chip.link_state = config.link_state;
    chip.ic_uuid = ic_uuid;
    chip_ = std::make_unique<Chip>(chip, flash_size);
    // With an empty image the flash keeps whatever contents Chip gives it.
    if (!config.flash_image.empty())
        chip_->flash().load(config.flash_image);
}

Bridge::~Bridge() = default;

void Bridge::attach_opal_drive(std::unique_ptr<OpalDrive> drive, OpalPreset preset) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null drive detaches and clears the preset. Either way any kept unattached state is
    // dropped, because the attach call replaces it.
    opal_preset_ = drive ? std::optional<OpalPreset>(preset) : std::nullopt;
    chip_->attach_opal_drive(std::move(drive));
    unattached_opal_ = nullptr;
}

std::optional<OpalPreset> Bridge::opal_preset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opal_preset_;
}

// restore_bridge keeps the saved Opal state here when it has no drive factory.
void Bridge::keep_unattached_opal_state(nlohmann::json state) {
    std::lock_guard<std::mutex> lock(mutex_);
    unattached_opal_ = std::move(state);
}

nlohmann::json Bridge::unattached_opal_state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unattached_opal_;
}

void Bridge::set_resume_state(const ResumeState& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    resume_ = state;
}

ResumeState Bridge::run_state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes a snapshot of boot mode, pending ROM update and hardware DMA under mutex_, in the
    // order of ResumeState's fields.
    return {chip_->boot_mode(), chip_->rom_update_pending(), chip_->hw_dma_enabled()};
}

bool Bridge::has_opal_drive() const {
    return with_chip([](const Chip& c) { return c.opal_drive() != nullptr; });
}

BootMode Bridge::boot_mode() const {
    return with_chip([](const Chip& c) { return c.boot_mode(); });
}

bool Bridge::rom_update_pending() const {
    return with_chip([](const Chip& c) { return c.rom_update_pending(); });
}

std::uint32_t Bridge::track_id() const {
    return with_chip([](const Chip& c) { return c.registers().track_id(); });
}

std::uint32_t Bridge::firmware_control() const {
    return with_chip([](const Chip& c) { return c.registers().firmware_control(); });
}

std::uint8_t Bridge::link_state() const {
    return with_chip([](const Chip& c) { return c.registers().link_state(); });
}

bool Bridge::hw_dma_enabled() const {
    return with_chip([](const Chip& c) { return c.hw_dma_enabled(); });
}

std::uint32_t Bridge::ic_uuid() const {
    return with_chip([](const Chip& c) { return c.efuse().ic_uuid(); });
}

std::uint32_t Bridge::flash_size() const {
    return with_chip([](const Chip& c) { return c.flash().size(); });
}

std::vector<std::uint8_t> Bridge::read_flash(std::uint32_t offset, std::uint32_t length) const {
    return with_chip([&](const Chip& c) {
        std::vector<std::uint8_t> out;
        // The bounds check subtracts instead of adding, so a large offset plus length cannot wrap
        // around. An out-of-range request gives an empty vector.
        if (offset <= c.flash().size() && length <= c.flash().size() - offset)
            out = c.flash().read(offset, length);
        return out;
    });
}

std::uint8_t Bridge::efuse(std::uint16_t address) const {
    return with_chip([&](const Chip& c) { return c.efuse().read(address); });
}

std::uint64_t Bridge::efuse_reprogram_attempts() const {
    return with_chip([](const Chip& c) { return c.efuse().reprogram_attempts(); });
}

std::string Bridge::inquiry_product() const {
    return with_chip([](const Chip& c) { return c.inquiry_product(); });
}

UsbIdentity Bridge::usb_identity() const {
    return with_chip([this](const Chip& c) {
        UsbIdentity id;
        const PageSettings& page = c.page();
        // Page settings that are not set fall back to the default vendor id, the preset's hwid as
        // product id, and device release 0x0100.
        id.vid = page.vid.value_or(kDefaultUsbVendorId);
        id.pid = page.pid.value_or(preset_->hwid);
        id.bcd_device = page.bcd_device.value_or(0x0100);
        id.manufacturer_descriptor = page.manufacturer_descriptor;
        id.product_descriptor = page.product_descriptor;
        id.serial_descriptor = page.serial_descriptor;
        id.manufacturer_text = c.inquiry_vendor();
        id.product_text = c.inquiry_product();
        // Every link state other than high speed is reported as SuperSpeed.
        id.super_speed = c.registers().link_state() != kLinkStateHighSpeed;
        return id;
    });
}

platform::PassThroughResult Bridge::handle(DriveKind drive,
                                           const platform::PassThroughRequest& req) {
    platform::PassThroughResult result = chip_->execute(drive, req);
    // A request counts as accepted only with no system error and good SCSI status.
    const bool accepted = result.system_error == 0 && result.scsi_status == kStatusGood;
    // Only an accepted vendor write marks the device as changed.
    if (accepted && req.cdb[0] == vendor_cdb::kOpWrite)
        changed_locked();
    // A restart the chip asked for during this command is passed on to the device.
    if (chip_->take_restart_request())
        request_restart_locked();
    return result;
}

bool Bridge::shows_locked(DriveKind drive) const {
    // The disk always shows as locked. The CD-ROM shows as locked only when the chip is presenting
    // it.
    return drive == DriveKind::Disk || chip_->shows_cdrom();
}

// The boot ROM does not bridge to the drive; only the firmware does.
bool Bridge::drive_reachable_locked() const {
    return chip_->firmware_running();
}

bool Bridge::programs_flash(const platform::PassThroughRequest& req) const {
    return req.cdb[vendor_cdb::kOpcode] == vendor_cdb::kOpWrite &&
           req.cdb[vendor_cdb::kCommand] == vendor_cdb::cmd::kWriteData;
}

void Bridge::power_off_locked() {
    // Only an attached Opal drive sees the power cycle. Without one, power off does nothing here.
    if (OpalDrive* opal = chip_->opal_drive())
        opal->power_cycle();
}

void Bridge::power_on_locked(std::optional<BootMode> forced) {
    // The optional forced boot mode is passed unchanged to the chip's boot.
    chip_->boot(forced);
}

} // namespace sim
