// Device information of virtual bridges.
#include "bridge_sim.h"
#include "osk_cmd.h"
#include "sptiusb.h"
#include "sptiusb_p.h"

#include "sim/chip_presets.h"

namespace {

class DeviceInfoTest : public BridgeSimTest {
protected:
    // Each test builds its own bridges; this SptiUsb object queries all of them.
    SptiUsb usb;
};

TEST_F(DeviceInfoTest, KnownRevisionsAndIdentity) {
    for (const ChipModelRow& row : {chip_model_table()[0], chip_model_table()[9],
                                    chip_model_table()[17], chip_model_table()[36]}) {
        sim::BridgeConfig cfg;
        cfg.chip_id = row.chip_id;
        auto bridge = add_bridge(cfg);
        dHandle& h = open(*bridge);
        EXPECT_TRUE(usb.is_known_revision(h)) << row.model;
        // Called without an output, get_IC only reports whether the chip is recognised.
        EXPECT_TRUE(usb.get_IC(h));
        IC ic;
        EXPECT_TRUE(usb.get_IC(h, &ic));
        EXPECT_EQ(ic.get_id(), row.chip_id);
        std::string name;
        ASSERT_EQ(usb.get_device_str(h, &name), 0);
        // The device name is a fixed prefix followed by the default inquiry product of the preset
        // found by chip id.
        EXPECT_EQ(name, std::string("Oskavel ") + sim::default_inquiry_product(
                                                      *sim::find_preset_by_chip_id(row.chip_id)));
    }
}

TEST_F(DeviceInfoTest, SilentDeviceIsNotKnownAndHasNoName) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    // The bridge never answers an inquiry, so the calls run into the platform's semaphore timeout
    // code.
    bridge->faults().add(sim::Fault::no_answer_on(sim::FaultMatch::inquiry()));
    EXPECT_FALSE(usb.is_known_revision(h));
    std::string name = "unchanged";
    EXPECT_EQ(usb.get_device_str(h, &name),
              static_cast<std::int32_t>(platform::error::kSemTimeout));
    // On failure the output string keeps its old contents.
    EXPECT_EQ(name, "unchanged");
    EXPECT_TRUE(log.contains("[CRITICAL]SptiUsb::get_device_str("));
    EXPECT_TRUE(log.contains("Inquiry device failed."));
}

TEST_F(DeviceInfoTest, VersionDateAndBootModeOfTheRunningFirmware) {
    const auto image =
        imagegen::build_firmware_image(image_spec(3, false, {2, 10, 33, 0, 20240229}));
    auto bridge = add_bridge("KVL4410B-CG", flash_booting(image));
    dHandle& h = open(*bridge);
    std::string version, date, mode;
    ASSERT_EQ(usb.get_fwver_str(h, &version, &date), 0);
    // Only the first three version fields appear in the text.
    EXPECT_EQ(version, "2.10.33");
    EXPECT_EQ(date, "2024.02.29");
    ASSERT_EQ(usb.get_fwver_str(h, nullptr, &date), 0); // each output is optional
    ASSERT_EQ(usb.get_bootmode_str(h, &mode), 0);
    EXPECT_EQ(mode, "Flash");
}

TEST_F(DeviceInfoTest, BootRomShowsRom) {
    // A bridge built with default settings reports ROM boot.
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    std::string mode;
    ASSERT_EQ(usb.get_bootmode_str(h, &mode), 0);
    EXPECT_EQ(mode, "Rom");
}

TEST_F(DeviceInfoTest, LinkSpeedOfEveryLinkState) {
    const char* expected[] = {"HIGH",  "FULL",       "LOW",     "FULL",
                              "SUPER", "SUPER_PLUS", "UNKNOWN", "UNKNOWN"};
    for (std::uint8_t state = 0; state < 8; ++state) {
        sim::BridgeConfig cfg;
        cfg.link_state = state;
        auto bridge = add_bridge(cfg);
        dHandle& h = open(*bridge);
        std::string text;
        ASSERT_EQ(usb.get_lnkspeed_str(h, &text), 0);
        EXPECT_EQ(text, expected[state]) << int(state);
    }
}

TEST_F(DeviceInfoTest, LinkSpeedReadFailure) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_REGISTER), sim::sense::kNotReady));
    std::string text = "before";
    EXPECT_EQ(usb.get_lnkspeed_str(h, &text), 2);
    // A failed register read returns its status 2 and leaves the text as it was.
    EXPECT_EQ(text, "before");
    EXPECT_TRUE(log.contains("[CRITICAL]SptiUsb_p::get_usb3_lnkspeed("));
}

TEST_F(DeviceInfoTest, TrackIdIsGivenOnceAndKept) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    ASSERT_EQ(bridge->track_id(), 0u);
    std::uint32_t id = 0;
    // With the register at zero, a nonzero id is generated, written to the bridge and returned.
    ASSERT_EQ(usb.write_trackID_autogen(h, &id), 0);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(bridge->track_id(), id);

    tap->clear();
    std::uint32_t again = 0;
    ASSERT_EQ(usb.write_trackID_autogen(h, &again), 0);
    EXPECT_EQ(again, id);
    // The second call finds the stored id and returns it without writing the register.
    EXPECT_TRUE(tap->vendor(OSK_OP_WRITE, OSK_CMD_WRITE_REGISTER).empty());
}

TEST_F(DeviceInfoTest, ExistingTrackIdIsNeverChanged) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    SptiUsb_p raw;
    // An id stored directly through SptiUsb_p is never replaced by a generated one.
    ASSERT_EQ(raw.write_misc_reg(h, REG_TRACK_ID, 0x12345678), 0);
    tap->clear();
    std::uint32_t id = 0;
    ASSERT_EQ(usb.write_trackID_autogen(h, &id), 0);
    EXPECT_EQ(id, 0x12345678u);
    EXPECT_TRUE(tap->vendor(OSK_OP_WRITE, OSK_CMD_WRITE_REGISTER).empty());
}

TEST_F(DeviceInfoTest, UnreadableTrackIdIsAWarning) {
    auto bridge = add_bridge();
    dHandle& h = open(*bridge);
    bridge->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_REGISTER), sim::sense::kNotReady));
    std::uint32_t id = 7;
    // An unreadable register returns -1, leaves id as it was and logs a warning rather than a
    // critical line.
    EXPECT_EQ(usb.write_trackID_autogen(h, &id), -1);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(log.matching("[WARNING]SptiUsb::write_trackID_autogen(").size(), 1u);
    EXPECT_TRUE(log.contains("Unable to read trackID."));
}

} // namespace
