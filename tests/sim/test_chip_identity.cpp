// Every preset identifies as its own row of the chip table through INQUIRY and its registers.

#include "sim_harness.h"

#include "sim/chip_presets.h"

#include <stdexcept>

namespace sim_test {
namespace {

// One row of the chip table. A -1 field matches any read value in matching_row.
struct Row {
    std::uint16_t hwid;
    std::uint16_t revision;
    int int_id;  // -1: not listed
    int package; // -1: not listed
};

// The chip table's identification columns, in table order.
const Row kTable[37] = {
    {0xA001, 0, 0, 2},   {0xA001, 0, 0, 4},  {0xA001, 1, 0, 2},  {0xA001, 1, 0, 1},
    {0xA001, 1, 1, -1},  {0xA001, 2, 0, 2},  {0xA001, 2, 0, 4},  {0xA001, 2, 0, 1},
    {0xA001, 2, 2, 2},   {0xA001, 2, 2, 1},  {0xA001, 2, 3, -1}, {0xA001, 2, 4, -1},
    {0xA001, 2, 5, -1},  {0xA001, 3, 0, 2},  {0xA001, 3, 0, 4},  {0xA002, 0, -1, -1},
    {0xA002, 1, 0, -1},  {0xA002, 1, 1, -1}, {0xA002, 1, 2, -1}, {0xA002, 1, 3, -1},
    {0xA002, 2, 0, -1},  {0xA002, 2, 1, -1}, {0xA002, 2, 2, -1}, {0xA002, 2, 3, -1},
    {0xA002, 1, -1, -1}, {0xA003, 0, 0, -1}, {0xA003, 0, 1, -1}, {0xA003, 0, 2, -1},
    {0xA003, 0, 3, -1},  {0xA003, 1, 0, -1}, {0xA003, 1, 1, -1}, {0xA003, 1, 2, -1},
    {0xA003, 1, 3, -1},  {0xA003, 1, 4, -1}, {0xA003, 1, 5, -1}, {0xA003, 1, 6, -1},
    {0xA003, 1, 7, -1},
};

// First table row the read values lead to (1-based), 0 for none.
int matching_row(std::uint16_t hwid, std::uint16_t revision, int int_id, int package) {
    // Returns the first row that fits. For example, 0xA001, revision 1, int_id 1 and package 3
    // gives row 5: rows 3 and 4 need int_id 0, and row 5 lists no package.
    for (int i = 0; i < 37; ++i) {
        const Row& r = kTable[i];
        if (r.hwid == hwid && r.revision == revision && (r.int_id < 0 || r.int_id == int_id) &&
            (r.package < 0 || r.package == package))
            return i + 1;
    }
    return 0;
}

// 40 root ports leave room for one bridge per preset, all 37 of them, on one bus.
sim::BusOptions many_ports() {
    sim::BusOptions o;
    o.root_ports = 40;
    return o;
}

class ChipIdentity : public SimTest {
protected:
    ChipIdentity() : SimTest(many_ports()) {}
};

TEST_F(ChipIdentity, EveryPresetAnswersInquiryAndRegistersOfItsRow) {
    // Each preset adds a bridge to the same bus. disk_number gives the disk path of that bridge.
    for (const sim::ChipPreset& preset : sim::chip_presets()) {
        SCOPED_TRACE(preset.model);
        sim::BridgeConfig config;
        config.chip_id = preset.chip_id;
        auto bridge = bus->add_bridge(config);
        dHandle& h = open(disk(bus->disk_number(*bridge)));

        const Reply inq = inquiry(h);
        ASSERT_EQ(inq.rc, 0);
        EXPECT_EQ(inq.data[0] & 0x1F, 0);
        EXPECT_EQ(text(inq, 8, 8), "Oskavel ");
        // The INQUIRY product is the model name cut or padded with spaces to 16 bytes.
        std::string product = std::string(preset.model).substr(0, 16);
        product.resize(16, ' ');
        EXPECT_EQ(text(inq, 16, 16), product);
        const std::string revision = text(inq, 32, 4);
        EXPECT_EQ(revision, preset.inquiry_revision);
        // Revisions 1.00 and 2.00 use the register block at 0xB3500000, the rest the one at
        // 0xB3700000. The package field also moves between the two: bits 27-29 in the first, bits
        // 28-29 in the second.
        const bool old_base = revision == "1.00" || revision == "2.00";
        const std::uint32_t base = old_base ? 0xB3500000 : 0xB3700000;

        const Reply hw = vendor_read(h, 0xA2, base + 0xC8, 4);
        const Reply iid = vendor_read(h, 0xA2, base + 0xC4, 4);
        const Reply pkg = vendor_read(h, 0xA2, base + 0x10, 4);
        ASSERT_EQ(hw.rc, 0);
        ASSERT_EQ(iid.rc, 0);
        ASSERT_EQ(pkg.rc, 0);
        // The register at 0xC8 holds the hwid in its high half and the revision in its low half.
        // The int_id comes from bits 16-23 of the register at 0xC4.
        const auto hwid = static_cast<std::uint16_t>(hw.le32() >> 16);
        const auto hw_rev = static_cast<std::uint16_t>(hw.le32() & 0xFFFF);
        const auto int_id = static_cast<int>((iid.le32() >> 16) & 0xFF);
        const int package =
            static_cast<int>(old_base ? (pkg.le32() >> 27) & 0x7 : (pkg.le32() >> 28) & 0x3);
        EXPECT_EQ(hwid, preset.hwid);
        EXPECT_EQ(matching_row(hwid, hw_rev, int_id, package), preset.row);
        // The other register block is not there.
        EXPECT_EQ(vendor_read(h, 0xA2, (old_base ? 0xB3700000 : 0xB3500000) + 0xC8, 4).rc, 2);
    }
}

TEST_F(ChipIdentity, RepeatedModelNameStandsForItsFirstRow) {
    // The model name appears more than once in the table, and find_preset returns its first row.
    // Chip id 5 has no preset.
    EXPECT_EQ(sim::find_preset("KVE2296")->row, 1);
    EXPECT_EQ(sim::find_preset_by_chip_id(2)->row, 2);
    EXPECT_EQ(sim::find_preset_by_chip_id(5), nullptr);
    EXPECT_EQ(sim::chip_presets().size(), 37u);
}

TEST_F(ChipIdentity, UnknownModelIsRefusedWithTheValidOnes) {
    sim::BridgeConfig config;
    // An unknown model throws invalid_argument. Its message contains the bad name and also the
    // name of a valid model.
    config.model = "KVL9999";
    try {
        bus->add_bridge(config);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("KVL9999"), std::string::npos);
        EXPECT_NE(what.find("KVL4401GSR-VB-CG"), std::string::npos);
    }
}

TEST_F(ChipIdentity, IdentificationRegistersIgnoreWritesAndLinkStateIsAbsolute) {
    bus->add_bridge({});
    dHandle& h = open(disk(1));
    const std::uint32_t hwid_reg = 0xB3500000 + 0xC8;
    const std::uint32_t before = vendor_read(h, 0xA2, hwid_reg, 4).le32();
    // The write reports success, yet the register keeps its value.
    EXPECT_EQ(vendor_write(h, 0x23, hwid_reg, le32_bytes(0x12345678)).rc, 0);
    EXPECT_EQ(vendor_read(h, 0xA2, hwid_reg, 4).le32(), before);

    const Reply link = vendor_read(h, 0xA2, 0xB300C70C, 4);
    ASSERT_EQ(link.rc, 0);
    EXPECT_EQ(link.le32() & 7, 4u); // SuperSpeed
}

TEST_F(ChipIdentity, TrackIdIsZeroOnAFreshChipAndKeepsWhatIsWritten) {
    bus->add_bridge({});
    dHandle& h = open(disk(1));
    // The track id is at base + 0xD8 on the default bridge, which uses the old register block.
    const std::uint32_t track = 0xB3500000 + 0xD8;
    EXPECT_EQ(vendor_read(h, 0xA2, track, 4).le32(), 0u);
    EXPECT_EQ(vendor_write(h, 0x23, track, le32_bytes(0x12345678)).rc, 0);
    EXPECT_EQ(vendor_read(h, 0xA2, track, 4).le32(), 0x12345678u);
}

} // namespace
} // namespace sim_test
