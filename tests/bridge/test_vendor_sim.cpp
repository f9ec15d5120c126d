// The vendor command layer against virtual bridges.
#include "bridge_sim.h"
#include "byte_order.h"
#include "fw_image.h"
#include "sptiusb_p.h"

#include "sim/chip_presets.h"

#include <algorithm>

using testing_support::TappedRequest;

namespace {

// Fixture for single vendor commands. SptiUsb_p exposes the lower-level calls, and the tap records
// each request so tests can check command, address and length.
class VendorTest : public BridgeSimTest {
protected:
    // A config that sets only the chip id and leaves the rest of the bridge at its defaults.
    sim::BridgeConfig chip(std::uint16_t chip_id) {
        sim::BridgeConfig cfg;
        cfg.chip_id = chip_id;
        return cfg;
    }
    std::vector<std::uint8_t> flash_of(const sim::Bridge& b, std::uint32_t address,
                                       std::uint32_t n) {
        // Drops FLASH_CACHED_WINDOW_BIT and subtracts FLASH_BASE, turning a bus address as passed
        // to write_flash_blocks into an offset into the simulated flash image.
        return b.read_flash((address & ~FLASH_CACHED_WINDOW_BIT) - FLASH_BASE, n);
    }
    SptiUsb_p usb;
};

TEST_F(VendorTest, IdentifiesEveryChipOfTheTable) {
    for (const ChipModelRow& row : chip_model_table()) {
        auto bridge = add_bridge(chip(row.chip_id));
        dHandle& h = open(*bridge);
        // Clearing after open() leaves only the requests made by identification itself.
        tap->clear();
        IC ic;
        ASSERT_EQ(usb.get_IC_p(h, ic), 0) << row.model;
        EXPECT_EQ(ic.get_id(), row.chip_id);
        EXPECT_EQ(ic.get_name(), row.model);
        EXPECT_EQ(ic.get_series(), row.series);

        // The register block base follows the INQUIRY revision; the package register is read
        // only for hwid 0xA001.
        const std::string revision = sim::find_preset_by_chip_id(row.chip_id)->inquiry_revision;
        // Revisions "1.00" and "2.00" select base 0xB3500000, and every other revision selects
        // 0xB3700000. The HWID and INTID reads must use the chosen base.
        const std::uint32_t base =
            revision == "1.00" || revision == "2.00" ? 0xB3500000u : 0xB3700000u;
        EXPECT_EQ(h.register_base(), base) << row.model;
        std::vector<std::uint32_t> reads;
        for (const TappedRequest& r : tap->vendor(OSK_OP_READ, OSK_CMD_READ_REGISTER))
            reads.push_back(r.address());
        std::vector<std::uint32_t> expected = {base + REG_HWID, base + REG_INTID};
        // Only a chip whose hwid is 0xA001 adds a third register read, of the package type.
        if (row.attributes.at(IC_ATTR_HWID) == 0xA001)
            expected.push_back(base + REG_PKGTYPE);
        EXPECT_EQ(reads, expected) << row.model;
    }
    // Identifying every chip of the table must log nothing.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(VendorTest, RegisterBaseIsLearnedOncePerHandle) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    IC ic;
    ASSERT_EQ(usb.get_IC(h, ic), 0);
    ASSERT_EQ(usb.get_IC(h, ic), 0);
    std::size_t inquiries = 0;
    // 0x12 is the SCSI INQUIRY opcode. Two identifications on one handle must send it once, so the
    // base learned first is reused.
    for (const TappedRequest& r : tap->requests())
        inquiries += r.cdb[0] == 0x12;
    EXPECT_EQ(inquiries, 1u);
}

TEST_F(VendorTest, IdentificationFailuresAreReported) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    IC ic;
    // The identity is preset so the test can see that a failed get_IC resets it to id 0.
    ic.from_chip_id(3);

    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_REGISTER), sim::sense::kNotReady));
    EXPECT_EQ(usb.get_IC(h, ic), -1);
    EXPECT_EQ(ic.get_id(), 0); // get_IC hands back the fresh, unidentified identity
    // The failure is logged at each level it passes through, from read_flash up to get_IC_p, which
    // logs once.
    EXPECT_TRUE(log.contains("[CRITICAL]SptiUsb_p::read_flash("));
    EXPECT_TRUE(log.contains("[CRITICAL]SptiUsb_p::read_hwid("));
    EXPECT_TRUE(log.contains("Error(2)"));
    EXPECT_EQ(log.matching("[CRITICAL]SptiUsb_p::get_IC_p(").size(), 1u);
    EXPECT_TRUE(log.contains("Get hwid fail."));

    // A handle opened directly, not through open(), has not learned its register base, so
    // identification must start with INQUIRY, and that INQUIRY fails here. dHandleCloser closes it
    // at the end of the scope.
    dHandle fresh;
    ASSERT_EQ(fresh.open_device(path_of(*bridge)), 0u);
    dHandleCloser closer(fresh);
    bridge->faults().add(
        sim::Fault::check_condition_on(sim::FaultMatch::inquiry(), sim::sense::kNotReady));
    EXPECT_EQ(usb.get_IC_p(fresh, ic), -1);
    EXPECT_TRUE(log.contains("inquiry failed."));
}

TEST_F(VendorTest, BootModeOfRomFlashAndGolden) {
    const auto normal = imagegen::build_firmware_image(image_spec(3));
    const auto golden = imagegen::build_firmware_image(image_spec(3, true));
    struct Case {
        std::vector<std::uint8_t> flash;
        std::uint8_t mode;
    } cases[] = {
        {{}, BOOT_ROM}, {flash_booting(normal), BOOT_FLASH}, {flash_booting(golden), BOOT_GOLDEN}};
    for (const Case& c : cases) {
        auto bridge = add_bridge("KVL4410B-CG", c.flash);
        dHandle& h = open(*bridge);
        std::uint8_t mode = 0;
        EXPECT_EQ(usb.get_bootmode(h, &mode), 0);
        EXPECT_EQ(mode, c.mode);
    }
    // The boot ROM refuses the boot state command; that is its answer, not an error.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(VendorTest, WriteUnlockReadsWhereTheRunningCodeWantsIt) {
    const auto normal = imagegen::build_firmware_image(image_spec(3));
    const auto golden = imagegen::build_firmware_image(image_spec(3, true));
    struct Case {
        std::vector<std::uint8_t> flash;
        std::uint32_t address, length;
    } cases[] = {{flash_booting(normal), 0xAC004000, 96},
                 {flash_booting(golden), 0x8C013000, 24},
                 {{}, 0x8C013000, 24}};
    for (const Case& c : cases) {
        auto bridge = add_bridge("KVL4410B-CG", c.flash);
        dHandle& h = open(*bridge);
        tap->clear();
        EXPECT_EQ(usb.fw_write_unlock(h), 0);
        const auto reads = tap->vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].address(), c.address);
        EXPECT_EQ(reads[0].length, c.length);
        // Now the firmware takes flash writes.
        const std::vector<std::uint8_t> data(0x1000, 0xA5);
        // After the unlock a one-page block write must succeed in each case.
        EXPECT_EQ(usb.write_flash_blocks(h, 0xAC200000, data.data(), 0x1000, 0x1000), 0);
    }
}

TEST_F(VendorTest, FirmwareRefusesWritesBeforeTheUnlock) {
    auto bridge =
        add_bridge("KVL4410B-CG", flash_booting(imagegen::build_firmware_image(image_spec(3))));
    dHandle& h = open(*bridge);
    const std::vector<std::uint8_t> data(0x1000, 0xA5);
    // Without the unlock the firmware answers with a check condition, which comes back as 2. The
    // log names command 0x11 and both levels, write_flash and _write_data.
    EXPECT_EQ(usb.write_flash_blocks(h, 0xAC200000, data.data(), 0x1000, 0x1000), 2);
    EXPECT_TRUE(log.contains("[CRITICAL]SptiUsb_p::write_flash("));
    EXPECT_TRUE(log.contains("Error: 0x2. (OSK_CMD = 0x11, subcmd = 0x00)"));
    EXPECT_TRUE(log.contains("[CRITICAL]SptiUsb_p::_write_data("));
    EXPECT_TRUE(log.contains("Write data fail."));
}

TEST_F(VendorTest, MaximumBufferIsClamped) {
    const auto firmware = flash_booting(imagegen::build_firmware_image(image_spec(3)));
    struct Case {
        std::uint32_t device_max;
        std::vector<std::uint8_t> flash;
        std::uint32_t preset;
        std::int32_t rc;
        std::uint32_t size;
    } cases[] = {
        {0x8000, firmware, 0, 0, 0x8000},
        {65536, firmware, 0, 0, 65536},
        {4096, firmware, 1 << 20, 0, 4096},
        {65536, {}, 0, 2, 4096}, // the boot ROM refuses: the preset, clamped
        {65536, {}, 1 << 20, 2, 65536},
        {65536, {}, 0x5000, 2, 0x5000},
    };
    for (const Case& c : cases) {
        sim::BridgeConfig cfg;
        cfg.max_buffer = c.device_max;
        cfg.flash_image = c.flash;
        auto bridge = add_bridge(cfg);
        dHandle& h = open(*bridge);
        std::uint32_t size = c.preset;
        EXPECT_EQ(usb.get_fw_max_bufSize(h, &size), c.rc);
        EXPECT_EQ(size, c.size);
    }
    // Each of the three ROM cases logs the refusal once.
    EXPECT_EQ(log.matching("Fail or command not support.").size(), 3u);
}

TEST_F(VendorTest, HostTransferLimitCapsTheBufferInWholePages) {
    const auto firmware = flash_booting(imagegen::build_firmware_image(image_spec(3)));
    // A host limit caps the size in whole pages: 0x607B becomes 0x6000. 0 means no limit, and
    // 0x20000 is above the device's 65536. 100 holds no whole page and leaves 65536.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 65536}, {0x6000 + 123, 0x6000}, {0x20000, 65536}, {100, 65536}};
    for (const auto& [host_limit, expected] : cases) {
        sim::BridgeConfig cfg;
        cfg.max_buffer = 65536;
        cfg.flash_image = firmware;
        auto bridge = add_bridge(cfg);
        dHandle& h = open(*bridge);
        // What a host adapter reported when the handle was first used.
        h.set_adapter_properties(1, 0, host_limit);
        std::uint32_t size = 0;
        EXPECT_EQ(usb.get_fw_max_bufSize(h, &size), 0);
        EXPECT_EQ(size, expected) << host_limit;
    }
}

TEST_F(VendorTest, FirmwareVersionFromTheRunningFirmwareAndFromFlash) {
    for (std::uint8_t series : {3, 7}) {
        const FwVersionRecord running{5, 6, 7, 0, 20230405};
        const auto image = imagegen::build_firmware_image(image_spec(series, false, running));
        sim::BridgeConfig cfg = first_model_of(series);
        cfg.flash_image = flash_booting(image);
        // A newer image was written afterwards but is not running yet.
        const FwVersionRecord stored{8, 0, 1, 0, 20240101};
        // The stored image differs from the running one, so the two reads can be told apart: 5.6.7
        // from the running code, 8.0.1 from flash.
        imagegen::place_firmware(cfg.flash_image,
                                 imagegen::build_firmware_image(image_spec(series, false, stored)),
                                 false);
        auto bridge = add_bridge(cfg);
        dHandle& h = open(*bridge);

        FwVersionRecord v;
        ASSERT_EQ(usb.get_fw_ver(h, &v), 0);
        EXPECT_EQ(v.version_text(), "5.6.7");
        EXPECT_EQ(v.build_date, 20230405u);
        ASSERT_EQ(usb.get_fw_ver(h, &v, true), 0);
        EXPECT_EQ(v.version_text(), "8.0.1");
        const auto reads = tap->vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY);
        ASSERT_FALSE(reads.empty());
        // The flash read lands at 0x8C013000 for series up to 4 and at 0x8C002800 above, always 24
        // bytes.
        EXPECT_EQ(reads.back().address(), series <= 4 ? 0x8C013000u : 0x8C002800u);
        EXPECT_EQ(reads.back().length, 24u);
    }
}

TEST_F(VendorTest, FirmwareVersionFromTheBootRom) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    FwVersionRecord v{9, 9, 9, 9, 9};
    // The ROM does not answer the version command; the caller's record stays.
    EXPECT_EQ(usb.get_fw_ver(h, &v), 0);
    EXPECT_EQ(v.version_text(), "9.9.9");
    // Erased flash holds an all-ones record.
    ASSERT_EQ(usb.get_fw_ver(h, &v, true), 0);
    // Read from erased flash, the record's fields are all ones.
    EXPECT_EQ(v.major, 0xFFFFFFFFu);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(VendorTest, FlashVersionNeedsAnIdentifiedChip) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    // Failing the register read breaks identification. The flash version read needs the series to
    // pick its address, so it fails with -1.
    bridge->faults().add(
        sim::Fault::system_error_on(sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_REGISTER),
                                    platform::error::kDeviceNotConnected));
    FwVersionRecord v;
    EXPECT_EQ(usb.get_fw_ver(h, &v, true), -1);
    EXPECT_TRUE(log.contains("[CRITICAL]SptiUsb_p::get_fw_ver("));
    EXPECT_TRUE(log.contains("Check icseries error. -1"));
}

TEST_F(VendorTest, FlashIdDebugBlockAndHardwareDma) {
    sim::BridgeConfig cfg;
    cfg.flash_image = flash_booting(imagegen::build_firmware_image(image_spec(3)));
    // The three bytes given to make_flash_id come back in reverse order in id[0..2].
    cfg.flash_id = sim::make_flash_id(0xEF, 0x40, 0x15);
    auto bridge = add_bridge(cfg);
    dHandle& h = open(*bridge);

    std::uint8_t id[4] = {};
    ASSERT_EQ(usb.read_flash_id(h, id), 0);
    EXPECT_EQ(id[0], 0x15);
    EXPECT_EQ(id[1], 0x40);
    EXPECT_EQ(id[2], 0xEF);

    std::uint8_t debug[OSK_DEBUG_VARS_LENGTH] = {};
    EXPECT_EQ(usb.get_fw_dbgvars(h, debug), 0);

    bool enabled = false;
    ASSERT_EQ(usb.hwdma_is_enabled(h, &enabled), 0);
    EXPECT_TRUE(enabled);
    tap->clear();
    // The current state is read first, so asking for the state already set sends no write.
    EXPECT_EQ(usb.hwdma_set_enable(h, true), 0); // already on: nothing written
    EXPECT_TRUE(tap->vendor(OSK_OP_WRITE, OSK_CMD_SET_HWDMA).empty());
    EXPECT_EQ(usb.hwdma_set_enable(h, false), 0);
    EXPECT_FALSE(bridge->hw_dma_enabled());
    const auto sets = tap->vendor(OSK_OP_WRITE, OSK_CMD_SET_HWDMA);
    ASSERT_EQ(sets.size(), 1u);
    // Disabling sends exactly one set command with a single zero byte, and the bridge then reports
    // hardware DMA off.
    EXPECT_EQ(sets[0].data_out, std::vector<std::uint8_t>{0});
}

TEST_F(VendorTest, FirmwareOnlyCommandsFailInTheBootRom) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    bool enabled = true;
    // hwdma_set_enable first asks hwdma_is_enabled, so one call logs a failure at both levels. The
    // ROM's check condition comes back as 2.
    EXPECT_EQ(usb.hwdma_set_enable(h, false), 2);
    EXPECT_EQ(log.matching("[CRITICAL]SptiUsb_p::hwdma_is_enabled(").size(), 1u);
    EXPECT_EQ(log.matching("[CRITICAL]SptiUsb_p::hwdma_set_enable(").size(), 1u);
    EXPECT_EQ(usb.hwdma_is_enabled(h, &enabled), 2);
    EXPECT_TRUE(enabled); // left as preset
    std::uint8_t debug[OSK_DEBUG_VARS_LENGTH];
    EXPECT_EQ(usb.get_fw_dbgvars(h, debug), 2);
    EXPECT_TRUE(log.contains("Error: 0x2. (OSK_CMD = 0xb5)"));
}

TEST_F(VendorTest, FlashIdFailureSaysItIsNotSupported) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_FLASH_ID), sim::sense::kInvalidOpcode));
    std::uint8_t id[4] = {1, 2, 3, 4};
    // A check condition on the flash id read comes back as 2 and is logged as unsupported.
    EXPECT_EQ(usb.read_flash_id(h, id), 2);
    EXPECT_TRUE(log.contains("Read flash id is not support."));
}

// --- block writes ---

class BlockWriteTest : public VendorTest {
protected:
    // A fresh default bridge runs the boot ROM. Clearing the tap starts each trace at the test's
    // own requests.
    void SetUp() override {
        bridge = add_bridge();
        h = &open(*bridge); // the boot ROM takes writes without an unlock
        tap->clear();
    }
    // i >> 8 shifts each 256-byte stretch, so bytes 0x1000 apart differ by 0x10. A page that lands
    // at the wrong address would then not match.
    std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
        return v;
    }
    // (command, address field, length) of every vendor request.
    std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> trace() {
        std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> out;
        for (const TappedRequest& r : tap->requests())
            out.emplace_back(r.command(), r.address(), r.length);
        return out;
    }
    std::shared_ptr<sim::Bridge> bridge;
    dHandle* h = nullptr;
};

using Trace = std::vector<std::tuple<int, std::uint32_t, std::uint32_t>>;

TEST_F(BlockWriteTest, AlignedRangeInLargestBlocksThenAMergedTail) {
    // The ROM moves 4 KiB per command; a firmware-sized buffer needs the firmware.
    bus->unplug(*bridge);
    bus->wait_idle();
    sim::BridgeConfig cfg;
    cfg.flash_image = flash_booting(imagegen::build_firmware_image(image_spec(3)));
    bridge = add_bridge(cfg);
    h = &open(*bridge);
    ASSERT_EQ(usb.fw_write_unlock(*h), 0);
    tap->clear();

    const std::uint32_t at = 0xAC200000;
    const auto before = flash_of(*bridge, at, 0x13000);
    const auto data = pattern(0x12345, 3);
    ASSERT_EQ(usb.write_flash_blocks(*h, at, data.data(), 0x12345, 0x10000), 0);
    // 0x12345 bytes with 0x10000 blocks give one full block, then the remaining whole pages,
    // 0x2000 bytes, as one write. The last 0x345 bytes share page 0x12000, so that page is read
    // twice, merged with the new bytes and written as 0x1000. Each write follows a 4-byte address
    // set.
    EXPECT_EQ(trace(), (Trace{{0x10, at, 4},
                              {0x11, 0, 0x10000},
                              {0x10, at + 0x10000, 4},
                              {0x11, 0, 0x2000},
                              {0x92, at + 0x12000, 0x1000},
                              {0x92, at + 0x12000, 0x1000},
                              {0x10, at + 0x12000, 4},
                              {0x11, 0, 0x1000}}));
    const auto after = flash_of(*bridge, at, 0x13000);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin()));
    // The rest of the last page is what it was.
    EXPECT_TRUE(std::equal(after.begin() + 0x12345, after.end(), before.begin() + 0x12345));
    // The set-address payload repeats the address.
    const auto sets = tap->vendor(OSK_OP_WRITE, OSK_CMD_SET_WRITE_ADDRESS);
    // The second address set carries the second block's address, at + 0x10000, in little-endian
    // order.
    EXPECT_EQ(get_le32(sets[1].data_out.data()), at + 0x10000);
}

TEST_F(BlockWriteTest, UnalignedRangeIsMergedPageByPage) {
    const std::uint32_t at = 0xAC100F80;
    const auto old = pattern(0x2000, 100);
    // The boot ROM moves one page per command.
    ASSERT_EQ(usb.write_flash_blocks(*h, 0xAC100000, old.data(), 0x2000, 0x1000), 0);
    tap->clear();
    const auto data = pattern(0x100, 9);
    // 0x100 bytes at 0xAC100F80 straddle two pages: 0x80 bytes at offset 0xF80 of the first and
    // 0x80 at offset 0 of the second. Both are partial, so both are merged even though the block
    // size is 0x10000.
    ASSERT_EQ(usb.write_flash_blocks(*h, at, data.data(), 0x100, 0x10000), 0);
    // Each partial page is read twice: its old bytes are taken only when both reads agree.
    EXPECT_EQ(trace(), (Trace{{0x92, 0xAC100000, 0x1000},
                              {0x92, 0xAC100000, 0x1000},
                              {0x10, 0xAC100000, 4},
                              {0x11, 0, 0x1000},
                              {0x92, 0xAC101000, 0x1000},
                              {0x92, 0xAC101000, 0x1000},
                              {0x10, 0xAC101000, 4},
                              {0x11, 0, 0x1000}}));
    std::vector<std::uint8_t> expected = old;
    std::copy(data.begin(), data.end(), expected.begin() + 0xF80);
    EXPECT_EQ(flash_of(*bridge, 0xAC100000, 0x2000), expected);
}

TEST_F(BlockWriteTest, ACorruptedReadOfAPartialPageIsOutvoted) {
    const auto old = pattern(0x1000, 100);
    ASSERT_EQ(usb.write_flash_blocks(*h, 0xAC100000, old.data(), 0x1000, 0x1000), 0);
    sim::FaultMatch pageRead = sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY);
    pageRead.address = 0xAC100000;
    // One read of the page returns a changed byte at 0xC00, so the first two reads disagree and a
    // third is made. The clean bytes must win.
    bridge->faults().add(sim::Fault::corrupt_data_on(pageRead, 1, 0xC00));
    tap->clear();

    const auto data = pattern(0x10, 9);
    ASSERT_EQ(usb.write_flash_blocks(*h, 0xAC100010, data.data(), 0x10, 0x1000), 0);
    EXPECT_EQ(tap->vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY).size(), 3u);
    std::vector<std::uint8_t> expected = old;
    std::copy(data.begin(), data.end(), expected.begin() + 0x10);
    EXPECT_EQ(flash_of(*bridge, 0xAC100000, 0x1000), expected); // no flipped byte at 0xC00
}

TEST_F(BlockWriteTest, ReadsOfAPartialPageThatNeverAgreeSendNothing) {
    const auto old = pattern(0x1000, 100);
    ASSERT_EQ(usb.write_flash_blocks(*h, 0xAC100000, old.data(), 0x1000, 0x1000), 0);
    // Three faults change a different byte in each read, so no two reads agree.
    for (std::uint32_t at : {0x100u, 0x200u, 0x300u})
        bridge->faults().add(sim::Fault::corrupt_data_on(
            sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY), 1, at));
    tap->clear();

    const auto data = pattern(0x10, 9);
    std::int32_t rc = 0;
    EXPECT_TRUE(usb._write_data(*h, 0xAC100010, data.data(), 0x10, 0x1000, &rc));
    // rc carries the failure while the return value is true. Only the three reads go out, and the
    // flash keeps its old page.
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(tap->count(), 3u); // three reads, no write
    EXPECT_TRUE(log.contains("Read data fail. (0x1000 bytes at 0xac100000 read differently"));
    EXPECT_EQ(flash_of(*bridge, 0xAC100000, 0x1000), old);
}

TEST_F(BlockWriteTest, WriteDataRefusesDataOutsideItsBlock) {
    const auto data = pattern(0x1000, 1);
    std::int32_t rc = 0;
    // 0x1000 bytes at offset 0x800 would cross into the next 0x1000 block, and 0x1000 bytes exceed
    // a 0x800 block. Both are refused before any request, each with its own log.
    EXPECT_TRUE(usb._write_data(*h, 0xAC100800, data.data(), 0x1000, 0x1000, &rc));
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(usb._write_data(*h, 0xAC100000, data.data(), 0x1000, 0x800, &rc));
    EXPECT_EQ(tap->count(), 0u);
    EXPECT_EQ(log.matching("[CRITICAL]SptiUsb_p::_write_data(").size(), 2u);
}

TEST_F(BlockWriteTest, FirstFailingBlockStopsTheWrite) {
    bridge->faults().add(sim::Fault::system_error_on(
        sim::FaultMatch::vendor(OSK_OP_WRITE, OSK_CMD_SET_WRITE_ADDRESS),
        platform::error::kDeviceNotConnected));
    const auto data = pattern(0x3000, 1);
    // A system error on the first address set is returned as the platform code, and no later block
    // is tried.
    EXPECT_EQ(usb.write_flash_blocks(*h, 0xAC100000, data.data(), 0x3000, 0x1000),
              static_cast<std::int32_t>(platform::error::kDeviceNotConnected));
    EXPECT_EQ(tap->count(), 1u);
    EXPECT_TRUE(log.contains("Write addr fail."));

    tap->clear();
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY), sim::sense::kNotReady));
    // The partial page at 0xAC100010 needs a read first. Its check condition stops the write after
    // that one request and returns 2.
    EXPECT_EQ(usb.write_flash_blocks(*h, 0xAC100010, data.data(), 0x10, 0x1000), 2);
    EXPECT_EQ(tap->count(), 1u);
    EXPECT_TRUE(log.contains("Read data fail."));
}

TEST_F(BlockWriteTest, RomUpdateSignatureStartsTheRomUpdateInsteadOfWriting) {
    std::vector<std::uint8_t> record(FWSIG_SIZE, 0);
    // A record starting with FW_MAGIC_ROM_UPDATE is not written to flash. It becomes one
    // start-ROM-update command with a single zero byte, and the bridge then holds a pending ROM
    // update.
    put_le32(record.data(), FW_MAGIC_ROM_UPDATE);
    ASSERT_EQ(usb.write_fwsig(*h, record.data(), FWSIG_SIZE), 0);
    ASSERT_EQ(tap->count(), 1u);
    const TappedRequest r = tap->requests()[0];
    EXPECT_TRUE(r.is_vendor(OSK_OP_WRITE, OSK_CMD_FWU_START_ROM));
    EXPECT_EQ(r.address(), 0x2379u);
    EXPECT_EQ(r.data_out, std::vector<std::uint8_t>{0});
    EXPECT_TRUE(bridge->rom_update_pending());
}

TEST_F(BlockWriteTest, SignatureGoesIntoTheSignatureHalfOnly) {
    const auto pg = pattern(CONF_PG_SIZE, 50);
    // Writes the parameter page at CONF_PG_OFFSET so the test can check that a signature write
    // leaves it alone.
    ASSERT_EQ(usb.write_flash_blocks(*h, CONF_PAGE_ADDRESS + CONF_PG_OFFSET, pg.data(),
                                     CONF_PG_SIZE, 0x1000),
              0);
    const auto image = imagegen::build_firmware_image(image_spec(3));
    ASSERT_EQ(usb.write_fwsig(*h, image.data(), FWSIG_SIZE), 0);
    const auto page = flash_of(*bridge, CONF_PAGE_ADDRESS, CONF_PAGE_SIZE);
    // The signature fills the start of the config page, and the parameter bytes after
    // CONF_PG_OFFSET are untouched.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + FWSIG_SIZE, page.begin()));
    EXPECT_TRUE(std::equal(pg.begin(), pg.end(), page.begin() + CONF_PG_OFFSET));

    // A boot change rewrites the signature half through a read of the whole page: a byte that
    // read wrong in the parameter half must not land in the page.
    sim::FaultMatch pageRead = sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY);
    pageRead.address = CONF_PAGE_ADDRESS;
    bridge->faults().add(sim::Fault::corrupt_data_on(pageRead, 1, CONF_PG_OFFSET + 77));
    ASSERT_EQ(usb.write_fwsig(*h, image.data(), FWSIG_SIZE), 0);
    // The flip must have happened once, yet the page in flash is byte for byte what it was.
    EXPECT_EQ(bridge->faults().given()[sim::FaultKind::Flip], 1u);
    EXPECT_EQ(flash_of(*bridge, CONF_PAGE_ADDRESS, CONF_PAGE_SIZE), page);

    // A record longer than the signature half would overwrite the parameter page.
    EXPECT_EQ(usb.write_fwsig(*h, image.data(), FWSIG_SIZE + 1), -1);
    EXPECT_TRUE(log.contains("Invalid fwsig length 2049."));
}

TEST_F(BlockWriteTest, FirmwareControlRegisterFields) {
    struct Case {
        std::uint8_t field, value;
        std::uint32_t before, after;
    } cases[] = {
        {RD14_FORCE_USB2, 1, 0x100, 0x101},   {RD14_FORCE_USB2, 0, 0xFF, 0xFE},
        {RD14_FIELD1, 3, 0x00, 0x06},         {RD14_FIELD1, 0, 0xFF, 0xF9},
        {RD14_FIELD3, 5, 0x00, 0x28},         {RD14_FIELD3, 0xFF, 0x80, 0xB8},
        {RD14_FORCE_DISK, 1, 0x1000, 0x1040}, {2, 1, 0x55, 0x55}, // unknown field: unchanged
    };
    for (const Case& c : cases) {
        ASSERT_EQ(usb.write_misc_reg(*h, REG_RISC_DUMMY14, c.before), 0);
        EXPECT_EQ(usb.write_risc_dummy14(*h, c.field, c.value), 0);
        EXPECT_EQ(bridge->firmware_control(), c.after) << int(c.field) << " " << int(c.value);
    }
}

TEST_F(BlockWriteTest, FirmwareControlRegisterFailures) {
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_REGISTER), sim::sense::kNotReady));
    // A failed read stops before any write and returns 2. A failed write after a good read also
    // returns 2, each with its own log line.
    EXPECT_EQ(usb.write_risc_dummy14(*h, RD14_FORCE_DISK, 1), 2);
    EXPECT_TRUE(log.contains("read risc dummy14 failed"));
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_WRITE, OSK_CMD_WRITE_REGISTER), sim::sense::kNotReady));
    EXPECT_EQ(usb.write_risc_dummy14(*h, RD14_FORCE_DISK, 1), 2);
    EXPECT_TRUE(log.contains("write risc dummy14 failed"));
}

} // namespace
