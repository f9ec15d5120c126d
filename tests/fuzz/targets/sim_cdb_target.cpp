#include "fuzz_check.h"
#include "fuzz_targets.h"

#include "imagegen/image_builder.h"
#include "osk_cmd.h"
#include "sim/bridge.h"
#include "sim/flash_id.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kHeader = 4;        // boot and drive, CDB length, direction, data length
constexpr std::uint32_t kMaxData = 70000; // past the largest transfer a chip takes

// A small flash part, so that a fresh chip per input costs little; the decoder checks addresses
// against the flash size the same way whatever that size is.
constexpr std::uint32_t kSmallFlashId = sim::make_flash_id(0xEF, 0x40, 0x10); // 64 KiB
// A firmware image that fits it: the version page of the later series (0x2000), the
// configuration page (0x4000), then a short code region.
constexpr std::uint8_t kSmallSeries = 5;
constexpr std::uint32_t kSmallCodeAddress = FLASH_BASE + 0x5000;
constexpr std::uint32_t kSmallCodeLength = 0x1000;

sim::BridgeConfig small_chip(bool firmware) {
    sim::BridgeConfig config;
    config.flash_id = kSmallFlashId;
    config.opal.reset();
    if (firmware) {
        // Flash content up to the end of a bootable normal firmware; the rest reads erased.
        imagegen::FirmwareImageSpec spec;
        spec.series = kSmallSeries;
        spec.code_address = kSmallCodeAddress;
        spec.code_length = kSmallCodeLength;
        config.flash_image.assign(kSmallCodeAddress - FLASH_BASE + kSmallCodeLength, 0xFF);
        imagegen::place_firmware(config.flash_image, imagegen::build_firmware_image(spec), true);
    }
    return config;
}

// Built once: the chip in its boot ROM (erased flash) or running its firmware.
const sim::BridgeConfig& chip_config(bool firmware) {
    static const sim::BridgeConfig rom = small_chip(false);
    static const sim::BridgeConfig running = small_chip(true);
    return firmware ? running : rom;
}

} // namespace

int kvl_fuzz_sim_cdb(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader + 16)
        return 0;
    // A fresh chip per input, so that a finding replays alone: in its boot ROM (erased flash)
    // or running its firmware.
    sim::Bridge bridge("dev1", chip_config(data[0] & 1), 0x12345678);
    bridge.arrive(std::nullopt);
    // The small flash must still hold what the chip boots, or half the inputs test the ROM twice.
    KVL_FUZZ_CHECK((bridge.boot_mode() != sim::BootMode::Rom) == ((data[0] & 1) != 0));
    const sim::DriveKind drive = (data[0] & 2) ? sim::DriveKind::CdRom : sim::DriveKind::Disk;

    platform::PassThroughRequest req;
    req.cdb_length = static_cast<std::uint8_t>(data[1] % 17);
    req.direction = data[2] & 1;
    req.timeout_s = 10;
    std::copy(data + kHeader, data + kHeader + 16, req.cdb);
    const std::size_t given = size - kHeader - 16;
    // The data length: what follows the CDB, or for data in a length picked by byte 3.
    const std::uint32_t length =
        req.direction == 1 ? std::min<std::uint32_t>(kMaxData, data[3] * 293u)
                           : static_cast<std::uint32_t>(std::min<std::size_t>(given, kMaxData));
    // The transfer ends where the allocation ends: a read or write past it is past the
    // allocation. One allocation for every input, so that no input pays for fresh pages.
    static const std::unique_ptr<std::uint8_t[]> allocation(new std::uint8_t[kMaxData]);
    std::uint8_t* const buffer = allocation.get() + (kMaxData - length);
    std::memset(buffer, 0xA5, length);
    if (req.direction == 0)
        std::copy_n(data + kHeader + 16, length, buffer);
    req.data = length == 0 ? nullptr : buffer;
    req.length = length;

    const platform::PassThroughResult result = bridge.execute(drive, bridge.generation(), req);
    if (result.system_error != 0)
        KVL_FUZZ_CHECK(result.scsi_status == 0);
    // A data-out request leaves the host's buffer as it was.
    if (req.direction == 0)
        KVL_FUZZ_CHECK(std::equal(buffer, buffer + length, data + kHeader + 16));
    return 0;
}
