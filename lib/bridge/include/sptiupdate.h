#pragma once
// What the production job changes in a bridge chip: images written into flash with read-back
// verification, the parameter page, the boot image and restarts, plus the small questions the
// job asks between steps. Results are those of sptiupdate_p.h.

#include "dhandle.h"
#include "fw_version.h"
#include "ic.h"
#include "sptiupdate_p.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SptiUpdate {
public:
    enum BootTarget : int {
        BOOT_TARGET_UNKNOWN = 0,
        BOOT_TARGET_ROM = 1,
        BOOT_TARGET_FLASH = 2,
        BOOT_TARGET_GOLDEN = 3,
    };

    SptiUpdate();
    virtual ~SptiUpdate();
    SptiUpdate(const SptiUpdate&) = delete;
    SptiUpdate& operator=(const SptiUpdate&) = delete;

    // Images.
    std::int32_t write_bin(dHandle& h, const std::string& path, BinForm form,
                           const ProgressCallback& progress = {});
    std::int32_t write_bin(dHandle& h, const std::string& path, std::uint32_t address,
                           const ProgressCallback& progress = {});
    std::int32_t update_write_ex(dHandle& h, std::uint32_t address, const std::uint8_t* data,
                                 std::uint32_t length, std::uint32_t max_block, int attempts);
    std::int32_t fw_checkCRC32(const std::string& path);
    // 0 with the image's major, minor and third version numbers, or -1.
    std::int32_t get_fw_ver_from_bin(const std::string& path, std::uint32_t* major,
                                     std::uint32_t* minor, std::uint32_t* third);
    bool is_bin_compatible(const std::string& path, const IC& chip, bool golden);
    std::int32_t get_bin_flash_end(const std::string& path);
    std::uint32_t get_file_size(const std::string& path);
    // See SptiUpdate_p::check_image_regions.
    std::int32_t check_image_regions(const std::string& path, BinForm form,
                                     std::uint32_t flash_size, std::string* reason,
                                     const std::vector<std::string>& keep_clear = {});

    // Boot switching and the configuration page.
    std::int32_t change_boot_to(dHandle& h, BootTarget target, const std::string& path);
    std::int32_t fw_restart(dHandle& h, bool force_usb2, std::uint8_t restart_target);
    std::int32_t read_pg(dHandle& h, std::uint8_t* dst, std::uint32_t count = CONF_PG_SIZE);
    std::int32_t write_pg(dHandle& h, const std::uint8_t* src, std::uint32_t count);
    std::int32_t read_risc_dummy14(dHandle& h, bool* force_usb2);
    std::int32_t force_disk(dHandle& h, std::uint8_t value);

    // Device state.
    BootTarget get_bootmode(dHandle& h);
    std::int32_t hwdma_set_enable(dHandle& h, bool enable);
    std::int32_t get_fw_max_bufSize(dHandle& h, std::uint32_t* size);
    std::int32_t read_flash_id(dHandle& h, std::uint8_t* id);
    std::int32_t fw_write_unlock(dHandle& h);
    std::int32_t get_fw_ver(dHandle& h, FwVersionRecord* version, bool from_flash = false);

private:
    std::unique_ptr<SptiUpdate_p> d;
};
