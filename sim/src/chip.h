#pragma once
// One KVL44xx chip: registers, flash, eFuse, the boot ROM and the firmware it boots, and the
// vendor command set they answer. Not thread-safe: the owning bridge serialises access.

#include "efuse.h"
#include "flash.h"
#include "parameter_page.h"
#include "registers.h"
#include "sim/boot_mode.h"
#include "sim/chip_presets.h"
#include "sim/drive_kind.h"
#include "sim/opal_drive.h"

#include "platform/device_io.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sim {

struct ChipConfig {
    const ChipPreset* preset = nullptr;
    std::uint32_t flash_id = 0;
    std::uint32_t max_buffer = 0; // the firmware's transfer limit in bytes
    std::uint8_t link_state = 0;  // the link when USB 2 is not forced
    std::uint32_t ic_uuid = 0;    // burnt into eFuse 0xFC..0xFF at manufacture
};

// The boot ROM moves at most this much per command.
constexpr std::uint32_t kRomTransferLimit = 4096;

class Chip {
public:
    // A chip fresh from the reel: erased flash, unprogrammed eFuse but for its IC uuid, track id
    // 0. It has not booted yet; call boot().
    Chip(const ChipConfig& config, std::uint32_t flash_size);

    platform::PassThroughResult execute(DriveKind drive, const platform::PassThroughRequest& req);

    // Power-on or restart: runs what the signature area names, or the boot ROM when the ROM
    // update was started; `forced` overrides both (a fault).
    void boot(std::optional<BootMode> forced = std::nullopt);
    // True once after the restart command was accepted.
    bool take_restart_request();

    BootMode boot_mode() const { return mode_; }
    bool firmware_running() const { return mode_ != BootMode::Rom; }
    bool shows_cdrom() const { return firmware_running() && page_.cdrom; }
    const PageSettings& page() const { return page_; }
    bool hw_dma_enabled() const { return hw_dma_; }
    bool rom_update_pending() const { return rom_update_pending_; }

    const ChipConfig& config() const { return config_; }
    Flash& flash() { return flash_; }
    const Flash& flash() const { return flash_; }
    Efuse& efuse() { return efuse_; }
    const Efuse& efuse() const { return efuse_; }
    Registers& registers() { return registers_; }
    const Registers& registers() const { return registers_; }

    void attach_opal_drive(std::unique_ptr<OpalDrive> drive) { opal_ = std::move(drive); }
    OpalDrive* opal_drive() const { return opal_.get(); }

    // Restores run-time state saved by an earlier process (the chip kept running meanwhile).
    void restore_run_state(BootMode mode, bool rom_update_pending, bool hw_dma);

    std::string inquiry_vendor() const;
    std::string inquiry_product() const;

private:
    struct VendorRequest {
        std::uint8_t sub_command;
        std::uint32_t address;
        std::uint32_t length;
        std::uint8_t* data; // length bytes
    };
    using Handler = platform::PassThroughResult (Chip::*)(const VendorRequest&);
    struct VendorCommand {
        std::uint8_t opcode;
        std::uint8_t command;
        bool firmware_only;
        Handler handler;
    };
    static const VendorCommand kVendorCommands[];

    platform::PassThroughResult inquiry(DriveKind drive, const platform::PassThroughRequest& req);
    platform::PassThroughResult vendor(const platform::PassThroughRequest& req);
    std::uint32_t transfer_limit() const;
    void apply_boot(BootMode mode);

    platform::PassThroughResult memory_read(const VendorRequest& r);
    platform::PassThroughResult efuse_read(const VendorRequest& r);
    platform::PassThroughResult register_read(const VendorRequest& r);
    platform::PassThroughResult version_record(const VendorRequest& r);
    platform::PassThroughResult boot_state(const VendorRequest& r);
    platform::PassThroughResult opal_in(const VendorRequest& r);
    platform::PassThroughResult debug_block(const VendorRequest& r);
    platform::PassThroughResult flash_id(const VendorRequest& r);
    platform::PassThroughResult ic_uuid(const VendorRequest& r);
    platform::PassThroughResult max_buffer(const VendorRequest& r);
    platform::PassThroughResult hw_dma_state(const VendorRequest& r);
    platform::PassThroughResult rom_update_start(const VendorRequest& r);
    platform::PassThroughResult set_write_address(const VendorRequest& r);
    platform::PassThroughResult write_data(const VendorRequest& r);
    platform::PassThroughResult efuse_program(const VendorRequest& r);
    platform::PassThroughResult register_write(const VendorRequest& r);
    platform::PassThroughResult opal_out(const VendorRequest& r);
    platform::PassThroughResult restart(const VendorRequest& r);
    platform::PassThroughResult set_hw_dma(const VendorRequest& r);

    ChipConfig config_;
    Flash flash_;
    Efuse efuse_;
    Registers registers_;
    std::unique_ptr<OpalDrive> opal_;

    BootMode mode_ = BootMode::Rom;
    PageSettings page_; // what the running firmware read from its page at boot
    std::array<std::uint8_t, 20> running_version_{}; // version record of the running firmware
    bool rom_update_pending_ = false;
    bool restart_requested_ = false;
    bool write_unlocked_ = false;
    bool hw_dma_ = true;
    std::optional<std::uint32_t> write_address_;
    std::uint32_t boot_count_ = 0;
    std::uint32_t commands_since_boot_ = 0;
};

} // namespace sim
