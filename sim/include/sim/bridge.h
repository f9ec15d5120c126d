#pragma once
// A virtual KVL44xx bridge: the chip of one preset, its flash, eFuse and firmware, and the drive
// behind it. Which commands work in which boot mode: see sim/README.md.

#include "sim/boot_mode.h"
#include "sim/chip_presets.h"
#include "sim/flash_id.h"
#include "sim/link_state.h"
#include "sim/opal_drive.h"
#include "sim/storage_device.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct BridgeConfig {
    std::string model = "KVL4410B-CG"; // a model of the chip table
    // Non-zero: the preset of this chip id instead (a model name the table gives twice names
    // only its first row).
    std::uint16_t chip_id = 0;
    std::uint32_t flash_id = kDefaultFlashId;       // decides the flash size
    std::uint32_t max_buffer = 65536;               // firmware transfer limit, bytes
    std::uint8_t link_state = kLinkStateSuperSpeed; // link when USB 2 is not forced
    DiskState disk;                                 // the drive behind the bridge
    // Flash content from offset 0 at manufacture (an enclosure back for rework); empty: erased.
    std::vector<std::uint8_t> flash_image;
    std::optional<std::uint32_t> ic_uuid; // empty: the bus picks a unique one
    platform::AdapterProperties adapter;
    // The drive the bus's Opal factory puts behind the bridge; none: no Opal drive model.
    std::optional<OpalPreset> opal = OpalPreset::Factory;
};

// Where a chip saved by an earlier process was; it kept running meanwhile.
struct ResumeState {
    BootMode mode = BootMode::Rom;
    bool rom_update_pending = false;
    bool hw_dma = true;
};

// The preset a configuration names; throws std::invalid_argument listing the valid models when
// it names none.
const ChipPreset& preset_for(const BridgeConfig& config);

// What a bridge shows on USB now: the running firmware's parameter page, or the boot ROM's own
// identity (and that of firmware whose page names none).
struct UsbIdentity {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::uint16_t bcd_device = 0;
    // String descriptors (bLength, 3, UTF-16LE) as the page holds them; empty: the text below.
    std::string manufacturer_descriptor;
    std::string product_descriptor;
    std::string serial_descriptor; // empty: no serial string
    std::string manufacturer_text;
    std::string product_text;
    bool super_speed = true; // the link state: SuperSpeed, or High Speed when USB 2 is forced
};

constexpr std::uint16_t kDefaultUsbVendorId = 0x3f2d;

class Chip;

class Bridge : public StorageDevice {
public:
    // Throws std::invalid_argument naming the problem for an unknown model, a flash id without
    // a size, or a maximum buffer outside 4096..65536.
    Bridge(std::string key, const BridgeConfig& config, std::uint32_t ic_uuid);
    ~Bridge() override;

    const ChipPreset& preset() const { return *preset_; }
    const BridgeConfig& config() const { return config_; }

    // Opal drive behind the bridge; without one the Opal commands are refused.
    void attach_opal_drive(std::unique_ptr<OpalDrive> drive,
                           OpalPreset preset = OpalPreset::Factory);
    bool has_opal_drive() const;
    std::optional<OpalPreset> opal_preset() const;
    // Saved Opal state for which no drive could be made; kept so that saving loses nothing.
    void keep_unattached_opal_state(nlohmann::json state);
    nlohmann::json unattached_opal_state() const;

    // Before the bridge is plugged in: its first power-on continues the saved run state instead
    // of booting.
    void set_resume_state(const ResumeState& state);
    ResumeState run_state() const;

    // What the chip holds now (thread-safe snapshots).
    BootMode boot_mode() const;
    bool rom_update_pending() const;
    std::uint32_t track_id() const;
    std::uint32_t firmware_control() const;
    std::uint8_t link_state() const;
    bool hw_dma_enabled() const;
    std::uint32_t ic_uuid() const;
    std::uint32_t flash_size() const;
    std::vector<std::uint8_t> read_flash(std::uint32_t offset, std::uint32_t length) const;
    std::uint8_t efuse(std::uint16_t address) const;
    // Program commands that reached an eFuse byte already programmed, in this process.
    std::uint64_t efuse_reprogram_attempts() const;
    std::string inquiry_product() const;
    UsbIdentity usb_identity() const;

    // Runs `f` on the chip under the device's lock (persistence, white-box tests).
    template <typename F> auto with_chip(F&& f) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(*chip_);
    }
    template <typename F> auto with_chip(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(*chip_);
    }

protected:
    platform::PassThroughResult handle(DriveKind drive,
                                       const platform::PassThroughRequest& req) override;
    bool shows_locked(DriveKind drive) const override;
    bool drive_reachable_locked() const override;
    bool programs_flash(const platform::PassThroughRequest& req) const override;
    void power_off_locked() override;
    void power_on_locked(std::optional<BootMode> forced) override;

private:
    BridgeConfig config_;
    const ChipPreset* preset_;
    std::unique_ptr<Chip> chip_;
    std::optional<OpalPreset> opal_preset_;
    nlohmann::json unattached_opal_;
    std::optional<ResumeState> resume_;
};

} // namespace sim
