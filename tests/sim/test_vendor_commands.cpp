// The vendor command set as the transport sees it: layouts, lengths, windows, refusals.

#include "sim_harness.h"

namespace sim_test {
namespace {

// Each test starts with one default bridge, booted from ROM, and an open handle to disk 1.
class VendorCommands : public SimTest {
protected:
    VendorCommands() {
        bridge = bus->add_bridge({});
        // h points at a handle held by the SimTest open, and boot_firmware points it at the new
        // handle after the restart.
        h = &open(disk(1));
    }
    // Boots the normal firmware: a signature in flash, then a restart.
    void boot_firmware() {
        // An ASSERT failure inside this helper returns only from the helper. The calling test goes
        // on unless it checks for the failure itself.
        ASSERT_EQ(write_memory(*h, kConfigPage, signature(kFirmwareMagic, 0)), 0);
        restart(*h);
        // Nothing more goes to the disk through the handle opened before the restart; a fresh one
        // is taken.
        h = &open(disk(1));
        ASSERT_EQ(bridge->boot_mode(), sim::BootMode::Flash);
    }
    // Sense key 5 is ILLEGAL REQUEST. The codes used are the standard ones: 0x20 for an unknown
    // operation code, 0x21 for an address out of range, and 0x24 for an invalid field in the CDB.
    void expect_illegal_request(const Reply& r, std::uint8_t asc) {
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.sense_key(), 0x05);
        EXPECT_EQ(r.asc(), asc);
    }

    std::shared_ptr<sim::Bridge> bridge;
    dHandle* h = nullptr;
};

TEST_F(VendorCommands, FreshChipHasErasedFlashInBothWindows) {
    EXPECT_EQ(bridge->boot_mode(), sim::BootMode::Rom);
    EXPECT_EQ(bridge->flash_size(), 4u * 1024 * 1024);
    // Both windows map flash. 0xAC3FF000 is the last 4 KiB page of the 4 MiB part, and 0x8C000000
    // is its first page in the other window.
    for (std::uint32_t address : {0x8C000000u, 0xAC004000u, 0xAC3FF000u}) {
        const Reply r = vendor_read(*h, 0x92, address, 4096);
        ASSERT_EQ(r.rc, 0) << std::hex << address;
        EXPECT_EQ(r.data, std::vector<std::uint8_t>(4096, 0xFF));
    }
}

TEST_F(VendorCommands, AddressesOutsideFlashAreRefused) {
    // 0xAC400000 is offset 0x400000, one byte past the end of the 4 MiB flash.
    expect_illegal_request(vendor_read(*h, 0x92, 0xAC400000, 16), 0x21);
    // Sixteen bytes from 0xAC3FFFF8 would end at offset 0x400008, eight bytes past the end.
    expect_illegal_request(vendor_read(*h, 0x92, 0xAC3FFFF8, 16), 0x21); // runs past the end
    // Outside both windows.
    expect_illegal_request(vendor_read(*h, 0x92, 0x12345678, 16), 0x21);
    expect_illegal_request(vendor_write(*h, 0x10, 0xAC400000, le32_bytes(0xAC400000)), 0x21);
}

TEST_F(VendorCommands, WritesLandAtTheSetAddressAndReadBackThroughBothWindows) {
    // Bytes of i*7 modulo 256 vary from one byte to the next, so a read from a shifted address
    // would not match.
    std::vector<std::uint8_t> page(8192);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(write_memory(*h, 0xAC020000, page), 0);
    EXPECT_EQ(read_memory(*h, 0xAC020000, 8192), page);
    EXPECT_EQ(read_memory(*h, 0x8C020000, 8192), page);
    EXPECT_EQ(bridge->read_flash(0x20000, 8192), page);
}

TEST_F(VendorCommands, AWriteErasesTheSectorsItTouches) {
    ASSERT_EQ(write_memory(*h, 0xAC010000, std::vector<std::uint8_t>(4096, 0x00)), 0);
    // The three bytes go where zeros were written. If the sector were not erased first, bytes 3 to
    // 4095 would still read 0.
    ASSERT_EQ(write_memory(*h, 0xAC010000, {1, 2, 3}), 0);
    const Reply r = vendor_read(*h, 0x92, 0xAC010000, 4096);
    EXPECT_EQ(r.data[2], 3);
    EXPECT_EQ(r.data[3], 0xFF);
    EXPECT_EQ(r.data[4095], 0xFF);
}

TEST_F(VendorCommands, SetAddressWantsAnAlignedAddressRepeatedInItsPayload) {
    // An address 0x10 bytes past an accepted one is refused.
    expect_illegal_request(vendor_write(*h, 0x10, 0xAC010010, le32_bytes(0xAC010010)), 0x24);
    // The payload must repeat the CDB's address; here the two differ by 0x1000.
    expect_illegal_request(vendor_write(*h, 0x10, 0xAC010000, le32_bytes(0xAC011000)), 0x24);
    // The payload must be four bytes long.
    expect_illegal_request(vendor_write(*h, 0x10, 0xAC010000, {0, 0}), 0x24);
    // Write data without an address set since boot.
    expect_illegal_request(vendor_write(*h, 0x11, 0, {1}), 0x24);
}

TEST_F(VendorCommands, WrongLengthsDirectionsAndUnknownCommandsAreRefused) {
    // The hardware id register is read as 4 bytes elsewhere, so 2 is refused.
    expect_illegal_request(vendor_read(*h, 0xA2, 0xB3500000 + 0xC8, 2), 0x24);
    expect_illegal_request(vendor_read(*h, 0xC2, 0, 8), 0x24);
    expect_illegal_request(vendor_read(*h, 0x96, 0x80, 2), 0x24);
    // The fuse write takes a single byte, so two are refused.
    expect_illegal_request(vendor_write(*h, 0x17, 0x80, {1, 2}), 0x24);
    // An unknown vendor command byte is a bad CDB field (0x24), unlike an unknown operation code,
    // which gets 0x20 below.
    expect_illegal_request(vendor_read(*h, 0x77, 0, 4), 0x24);
    // A non-zero sub-code is refused on commands that have none.
    expect_illegal_request(vendor_read(*h, 0xC2, 0, 4, /*sub=*/1), 0x24);
    expect_illegal_request(vendor_write(*h, 0x30, 0, {0}, /*sub=*/5), 0x24);

    // A read command sent as data out, and a CDB whose length field disagrees with the transfer.
    std::uint8_t buf[4] = {};
    // A read command sent with data going out fails with rc 2.
    EXPECT_EQ(scsi_pass_through(*h, vendor_cdb(kRead, 0xC2, 0, 0, 4), buf, 4, SCSI_IOCTL_DATA_OUT,
                                10, 0, nullptr),
              2);
    // The CDB asks for 8 bytes but the transfer is 4, so the command fails with rc 2.
    EXPECT_EQ(scsi_pass_through(*h, vendor_cdb(kRead, 0xC2, 0, 0, 8), buf, 4, SCSI_IOCTL_DATA_IN,
                                10, 0, nullptr),
              2);
    // An operation code the chip does not know at all.
    CdbBlock odd;
    odd.bytes[0] = 16;
    odd.bytes[1] = 0xC5;
    Reply r;
    r.rc = scsi_pass_through(*h, odd, nullptr, 0, SCSI_IOCTL_DATA_OUT, 10, 0, r.sense.data());
    expect_illegal_request(r, 0x20);
}

TEST_F(VendorCommands, BootRomDoesNotKnowTheFirmwareCommands) {
    struct Case {
        std::uint8_t cmd;
        std::uint32_t address;
        std::uint32_t length;
    } reads[] = {{0xA5, 0, 20}, {0xA6, 0, 1}, {0xA8, 0, 72}, {0xB5, 0, 116},
                 {0xC3, 0, 4},  {0xCA, 2, 4}, {0xCB, 0, 1}};
    for (const Case& c : reads) {
        SCOPED_TRACE(c.cmd);
        // 0xA8 gets sub-code 19, the one the Opal state read uses, so the refusal comes from the
        // boot ROM and not from a wrong sub-code.
        expect_illegal_request(vendor_read(*h, c.cmd, c.address, c.length, c.cmd == 0xA8 ? 19 : 0),
                               0x24);
    }
    expect_illegal_request(vendor_write(*h, 0x4B, 0, {0}), 0x24);
    expect_illegal_request(vendor_write(*h, 0x27, 0, std::vector<std::uint8_t>(36), 3), 0x24);
    // The boot ROM answers what flash programming needs.
    EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).le32(), 0x00EF4016u);
    // The other command flash programming needs from the boot ROM also succeeds.
    EXPECT_EQ(vendor_read(*h, 0x96, 0xFC, 4).rc, 0);
}

TEST_F(VendorCommands, BootRomMovesAtMostOnePagePerCommand) {
    // In the boot ROM one command moves at most one 4 KiB page, so 4097 bytes are refused.
    expect_illegal_request(vendor_read(*h, 0x92, 0xAC000000, 4097), 0x24);
    boot_firmware();
    // The firmware's limit is 65536 bytes, the buffer size it reports in the next test.
    EXPECT_EQ(vendor_read(*h, 0x92, 0xAC000000, 65536).rc, 0);
    expect_illegal_request(vendor_read(*h, 0x92, 0xAC000000, 65537), 0x24);
}

TEST_F(VendorCommands, FirmwareReportsBufferSizeFlashIdAndHardwareDma) {
    boot_firmware();
    // 0xCA with address 2 reports the 64 KiB buffer. Address 0 is refused.
    EXPECT_EQ(vendor_read(*h, 0xCA, 2, 4).le32(), 65536u);
    expect_illegal_request(vendor_read(*h, 0xCA, 0, 4), 0x24);
    EXPECT_EQ(vendor_read(*h, 0xCB, 0, 1).data[0], 1);
    // Writing 0 turns hardware DMA off. 0xCB then reads 0, and the bridge agrees.
    EXPECT_EQ(vendor_write(*h, 0x4B, 0, {0}).rc, 0);
    EXPECT_EQ(vendor_read(*h, 0xCB, 0, 1).data[0], 0);
    EXPECT_FALSE(bridge->hw_dma_enabled());
    // A value of 2 is refused.
    expect_illegal_request(vendor_write(*h, 0x4B, 0, {2}), 0x24);
    const Reply dbg = vendor_read(*h, 0xB5, 0, 116);
    EXPECT_EQ(dbg.rc, 0);
    EXPECT_EQ(dbg.le32(8), 2u); // boot mode Flash
}

TEST_F(VendorCommands, OtherFlashIdsGiveOtherSizes) {
    struct Case {
        std::uint32_t id;
        std::uint32_t size;
    } cases[] = {{sim::make_flash_id(0xEF, 0x40, 0x14), 1u << 20},
                 {sim::make_flash_id(0x01, 0x02, 0x15), 4u << 20},
                 {sim::make_flash_id(0xBF, 0x25, 0x8E), 512u << 10},
                 {sim::make_flash_id(0xC2, 0x20, 0x20), 64u << 20}};
    for (const Case& c : cases)
        EXPECT_EQ(sim::flash_size_for_id(c.id), c.size) << std::hex << c.id;
    // An id with no known size gives 0.
    EXPECT_EQ(sim::flash_size_for_id(sim::make_flash_id(0xBF, 0x40, 0x16)), 0u);

    sim::BridgeConfig config;
    config.flash_id = cases[0].id;
    // A bridge built with the 1 MiB id reports 1 MiB of flash. An id whose size is 0 makes
    // add_bridge throw invalid_argument.
    auto small = bus->add_bridge(config);
    EXPECT_EQ(small->flash_size(), 1u << 20);
    config.flash_id = sim::make_flash_id(0xBF, 0x40, 0x16);
    EXPECT_THROW(bus->add_bridge(config), std::invalid_argument);
}

} // namespace
} // namespace sim_test
