// Flash programming and boot switching on virtual bridges.
#include "bridge_sim.h"
#include "byte_order.h"
#include "crc32.h"
#include "image_files.h"
#include "osk_cmd.h"
#include "sptiupdate_p.h"

using testing_support::TappedRequest;

namespace {

class UpdateTest : public BridgeSimTest {
protected:
    // A KVL4410B-CG running its normal firmware, unlocked for writes, with a 64 KiB buffer.
    void SetUp() override {
        bridge =
            add_bridge("KVL4410B-CG", flash_booting(imagegen::build_firmware_image(image_spec(3))));
        h = &open(*bridge);
        ASSERT_EQ(update.fw_write_unlock(*h), 0);
        // Clearing the tap after the unlock means request counts and addresses in each test start
        // from that test's own first command.
        tap->clear();
    }

    // Collects the address of every set-write-address command in the order sent, which shows the
    // order in which chunks reached the flash.
    std::vector<std::uint32_t> write_addresses() const {
        std::vector<std::uint32_t> out;
        for (const TappedRequest& r : tap->vendor(OSK_OP_WRITE, OSK_CMD_SET_WRITE_ADDRESS))
            out.push_back(r.address());
        return out;
    }
    std::vector<std::uint8_t> flash_at(std::uint32_t address, std::uint32_t n) const {
        // Turns a bus address into an offset into the simulated flash by clearing
        // FLASH_CACHED_WINDOW_BIT and subtracting FLASH_BASE.
        return bridge->read_flash((address & ~FLASH_CACHED_WINDOW_BIT) - FLASH_BASE, n);
    }
    static std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::uint32_t at,
                                           std::uint32_t n) {
        // Copies bytes [at, at + n) of v; the caller keeps at + n within v.size().
        return std::vector<std::uint8_t>(v.begin() + at, v.begin() + at + n);
    }
    ProgressCallback record_progress() {
        // Each callback value is appended as it comes, so tests compare the exact per-chunk
        // sequence rather than a total.
        return [this](int n) { progress.push_back(n); };
    }

    ImageDir dir;
    SptiUpdate_p update;
    std::shared_ptr<sim::Bridge> bridge;
    dHandle* h = nullptr;
    std::vector<int> progress;
};

TEST_F(UpdateTest, FirmwareRegionsAreWrittenBackwardsInBufferChunks) {
    imagegen::FirmwareImageSpec spec = image_spec(3, false, {4, 0, 2, 0, 20240501});
    spec.code_length = 0x60000;
    const auto image = imagegen::build_firmware_image(spec);
    const std::string path = dir.write("fw.bin", image);

    ASSERT_EQ(update.write_bin(*h, path, BinForm::Firmware, record_progress()), 0);
    // Seven chunks in descending address order: six full 0x10000 buffers, then a 0x1000 remainder
    // at the lowest address, 0x61000 bytes in all.
    EXPECT_EQ(write_addresses(),
              (std::vector<std::uint32_t>{0xAC070000, 0xAC060000, 0xAC050000, 0xAC040000,
                                          0xAC030000, 0xAC020000, 0xAC013000}));
    // Each progress value is the size of the chunk just finished, not a running total; they sum to
    // the same 0x61000.
    EXPECT_EQ(progress,
              (std::vector<int>{0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x1000}));
    const FwSig sig = imagegen::firmware_header(image);
    for (int i = 0; i < FW_REGION_COUNT; ++i) {
        const FwRegion r = sig.region(i);
        // Every header region must land at its flash address with the bytes from its own file
        // offset.
        EXPECT_EQ(flash_at(r.flash_address, r.length), slice(image, r.file_offset, r.length));
    }
    // One read of the signature area (a golden image there must survive), one buffer query,
    // then set address, write and read back per chunk.
    EXPECT_EQ(tap->count(), 2u + 3u * 7u);
    // A successful write leaves the log empty.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(UpdateTest, BufferSizeIsAskedOncePerOpenHandle) {
    const std::string image = dir.write("fw.bin", imagegen::build_firmware_image(image_spec(3)));
    const std::string raw = dir.write("raw.bin", std::vector<std::uint8_t>(0x3000, 0x5A));
    ASSERT_EQ(update.write_bin(*h, image, BinForm::Firmware, {}), 0);
    ASSERT_EQ(update.write_bin(*h, image, BinForm::Firmware, {}), 0);
    ASSERT_EQ(update.write_bin(*h, raw, 0x8C200000, {}), 0);
    // Two firmware writes and one raw write on the same open handle share a single buffer-size
    // query.
    EXPECT_EQ(tap->vendor(OSK_OP_READ, OSK_CMD_MAX_BUFFER).size(), 1u);

    // A handle opened again may face another firmware (a restart comes back that way).
    h->close_device();
    // Closing and reopening the same handle object is what makes the next write query the buffer
    // size again.
    ASSERT_EQ(h->open_device(path_of(*bridge)), 0u);
    ASSERT_EQ(update.fw_write_unlock(*h), 0);
    ASSERT_EQ(update.write_bin(*h, raw, 0x8C200000, {}), 0);
    // The second query comes from the reopen, even though update is the same object throughout.
    EXPECT_EQ(tap->vendor(OSK_OP_READ, OSK_CMD_MAX_BUFFER).size(), 2u);
    EXPECT_EQ(flash_at(0x8C200000, 0x3000), std::vector<std::uint8_t>(0x3000, 0x5A));
}

TEST_F(UpdateTest, RawImageIsWrittenForwards) {
    std::vector<std::uint8_t> raw(0x12345);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
    const std::string path = dir.write("cd.iso", raw);

    ASSERT_EQ(update.write_bin(*h, path, 0x8C200000u, record_progress()), 0);
    // 0x12345 = 0x10000 + 0x2345: one full buffer, then the rest reported as a single step.
    EXPECT_EQ(progress, (std::vector<int>{0x10000, 0x2345}));
    // The second chunk is a 0x2000 block and a merged page.
    EXPECT_EQ(write_addresses(), (std::vector<std::uint32_t>{0xAC200000, 0xAC210000, 0xAC212000}));
    EXPECT_EQ(flash_at(0x8C200000, 0x12345), raw);
}

TEST_F(UpdateTest, LedImageGoesWhereItsHeaderSays) {
    imagegen::LedImageSpec spec;
    spec.flash_address = 0x8C0F0000;
    spec.first_length = 0x11000;
    spec.second_length = 0x800;
    const auto image = imagegen::build_led_image(spec);
    const std::string path = dir.write("led.bin", image);

    ASSERT_EQ(update.write_bin(*h, path, BinForm::Led, record_progress()), 0);
    // The image covers 0x11000 + 0x800 = 0x11800 bytes from the header's address, and the two
    // progress steps add up to the same 0x11800.
    EXPECT_EQ(progress, (std::vector<int>{0x10000, 0x1800}));
    EXPECT_EQ(write_addresses().front(), 0xAC0F1000u); // the last chunk first
    EXPECT_EQ(flash_at(0x8C0F0000, 0x11800), image);
}

TEST_F(UpdateTest, ThreeCorruptedReadBacksExhaustTheRetries) {
    const std::string path = dir.write("raw.bin", std::vector<std::uint8_t>(0x10000, 0x3C));
    // Corrupts the data of three read-memory replies, so each of the three write attempts fails
    // its compare.
    bridge->faults().add(
        sim::Fault::corrupt_data_on(sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY), 3));

    // A chunk counts toward progress only once its read-back matches, so none is reported here.
    EXPECT_EQ(update.write_bin(*h, path, 0x8C200000u, record_progress()), -1);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(tap->vendor(OSK_OP_WRITE, OSK_CMD_WRITE_DATA).size(), 3u);
    const auto compares = log.matching("Compare fail. Retry: ");
    ASSERT_EQ(compares.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(
            compares[static_cast<std::size_t>(i)].find("[CRITICAL]SptiUpdate_p::update_write_ex("),
            std::string::npos);
    // The retry counter runs from 0 to 2, and every attempt targets the same cached-window
    // address.
    EXPECT_NE(compares[0].find("Retry: 0, addr = 0x ac200000"), std::string::npos);
    EXPECT_NE(compares[1].find("Retry: 1, addr = 0x ac200000"), std::string::npos);
    EXPECT_NE(compares[2].find("Retry: 2, addr = 0x ac200000"), std::string::npos);
    // The three per-attempt lines come from update_write_ex, while write_bin adds a single summary
    // line of its own.
    EXPECT_EQ(log.matching("[CRITICAL]SptiUpdate_p::write_bin(").size(), 1u);
    EXPECT_TRUE(log.contains("Fail. Exceed write retry times."));
}

TEST_F(UpdateTest, CorruptedReadBackIsWrittenAgain) {
    const std::vector<std::uint8_t> data(0x8000, 0x77);
    bridge->faults().add(
        sim::Fault::corrupt_data_on(sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY), 2));
    // With a 0x10000 buffer, the 0x8000 chunk goes as one piece; two bad compares followed by a
    // match still return 0 and leave the data in flash.
    EXPECT_EQ(update.update_write_ex(*h, 0x8C200000, data.data(), 0x8000, 0x10000, WRITE_ATTEMPTS),
              0);
    EXPECT_EQ(log.matching("Compare fail.").size(), 2u);
    EXPECT_EQ(flash_at(0x8C200000, 0x8000), data);
}

TEST_F(UpdateTest, CommandFailureEndsTheChunkWithoutRetry) {
    const std::vector<std::uint8_t> data(0x8000, 0x77);
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_WRITE, OSK_CMD_WRITE_DATA), sim::sense::kNotReady));
    // A command that fails with check condition ends the chunk at once and returns its status: one
    // write, no read-back and no compare message.
    EXPECT_EQ(update.update_write_ex(*h, 0x8C200000, data.data(), 0x8000, 0x10000, WRITE_ATTEMPTS),
              2);
    EXPECT_EQ(tap->vendor(OSK_OP_WRITE, OSK_CMD_WRITE_DATA).size(), 1u);
    EXPECT_TRUE(tap->vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY).empty());
    EXPECT_TRUE(log.contains("Write flash page error(2)!"));
    EXPECT_FALSE(log.contains("Compare fail."));

    tap->clear();
    // A failing read-back command, as opposed to read-back data that differs, also ends the chunk
    // after a single write.
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY), sim::sense::kNotReady));
    EXPECT_EQ(update.update_write_ex(*h, 0x8C200000, data.data(), 0x8000, 0x10000, WRITE_ATTEMPTS),
              2);
    EXPECT_EQ(tap->vendor(OSK_OP_WRITE, OSK_CMD_WRITE_DATA).size(), 1u);
    EXPECT_TRUE(log.contains("Readback flash page error(2)!"));
}

TEST_F(UpdateTest, BadImagesNeverReachTheDevice) {
    auto corrupt = imagegen::build_firmware_image(image_spec(3));
    // Flipping one bit in the last byte breaks the image CRC, so the header check rejects the
    // file.
    corrupt[corrupt.size() - 1] ^= 0x40;
    const std::string crc_bad = dir.write("crc.bin", corrupt);

    // A region that runs past the end of the file, under a CRC that matches what is there.
    auto truncated = imagegen::build_firmware_image(image_spec(3));
    truncated.resize(truncated.size() - 0x100);
    FwSig sig = imagegen::firmware_header(truncated);
    const auto crc_length = static_cast<std::uint32_t>(truncated.size() - FWSIG_SIZE);
    // The CRC is recomputed over what remains and written into the header, so only the
    // region-length check can catch the missing 0x100 bytes.
    sig.set_crc(crc32_update(0, truncated.data() + FWSIG_SIZE, crc_length), FWSIG_SIZE, crc_length);
    std::copy(sig.bytes.begin(), sig.bytes.end(), truncated.begin());
    const std::string short_region = dir.write("short.bin", truncated);

    imagegen::LedImageSpec led;
    auto led_image = imagegen::build_led_image(led);
    // One byte short of the length its header gives.
    led_image.resize(led_image.size() - 1);
    const std::string led_short = dir.write("led.bin", led_image);

    // Ten bytes are too few even to hold an LED header.
    const std::string tiny = dir.write("tiny.bin", std::vector<std::uint8_t>(10));

    EXPECT_EQ(update.write_bin(*h, crc_bad, BinForm::Firmware, record_progress()), -1);
    EXPECT_TRUE(log.contains("Fail. Get fwsig fail. -1"));
    EXPECT_EQ(update.write_bin(*h, short_region, BinForm::Firmware, record_progress()), -1);
    EXPECT_EQ(update.write_bin(*h, led_short, BinForm::Led, record_progress()), -1);
    EXPECT_EQ(update.write_bin(*h, tiny, BinForm::Led, record_progress()), -1);
    EXPECT_TRUE(log.contains("Fail. Get ledheader64 fail. -1"));
    EXPECT_EQ(update.write_bin(*h, dir.file("missing.iso"), 0x8C200000u, record_progress()), -1);
    EXPECT_TRUE(log.contains("Unable to open binfile for read. bin = "));

    // None of the five rejected files caused a single command to the bridge.
    EXPECT_EQ(tap->count(), 0u);
    EXPECT_TRUE(progress.empty());
    // Two of the rejections are logged as file read errors.
    EXPECT_EQ(log.matching("binfile read error.").size(), 2u);
}

// An LED image over the configuration page (nothing puts the page back after it), or a firmware
// image past the flash window, is refused before the first command: the chip keeps what it has.
TEST_F(UpdateTest, MisplacedImagesNeverReachTheDevice) {
    imagegen::LedImageSpec led;
    // This LED target lands on the configuration page, so the image must be refused.
    led.flash_address = 0x8C003000;
    const std::string led_over_page = dir.write("led_page.bin", imagegen::build_led_image(led));
    auto spec = image_spec(3);
    spec.code_address = 0x8CFF0000;
    // The code runs from 0x8CFF0000 for 0x20000 bytes and so ends at 0x8D010000.
    spec.code_length = 0x20000;
    const std::string fw_past_window = dir.firmware("fw_far.bin", spec);

    EXPECT_EQ(update.write_bin(*h, led_over_page, BinForm::Led, record_progress()), -1);
    EXPECT_TRUE(log.contains("lies over the configuration page"));
    EXPECT_EQ(update.write_bin(*h, fw_past_window, BinForm::Firmware, record_progress()), -1);
    EXPECT_TRUE(log.contains("lies outside the flash"));
    EXPECT_EQ(tap->count(), 0u);
    EXPECT_TRUE(progress.empty());
}

TEST_F(UpdateTest, BootChangeRefusesAMismatchedImage) {
    const std::string normal = dir.firmware("fw.bin", image_spec(3));
    const std::string golden = dir.firmware("gd.bin", image_spec(3, true));
    const auto page_before = flash_at(CONF_PAGE_ADDRESS, CONF_PAGE_SIZE);

    // Each image's own boot kind must match the requested target; a normal image cannot be made
    // the golden boot, nor the reverse.
    EXPECT_EQ(update.change_boot_to(*h, BOOT_GOLDEN, normal), -1);
    EXPECT_EQ(update.change_boot_to(*h, BOOT_FLASH, golden), -1);
    EXPECT_EQ(log.matching("Target boot and bin boot mismatches.").size(), 2u);
    EXPECT_EQ(update.change_boot_to(*h, BOOT_FLASH, dir.file("missing.bin")), -1);
    EXPECT_TRUE(log.contains("Get bin fwsig failed."));
    EXPECT_EQ(tap->count(), 0u);
    // All three refusals happen before any command, and the configuration page keeps its earlier
    // bytes.
    EXPECT_EQ(flash_at(CONF_PAGE_ADDRESS, CONF_PAGE_SIZE), page_before);
}

TEST_F(UpdateTest, BootChangeWritesTheSignatureAndTheRestartBootsIt) {
    const auto golden_image = imagegen::build_firmware_image(image_spec(3, true));
    const std::string golden = dir.write("gd.bin", golden_image);
    // The golden image is put into flash first; change_boot_to then points the configuration page
    // at it.
    ASSERT_EQ(update.write_bin(*h, golden, BinForm::Firmware, {}), 0);
    ASSERT_EQ(update.change_boot_to(*h, BOOT_GOLDEN, golden), 0);
    // The configuration page now begins with the golden image's FWSIG_SIZE-byte header.
    EXPECT_EQ(flash_at(CONF_PAGE_ADDRESS, FWSIG_SIZE), slice(golden_image, 0, FWSIG_SIZE));
    ASSERT_EQ(update.fw_restart(*h, false, 0), 0);
    // Restarting invalidates the handle that issued it, so later checks need a fresh open.
    EXPECT_TRUE(h->is_invalid());
    // Waits for the simulated bus to go idle, so the restarted bridge is present before it is
    // opened again.
    bus->wait_idle();

    dHandle& again = open(*bridge);
    std::uint8_t mode = 0;
    update.get_bootmode(again, &mode);
    EXPECT_EQ(mode, BOOT_GOLDEN);
}

// The chip's recovery is the golden image its signature area names; a normal image over its code
// would leave the chip nothing to fall back to, so the write refuses before the first command.
TEST_F(UpdateTest, NormalImageNeverOverwritesTheGoldenImageTheChipBoots) {
    const std::string golden = dir.firmware("gd.bin", image_spec(3, true));
    auto over = image_spec(3);
    over.code_length = 0x80000; // from 0x8C020000 into the golden code at 0x8C080000
    const std::string normal_over_golden = dir.firmware("fw_big.bin", over);
    const std::string normal = dir.firmware("fw.bin", image_spec(3));
    // While the chip boots its normal firmware, its signature names no golden image.
    ASSERT_EQ(update.write_bin(*h, normal_over_golden, BinForm::Firmware, {}), 0);
    ASSERT_EQ(update.write_bin(*h, golden, BinForm::Firmware, {}), 0);
    ASSERT_EQ(update.change_boot_to(*h, BOOT_GOLDEN, golden), 0);
    // Snapshot of the golden code, compared again after the rejected write and the accepted one.
    const auto recovery = flash_at(imagegen::GOLDEN_CODE_ADDRESS, imagegen::DEFAULT_CODE_LENGTH);
    tap->clear();

    EXPECT_EQ(update.write_bin(*h, normal_over_golden, BinForm::Firmware, record_progress()), -1);
    // The message gives both code regions: 0x8C020000 + 0x80000 = 0x8C0A0000, which overlaps the
    // golden code that starts at 0x8C080000.
    EXPECT_TRUE(log.contains("code region at 0x8c020000, length 0x80000 lies over the code region "
                             "at 0x8c080000, length 0x60000 of the golden image the chip boots"));
    EXPECT_TRUE(write_addresses().empty());
    EXPECT_TRUE(progress.empty());
    // A normal image of default size fits below the golden code, is accepted, and leaves the
    // recovery bytes unchanged.
    EXPECT_EQ(update.write_bin(*h, normal, BinForm::Firmware, record_progress()), 0);
    EXPECT_EQ(flash_at(imagegen::GOLDEN_CODE_ADDRESS, imagegen::DEFAULT_CODE_LENGTH), recovery);
}

TEST_F(UpdateTest, RomTargetStartsTheRomUpdate) {
    const auto page_before = flash_at(CONF_PAGE_ADDRESS, CONF_PAGE_SIZE);
    // The ROM target needs no image path; it sends one FWU_START_ROM command and writes no data to
    // the configuration page.
    ASSERT_EQ(update.change_boot_to(*h, BOOT_ROM, ""), 0);
    EXPECT_EQ(tap->vendor(OSK_OP_WRITE, OSK_CMD_FWU_START_ROM).size(), 1u);
    EXPECT_TRUE(tap->vendor(OSK_OP_WRITE, OSK_CMD_WRITE_DATA).empty());
    EXPECT_EQ(flash_at(CONF_PAGE_ADDRESS, CONF_PAGE_SIZE), page_before);
    ASSERT_EQ(update.fw_restart(*h, false, 0), 0);
    bus->wait_idle();
    dHandle& again = open(*bridge);
    std::uint8_t mode = 0;
    update.get_bootmode(again, &mode);
    EXPECT_EQ(mode, BOOT_ROM);
}

TEST_F(UpdateTest, ForceUsb2AtRestart) {
    // Restarting with the force flag set makes the bridge come back at high speed, and the dummy
    // register reports the flag.
    ASSERT_EQ(update.fw_restart(*h, true, 0), 0);
    bus->wait_idle();
    dHandle& again = open(*bridge);
    bool usb2 = false;
    ASSERT_EQ(update.read_risc_dummy14(again, &usb2), 0);
    EXPECT_TRUE(usb2);
    EXPECT_EQ(bridge->link_state(), sim::kLinkStateHighSpeed);
    // Restarting without the flag clears it again and brings the link back to super speed.
    ASSERT_EQ(update.fw_restart(again, false, 0), 0);
    bus->wait_idle();
    dHandle& third = open(*bridge);
    ASSERT_EQ(update.read_risc_dummy14(third, &usb2), 0);
    EXPECT_FALSE(usb2);
    EXPECT_EQ(bridge->link_state(), sim::kLinkStateSuperSpeed);
}

TEST_F(UpdateTest, RestartNeedsTheForceUsb2Field) {
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_REGISTER), sim::sense::kNotReady));
    // Failing to read the register aborts before the restart command is sent, returns status 2 and
    // leaves the handle valid.
    EXPECT_EQ(update.fw_restart(*h, true, 0), 2);
    EXPECT_TRUE(log.contains("[CRITICAL]SptiUpdate_p::fw_restart("));
    EXPECT_TRUE(log.contains("Force USB2 failed. 2"));
    EXPECT_TRUE(tap->vendor(OSK_OP_WRITE, OSK_CMD_RESTART).empty());
    EXPECT_FALSE(h->is_invalid());
    bool usb2 = true;
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_REGISTER), sim::sense::kNotReady));
    EXPECT_EQ(update.read_risc_dummy14(*h, &usb2), 2);
    // usb2 starts true and comes back false, so the output is cleared even when the read fails.
    EXPECT_FALSE(usb2);
}

TEST_F(UpdateTest, ForceDiskSetsItsField) {
    ASSERT_EQ(update.force_disk(*h, 1), 0);
    // Bit 0x40 of the firmware control register follows the flag, set for 1 and cleared for 0.
    EXPECT_EQ(bridge->firmware_control() & 0x40, 0x40u);
    ASSERT_EQ(update.force_disk(*h, 0), 0);
    EXPECT_EQ(bridge->firmware_control() & 0x40, 0u);
}

TEST_F(UpdateTest, ParameterPageKeepsTheSignatureHalf) {
    const auto signature_before = flash_at(CONF_PAGE_ADDRESS, CONF_SIG_SIZE);
    std::vector<std::uint8_t> pg(CONF_PG_SIZE);
    // pg[0] stays 0 and the other bytes take i * 5 truncated to 8 bits, so misplaced bytes would
    // show.
    for (std::size_t i = 1; i < pg.size(); ++i)
        pg[i] = static_cast<std::uint8_t>(i * 5);
    ASSERT_EQ(update.write_pg(*h, pg.data(), CONF_PG_SIZE), 0);
    EXPECT_EQ(flash_at(CONF_PAGE_ADDRESS, CONF_SIG_SIZE), signature_before);

    std::vector<std::uint8_t> back(CONF_PG_SIZE);
    ASSERT_EQ(update.read_pg(*h, back.data()), 0);
    EXPECT_EQ(back, pg);

    // A shorter page replaces only its own bytes.
    const std::vector<std::uint8_t> head(16, 0);
    ASSERT_EQ(update.write_pg(*h, head.data(), 16), 0);
    ASSERT_EQ(update.read_pg(*h, back.data()), 0);
    std::copy(head.begin(), head.end(), pg.begin());
    EXPECT_EQ(back, pg);

    // The signature half is written back as read: a byte that read wrong there is outvoted.
    sim::FaultMatch pageRead = sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY);
    pageRead.address = CONF_PAGE_ADDRESS;
    // Corrupts one read of the configuration page.
    bridge->faults().add(sim::Fault::corrupt_data_on(pageRead, 1, 100));
    ASSERT_EQ(update.write_pg(*h, pg.data(), CONF_PG_SIZE), 0);
    // given() confirms the flip really hit a read, so the unchanged signature half is not due to
    // the fault missing its target.
    EXPECT_EQ(bridge->faults().given()[sim::FaultKind::Flip], 1u);
    EXPECT_EQ(flash_at(CONF_PAGE_ADDRESS, CONF_SIG_SIZE), signature_before);
}

TEST_F(UpdateTest, ParameterPageFailures) {
    std::vector<std::uint8_t> pg(CONF_PG_SIZE + 1);
    // A page one byte longer than CONF_PG_SIZE is refused before any command is sent.
    EXPECT_EQ(update.write_pg(*h, pg.data(), CONF_PG_SIZE + 1), -1);
    EXPECT_EQ(tap->count(), 0u);
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY), sim::sense::kNotReady));
    // A failing page read returns its status 2, and nothing is written.
    EXPECT_EQ(update.write_pg(*h, pg.data(), CONF_PG_SIZE), 2);
    EXPECT_TRUE(log.contains("[CRITICAL]SptiUpdate_p::write_pg("));
    EXPECT_TRUE(log.contains("Read conf page error. 2"));
    tap->clear();
    for (std::uint32_t at : {10u, 20u, 30u})
        bridge->faults().add(sim::Fault::corrupt_data_on(
            sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY), 1, at));
    EXPECT_EQ(update.write_pg(*h, pg.data(), CONF_PG_SIZE), -1);
    EXPECT_TRUE(log.contains("Read conf page error. -1 (it read differently each time)"));
    // A page read that cannot be agreed on is never written back.
    EXPECT_TRUE(tap->vendor(OSK_OP_WRITE, OSK_CMD_WRITE_DATA).empty());
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_WRITE, OSK_CMD_WRITE_DATA), sim::sense::kNotReady));
    // A failing page write returns its status 2 and is not followed by a restart command.
    EXPECT_EQ(update.write_pg(*h, pg.data(), CONF_PG_SIZE), 2);
    EXPECT_TRUE(log.contains("Write conf page error. 2"));
    EXPECT_TRUE(tap->vendor(OSK_OP_WRITE, OSK_CMD_RESTART).empty());
}

} // namespace
