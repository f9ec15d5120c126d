// A fresh bridge of every series through a whole firmware job: identification, golden and normal
// images, boot switches with restarts, and the parameter page kept throughout.
#include "bridge_sim.h"
#include "image_files.h"
#include "sptiupdate.h"
#include "sptiusb.h"

namespace {

// Fixture for whole update runs. After each restart the old handle is invalid, so the test keeps a
// pointer that it moves to the handle open() returns.
class UpdateScenarioTest : public BridgeSimTest {
protected:
    // Restarts the chip and opens it again once it is back.
    dHandle& restart(dHandle& h, const sim::Bridge& bridge) {
        // The restart must invalidate the old handle. Waiting for the bus to go idle before open()
        // lets the bridge come back, and the caller must use the returned handle from then on.
        EXPECT_EQ(update.fw_restart(h, false, 0), 0);
        EXPECT_TRUE(h.is_invalid());
        bus->wait_idle();
        return open(bridge);
    }
    // Reads the whole CONF_PG_SIZE parameter page so it can be compared byte for byte with the
    // page written under the ROM.
    std::vector<std::uint8_t> read_pg(dHandle& h) {
        std::vector<std::uint8_t> pg(CONF_PG_SIZE);
        EXPECT_EQ(update.read_pg(h, pg.data()), 0);
        return pg;
    }
    // Checks the boot target the chip reports and the version and date strings of the code it
    // runs. A failed string read stops the test.
    void expect_running(dHandle& h, SptiUpdate::BootTarget mode, const char* version,
                        const char* date) {
        EXPECT_EQ(update.get_bootmode(h), mode);
        std::string v, d;
        ASSERT_EQ(usb.get_fwver_str(h, &v, &d), 0);
        EXPECT_EQ(v, version);
        EXPECT_EQ(d, date);
    }

    ImageDir dir;
    SptiUsb usb;
    SptiUpdate update;
};

TEST_F(UpdateScenarioTest, EverySeriesTakesGoldenAndNormalImages) {
    // Series 1 through 11 each get a fresh bridge, and SCOPED_TRACE names the series in any
    // failure.
    for (std::uint8_t series = 1; series <= 11; ++series) {
        SCOPED_TRACE("series " + std::to_string(series));
        auto bridge = add_bridge(first_model_of(series));
        dHandle* h = &open(*bridge);

        IC ic;
        ASSERT_TRUE(usb.get_IC(*h, &ic));
        ASSERT_EQ(ic.get_series(), series);

        // The golden record is version 1.0.series with date 202301 plus the series, so series 3
        // expects "1.0.3" and "2023.01.03". two_digits pads series below 10 with a zero, and
        // series 11 gives "2023.01.11".
        imagegen::FirmwareImageSpec golden_spec =
            image_spec(series, true, {1, 0, series, 0, 20230100u + series});
        golden_spec.code_length = 0x18000;
        imagegen::FirmwareImageSpec normal_spec =
            image_spec(series, false, {2, series, 7, 0, 20240700u + series});
        normal_spec.code_length = 0x24000;
        const std::string golden = dir.firmware("golden.bin", golden_spec);
        const std::string normal = dir.firmware("normal.bin", normal_spec);
        const std::string golden_version = "1.0." + std::to_string(series);
        const std::string two_digits = (series < 10 ? "0" : "") + std::to_string(series);
        const std::string golden_date = "2023.01." + two_digits;
        const std::string normal_version = "2." + std::to_string(series) + ".7";
        const std::string normal_date = "2024.07." + two_digits;

        // An image passes only when its golden flag matches the slot asked for. Crossing them must
        // be refused.
        EXPECT_TRUE(update.is_bin_compatible(golden, ic, true));
        EXPECT_TRUE(update.is_bin_compatible(normal, ic, false));
        EXPECT_FALSE(update.is_bin_compatible(golden, ic, false));
        EXPECT_FALSE(update.is_bin_compatible(normal, ic, true));

        // A fresh chip runs its boot ROM; give it a parameter page first.
        EXPECT_EQ(update.get_bootmode(*h), SptiUpdate::BOOT_TARGET_ROM);
        std::vector<std::uint8_t> pg(CONF_PG_SIZE);
        for (std::size_t i = 1; i < pg.size(); ++i) // tag 0 first: no settings for the chip
            pg[i] = static_cast<std::uint8_t>(i * 3 + series);
        // The page goes in while the boot ROM runs, before any image, and every later boot must
        // still return it unchanged.
        ASSERT_EQ(update.write_pg(*h, pg.data(), CONF_PG_SIZE), 0);

        // Golden image from the ROM, then boot it.
        ASSERT_EQ(update.write_bin(*h, golden, BinForm::Firmware), 0);
        // The boot switch takes the image path. The restart afterwards is what makes the chip come
        // up in the golden code.
        ASSERT_EQ(update.change_boot_to(*h, SptiUpdate::BOOT_TARGET_GOLDEN, golden), 0);
        h = &restart(*h, *bridge);
        expect_running(*h, SptiUpdate::BOOT_TARGET_GOLDEN, golden_version.c_str(),
                       golden_date.c_str());
        EXPECT_EQ(read_pg(*h), pg);

        // Normal image from the golden firmware, then boot it.
        ASSERT_EQ(update.fw_write_unlock(*h), 0);
        std::uint64_t written = 0;
        ASSERT_EQ(update.write_bin(*h, normal, BinForm::Firmware,
                                   [&written](int n) { written += static_cast<unsigned>(n); }),
                  0);
        // The progress callback must add up to the code plus one version page, for example 0x24000
        // + VERSION_PAGE_SIZE bytes for the normal image.
        EXPECT_EQ(written, normal_spec.code_length + imagegen::VERSION_PAGE_SIZE);
        ASSERT_EQ(update.change_boot_to(*h, SptiUpdate::BOOT_TARGET_FLASH, normal), 0);
        h = &restart(*h, *bridge);
        expect_running(*h, SptiUpdate::BOOT_TARGET_FLASH, normal_version.c_str(),
                       normal_date.c_str());
        FwVersionRecord stored;
        // Passing true reads the version record stored in flash rather than asking the running
        // code.
        ASSERT_EQ(update.get_fw_ver(*h, &stored, true), 0);
        EXPECT_EQ(stored.version_text(), normal_version);
        EXPECT_EQ(read_pg(*h), pg);

        // Back to the ROM and on to the normal firmware again.
        ASSERT_EQ(update.change_boot_to(*h, SptiUpdate::BOOT_TARGET_ROM, ""), 0);
        h = &restart(*h, *bridge);
        EXPECT_EQ(update.get_bootmode(*h), SptiUpdate::BOOT_TARGET_ROM);
        EXPECT_EQ(read_pg(*h), pg);
        ASSERT_EQ(update.change_boot_to(*h, SptiUpdate::BOOT_TARGET_FLASH, normal), 0);
        h = &restart(*h, *bridge);
        expect_running(*h, SptiUpdate::BOOT_TARGET_FLASH, normal_version.c_str(),
                       normal_date.c_str());
        EXPECT_EQ(read_pg(*h), pg);
    }
}

} // namespace
