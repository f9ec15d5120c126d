// Job paths beside the main sequence: the LED step alone, the wait for the volume before the
// preload step, a random source that fails the eFuse UUID, and the controller's counting.

#include "job_run.h"

#include "imagegen/image_builder.h"
#include "platform/random_source.h"
#include "sptiperiph.h"

namespace job_test {
namespace {

using sim::BootMode;

class JobPathsTest : public JobRunTest {
protected:
    // Fills a 1 MiB flash with 0xFF, places a golden image and a default normal image in it, then
    // plugs in a bridge with that flash and the given disk state.
    std::shared_ptr<sim::Bridge> add_golden_bridge(const sim::DiskState& drive) {
        imagegen::FirmwareImageSpec spec;
        spec.golden = true;
        std::vector<std::uint8_t> flash(1u << 20, 0xFF);
        imagegen::place_firmware(flash, imagegen::build_firmware_image(spec), true);
        imagegen::place_firmware(flash, imagegen::build_firmware_image({}), false);
        sim::BridgeConfig config;
        config.flash_image = flash;
        config.disk = drive;
        return bus->add_bridge(config);
    }
};

// Only kParallel and kStepLed are set, so no firmware is written and the progress total is just
// the LED file's size.
TEST_F(JobPathsTest, LedStepAloneSwitchesOnlyAtTheEnd) {
    auto chip = add_golden_bridge({});
    const QString led = dir.filePath("led.bin");
    ASSERT_TRUE(imagegen::write_image_file(led.toStdString(), imagegen::build_led_image({})));
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepLed;
    data.settings.LedSel = led;
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_TRUE(o.pass) << o.reason.toStdString();
    EXPECT_EQ(o.maximum, QFileInfo(led).size());
    EXPECT_GT(o.progress, 0);
    // Written while in Golden, then the final switch brought it to the normal firmware.
    EXPECT_EQ(chip->boot_mode(), BootMode::Flash);
}

TEST_F(JobPathsTest, PreloadWaitsForTheVolumeNotJustTheDisk) {
    struct Case {
        bool volume;
        bool pass;
    };
    // The disk-only case must fail with a connect time-out even though the disk is present,
    // because the preload step waits for a volume to arrive.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.volume ? "with volume" : "disk only");
        sim::DiskState drive{1ull << 30, "GPT", std::nullopt};
        if (c.volume)
            drive.volume = sim::Volume{"exFAT", "DATA", false};
        auto chip = add_golden_bridge(drive);
        // Each case gets its own directory, so a file copied in the first pass cannot make the
        // second pass look as if it passed.
        const QString volume = dir.filePath(c.volume ? "vol1" : "vol2");
        QDir().mkpath(volume);
        chip->set_volume_dir(volume.toStdString());
        QDir().mkpath(dir.filePath("preload"));
        write_text("preload/file.txt", "data");
        data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPreloadFiles;
        data.settings.PreloadSel = dir.filePath("preload");
        // One second bounds the disk-only case, which has to run its wait out to the time-out.
        bootWaitMs = 1000;
        // Clearing outcome makes the second case read only its own result.
        outcome.clear();
        run_job();

        ASSERT_TRUE(finished);
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_EQ(o.pass, c.pass) << o.reason.toStdString();
        if (c.pass)
            EXPECT_TRUE(QFileInfo::exists(volume + "/file.txt"));
        else
            EXPECT_EQ(o.reason, QString("Direct boot to flash failed. (Device %1 connect timeout.)")
                                    .arg(path_of(*chip)));
        // Unplugging and waiting for the bus to go idle keeps the first chip out of the second
        // case's enumeration.
        bus->unplug(*chip);
        bus->wait_idle();
    }
}

// Fails every fill with a fixed message, and the test then looks for that message in the log.
class FailingRandom : public platform::RandomSource {
public:
    bool fill(std::uint8_t*, std::size_t, std::string* error) override {
        *error = "getrandom failed: no entropy";
        return false;
    }
};

TEST_F(JobPathsTest, RandomSourceFailureFailsThePgStep) {
    // The platform random source is replaced before any bridge is added, so the eFuse UUID the job
    // generates has to come from FailingRandom.
    virtual_bus.reinstall(
        [](platform::Services& services) { services.random = std::make_shared<FailingRandom>(); });
    auto chip = add_running_bridge();
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    data.settings.MenuPG = menu_pg::kWriteUuid;
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_EQ(o.reason, "Pg failed. (code: -1) ([ERROR]Write Efuse(UUID) Failed. -1)");
    EXPECT_TRUE(log.contains("getrandom failed: no entropy"));
    // All sixteen user UUID bytes still reading 0xFF shows that nothing was programmed once
    // randomness failed.
    for (std::uint16_t a = EFUSE_USER_UUID_ADDRESS; a < EFUSE_USER_UUID_ADDRESS + 16; ++a)
        EXPECT_EQ(chip->efuse(a), 0xFF);
}

// With kParallel cleared and no device found, the controller still starts one worker and finishes,
// and it reports no per-device status.
TEST_F(JobPathsTest, SerialJobOnNoDeviceStillFinishes) {
    data.settings.MenuUpdate &= ~menu_update::kParallel;
    run_job();
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(finished);
    EXPECT_EQ(workers, 1);
    EXPECT_TRUE(statuses.empty());
}

// With an empty list, QuiryInfo_finished has been emitted exactly once by the time
// Start_QuiryDVInf_Thread returns, and no worker was made.
TEST_F(JobPathsTest, EmptyQueryListFinishesAtOnce) {
    QFwUpdate controller;
    int finishedSignals = 0;
    QObject::connect(&controller, &QFwUpdate::QuiryInfo_finished,
                     [&finishedSignals] { ++finishedSignals; });
    controller.Start_QuiryDVInf_Thread({});
    EXPECT_EQ(finishedSignals, 1);
    EXPECT_EQ(controller.worker_count(), 0);
}

} // namespace
} // namespace job_test
