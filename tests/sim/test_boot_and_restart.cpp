// What the chip boots after power-on and restart, and what runs in each mode.

#include "sim_harness.h"

namespace sim_test {
namespace {

// Adds one bridge with the default config and opens it as disk 1. h is replaced at each reopen,
// because a restart leaves the old handle stale.
class Boot : public SimTest {
protected:
    Boot() {
        bridge = bus->add_bridge({});
        h = &open(disk(1));
    }
    void restart_and_reopen() {
        restart(*h);
        h = &open(disk(1));
    }
    std::shared_ptr<sim::Bridge> bridge;
    dHandle* h = nullptr;
};

TEST_F(Boot, ChipBootsWhatItsSignatureAreaNames) {
    struct Case {
        std::uint32_t magic;
        std::uint32_t kind;
        sim::BootMode mode;
        int boot_byte; // 0xA6 answer; -1 = refused (boot ROM)
    } cases[] = {{kFirmwareMagic, 0, sim::BootMode::Flash, 1},
                 {kFirmwareMagic, 1, sim::BootMode::Flash, 1},
                 {kFirmwareMagic, 0xFE, sim::BootMode::Golden, 2},
                 {kOldGoldenMagic, 0, sim::BootMode::Golden, 2},
                 {0x52417643, 0, sim::BootMode::Rom, -1},
                 {0x12345678, 0, sim::BootMode::Rom, -1},
                 {0xFFFFFFFF, 0xFFFFFFFF, sim::BootMode::Rom, -1}};
    // The cases run one after another on the same chip, each starting in the mode the previous
    // case booted. That is why the unlock read is chosen from the current boot mode. The address
    // used for Flash mode equals kConfigPage.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.magic << " kind " << c.kind);
        // Any mode can program flash after the unlock read for that mode.
        vendor_read(*h, 0x92, bridge->boot_mode() == sim::BootMode::Flash ? 0xAC004000 : 0x8C013000,
                    24);
        ASSERT_EQ(write_memory(*h, kConfigPage, signature(c.magic, c.kind)), 0);
        restart_and_reopen();
        EXPECT_EQ(bridge->boot_mode(), c.mode);
        // 0xA6 answers 1 in Flash mode and 2 in Golden mode. In Rom mode the command is refused
        // with rc 2.
        const Reply boot = vendor_read(*h, 0xA6, 0, 1);
        if (c.boot_byte < 0) {
            EXPECT_EQ(boot.rc, 2);
        } else {
            EXPECT_EQ(boot.rc, 0);
            EXPECT_EQ(boot.data[0], c.boot_byte);
        }
    }
}

TEST_F(Boot, RunningFirmwareAnswersTheVersionOfTheImageItBooted) {
    // Writes non-default version words. 0xA5 then reads them back as little-endian words at 0, 4,
    // 8 and 16.
    ASSERT_EQ(write_memory(*h, kConfigPage, signature(kFirmwareMagic, 0, {1, 28, 11, 7, 20231224})),
              0);
    restart_and_reopen();
    const Reply v = vendor_read(*h, 0xA5, 0, 20);
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.le32(0), 1u);
    EXPECT_EQ(v.le32(4), 28u);
    EXPECT_EQ(v.le32(8), 11u);
    EXPECT_EQ(v.le32(16), 20231224u);
}

TEST_F(Boot, RomUpdateStartSendsTheNextBootToTheRomOnce) {
    ASSERT_EQ(write_memory(*h, kConfigPage, signature(kFirmwareMagic, 0)), 0);
    restart_and_reopen();
    ASSERT_EQ(bridge->boot_mode(), sim::BootMode::Flash);

    // Command 0x01 is accepted only with the address field 0x2379. Its effect lasts for one
    // restart: Rom, then Flash again.
    EXPECT_EQ(vendor_write(*h, 0x01, 0x1234, {0}).rc, 2); // wrong address field
    EXPECT_EQ(vendor_write(*h, 0x01, 0x2379, {0}).rc, 0);
    EXPECT_TRUE(bridge->rom_update_pending());
    restart_and_reopen();
    EXPECT_EQ(bridge->boot_mode(), sim::BootMode::Rom);
    restart_and_reopen();
    EXPECT_EQ(bridge->boot_mode(), sim::BootMode::Flash);
}

TEST_F(Boot, FirmwareWantsTheUnlockReadBeforeFlashWrites) {
    ASSERT_EQ(write_memory(*h, kConfigPage, signature(kFirmwareMagic, 0)), 0);
    restart_and_reopen();
    // Set-address succeeds. It is the write-data that is refused, with rc 2 and sense key 7.
    const Reply refused = vendor_write(*h, 0x10, 0xAC100000, le32_bytes(0xAC100000));
    ASSERT_EQ(refused.rc, 0);
    const Reply data = vendor_write(*h, 0x11, 0, std::vector<std::uint8_t>(4096, 1));
    EXPECT_EQ(data.rc, 2);
    EXPECT_EQ(data.sense_key(), 0x07); // data protect

    // Normal firmware: the signature area is the unlock read.
    ASSERT_EQ(vendor_read(*h, 0x92, 0xAC004000, 96).rc, 0);
    EXPECT_EQ(write_memory(*h, 0xAC100000, std::vector<std::uint8_t>(4096, 1)), 0);

    // Golden firmware: the version area is.
    ASSERT_EQ(write_memory(*h, kConfigPage, signature(kFirmwareMagic, 0xFE)), 0);
    restart_and_reopen();
    ASSERT_EQ(bridge->boot_mode(), sim::BootMode::Golden);
    EXPECT_EQ(write_memory(*h, 0xAC100000, std::vector<std::uint8_t>(4096, 2)), 2);
    ASSERT_EQ(vendor_read(*h, 0x92, 0x8C013000, 24).rc, 0);
    EXPECT_EQ(write_memory(*h, 0xAC100000, std::vector<std::uint8_t>(4096, 2)), 0);
}

TEST_F(Boot, RestartMakesOldHandlesStaleAtOnce) {
    dHandle& before = *h;
    // Once the restart is sent, the old handle reports kDeviceNotConnected, both at once and after
    // the bus is idle. Only a newly opened handle reaches the chip.
    ASSERT_EQ(vendor_write(before, 0x30, 0, {0}).rc, 0);
    // The chip is leaving the bus: nothing more reaches it through the old handle.
    const Reply r = vendor_read(before, 0xC2, 0, 4);
    EXPECT_EQ(r.rc, static_cast<std::int32_t>(platform::error::kDeviceNotConnected));
    bus->wait_idle();
    EXPECT_EQ(vendor_read(before, 0xC2, 0, 4).rc,
              static_cast<std::int32_t>(platform::error::kDeviceNotConnected));
    dHandle& after = open(disk(1));
    EXPECT_EQ(vendor_read(after, 0xC2, 0, 4).rc, 0);
}

TEST_F(Boot, ForceUsb2BringsTheChipBackAtHighSpeed) {
    const std::uint32_t control = 0xB3500000 + 0xF8;
    // The low three bits of this register are 4 at first. Writing 1 to the control register
    // changes them to 0 only at the next restart, and writing 0 undoes this at the following
    // restart.
    auto link = [&] { return vendor_read(*h, 0xA2, 0xB300C70C, 4).le32() & 7; };
    EXPECT_EQ(link(), 4u);
    ASSERT_EQ(vendor_write(*h, 0x23, control, le32_bytes(1)).rc, 0);
    EXPECT_EQ(link(), 4u); // takes effect at the restart
    restart_and_reopen();
    EXPECT_EQ(link(), 0u);
    EXPECT_EQ(vendor_read(*h, 0xA2, control, 4).le32() & 1, 1u);
    ASSERT_EQ(vendor_write(*h, 0x23, control, le32_bytes(0)).rc, 0);
    restart_and_reopen();
    EXPECT_EQ(link(), 4u);
}

// A parameter page holding only a CD-ROM configuration element.
std::vector<std::uint8_t> config_page_with_cdrom(std::uint8_t enable) {
    // The first half of the 4096-byte page is the signature. Parameter elements start at byte
    // 2048, each an id byte followed by its data: VID at 0, CDROM_CFG at 3 through byte 18, then
    // SCSI_PRODUCT at 19.
    std::vector<std::uint8_t> page = signature(kFirmwareMagic, 0);
    page.resize(4096, 0);
    std::uint8_t* pg = page.data() + 2048;
    pg[0] = 3; // VID, 2 bytes
    pg[1] = 0x2F;
    pg[2] = 0x5D;
    pg[3] = 42; // CDROM_CFG, 15 bytes
    pg[4] = enable;
    pg[5] = 0x00; // image at 0x8C100000
    pg[6] = 0x00;
    pg[7] = 0x10;
    pg[8] = 0x8C;
    pg[19] = 13; // SCSI_PRODUCT, 16 bytes
    std::memcpy(pg + 20, "Portable SSD    ", 16);
    return page;
}

TEST_F(Boot, ParameterPageAsksTheFirmwareForACdRom) {
    ASSERT_EQ(write_memory(*h, kConfigPage, config_page_with_cdrom(1)), 0);
    EXPECT_FALSE(bridge->shows(sim::DriveKind::CdRom)); // the boot ROM shows a disk only
    restart_and_reopen();
    ASSERT_TRUE(bridge->shows(sim::DriveKind::CdRom));
    // The enabled CD-ROM becomes cdrom 0. INQUIRY on it reports device type 5 and the product text
    // from the page, while the disk keeps type 0.
    EXPECT_EQ(bus->cdrom_number(*bridge), 0);
    dHandle& cd = open(cdrom(0));
    const Reply inq = inquiry(cd);
    EXPECT_EQ(inq.data[0] & 0x1F, 5);
    EXPECT_EQ(text(inq, 16, 16), "Portable SSD    ");
    // The same chip answers vendor commands through either interface.
    EXPECT_EQ(vendor_read(cd, 0xC2, 0, 4).rc, 0);
    EXPECT_EQ(inquiry(*h).data[0] & 0x1F, 0);

    // The unlock read comes before the page is rewritten with the CD-ROM disabled. After the
    // restart, cdrom(0) can no longer be opened.
    ASSERT_EQ(vendor_read(*h, 0x92, 0xAC004000, 96).rc, 0);
    ASSERT_EQ(write_memory(*h, kConfigPage, config_page_with_cdrom(0)), 0);
    restart_and_reopen();
    EXPECT_FALSE(bridge->shows(sim::DriveKind::CdRom));
    dHandle gone;
    EXPECT_EQ(gone.open_device(cdrom(0)), platform::error::kFileNotFound);
}

} // namespace
} // namespace sim_test
