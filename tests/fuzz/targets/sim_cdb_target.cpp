#include "fuzz_check.h"
#include "fuzz_targets.h"

#include "imagegen/image_builder.h"
#include "sim/bridge.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kHeader = 4;        // boot and drive, CDB length, direction, data length
constexpr std::uint32_t kMaxData = 70000; // past the largest transfer a chip takes

// Flash holding a bootable normal firmware, built once.
const std::vector<std::uint8_t>& firmware_flash() {
    static const std::vector<std::uint8_t> flash = [] {
        std::vector<std::uint8_t> f(1u << 20, 0xFF);
        imagegen::place_firmware(f, imagegen::build_firmware_image({}), true);
        return f;
    }();
    return flash;
}

} // namespace

int kvl_fuzz_sim_cdb(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader + 16)
        return 0;
    // A fresh chip per input, so that a finding replays alone: in its boot ROM (erased flash)
    // or running its firmware.
    sim::BridgeConfig config;
    config.opal.reset();
    if (data[0] & 1)
        config.flash_image = firmware_flash();
    sim::Bridge bridge("dev1", config, 0x12345678);
    bridge.arrive(std::nullopt);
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
    // Exactly `length` bytes: a read or write past the transfer is past the allocation.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length == 0 ? 1 : length]);
    std::fill_n(buffer.get(), length, 0xA5);
    if (req.direction == 0)
        std::copy_n(data + kHeader + 16, length, buffer.get());
    req.data = length == 0 ? nullptr : buffer.get();
    req.length = length;

    const platform::PassThroughResult result = bridge.execute(drive, bridge.generation(), req);
    if (result.system_error != 0)
        KVL_FUZZ_CHECK(result.scsi_status == 0);
    // A data-out request leaves the host's buffer as it was.
    if (req.direction == 0)
        KVL_FUZZ_CHECK(std::equal(buffer.get(), buffer.get() + length, data + kHeader + 16));
    return 0;
}
