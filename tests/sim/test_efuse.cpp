// eFuse bytes program once; the IC uuid is burnt at manufacture and unique per chip.

#include "sim_harness.h"

#include <set>

namespace sim_test {
namespace {

class Efuse : public SimTest {};

// Unprogrammed eFuse bytes read 0xFF. Command 0x17 writes and 0x96 reads. After 0x5A is written at
// 0x80, a later write of 0x00 leaves 0x5A in place, both over the wire and in the model.
TEST_F(Efuse, ByteProgramsOnceAndNeverChangesAgain) {
    auto bridge = bus->add_bridge({});
    dHandle& h = open(disk(1));
    EXPECT_EQ(vendor_read(h, 0x96, 0x80, 4).data,
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(vendor_write(h, 0x17, 0x80, {0x5A}).rc, 0);
    EXPECT_EQ(vendor_read(h, 0x96, 0x80, 1).data[0], 0x5A);
    EXPECT_EQ(vendor_write(h, 0x17, 0x80, {0x00}).rc, 0);
    EXPECT_EQ(vendor_read(h, 0x96, 0x80, 1).data[0], 0x5A);
    EXPECT_EQ(bridge->efuse(0x80), 0x5A);
    // The 16-bit space wraps.
    EXPECT_EQ(vendor_write(h, 0x17, 0xFFFF, {0x11}).rc, 0);
    EXPECT_EQ(vendor_read(h, 0x96, 0xFFFE, 4).data,
              (std::vector<std::uint8_t>{0xFF, 0x11, 0xFF, 0xFF}));
    EXPECT_EQ(vendor_read(h, 0x96, 0x10000, 1).rc, 2);
}

TEST_F(Efuse, IcUuidIsUniquePerChipAndTheFirmwareAnswersIt) {
    std::set<std::uint32_t> seen;
    // Eight bridges must each get a distinct uuid, and none of them may be all ones.
    for (int i = 0; i < 8; ++i) {
        auto bridge = bus->add_bridge({});
        const std::uint32_t uuid = bridge->ic_uuid();
        EXPECT_NE(uuid, 0xFFFFFFFFu);
        EXPECT_TRUE(seen.insert(uuid).second);
    }
    dHandle& h = open(disk(1));
    // In the boot ROM, the uuid is read from eFuse at 0xFC. Command 0xC3 is refused (rc 2) until
    // the firmware runs, and then it must return the same value.
    const std::uint32_t rom = vendor_read(h, 0x96, 0xFC, 4).le32();
    EXPECT_EQ(rom, bus->bridges()[0]->ic_uuid());
    EXPECT_EQ(vendor_read(h, 0xC3, 0, 4).rc, 2); // boot ROM

    // Writing the firmware signature to the config page and restarting brings the bridge up in
    // firmware. The old handle is then replaced by a fresh open.
    ASSERT_EQ(write_memory(h, kConfigPage, signature(kFirmwareMagic, 0)), 0);
    restart(h);
    dHandle& fw = open(disk(1));
    const Reply c3 = vendor_read(fw, 0xC3, 0, 4);
    ASSERT_EQ(c3.rc, 0);
    EXPECT_EQ(c3.le32(), rom);
}

} // namespace
} // namespace sim_test
