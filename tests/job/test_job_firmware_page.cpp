// A firmware write erases the configuration page's sector, parameter page included: a firmware-
// only job puts the chip's page back as it was, or fails the device when it cannot.

#include "job_run.h"

#include "failing_device_io.h"
#include "osk_cmd.h"

namespace job_test {
namespace {

constexpr std::uint32_t kPageFlashOffset =
    (CONF_PAGE_ADDRESS & ~FLASH_CACHED_WINDOW_BIT) - FLASH_BASE + CONF_PG_OFFSET;

class FirmwareKeepsThePageTest : public JobRunTest {
protected:
    FirmwareKeepsThePageTest() {
        virtual_bus.reinstall([this](platform::Services& services) {
            failing = std::make_shared<testing_support::FailingDeviceIo>(services.device_io);
            services.device_io = failing;
        });
        data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepFirmware;
    }

    // A chip running older firmware whose parameter page holds a pattern no encoder makes.
    std::shared_ptr<sim::Bridge> add_chip_with_page() {
        std::vector<std::uint8_t> flash(1u << 20, 0xFF);
        imagegen::FirmwareImageSpec spec;
        spec.version = {1, 0, 0, 0, 20240101};
        imagegen::place_firmware(flash, imagegen::build_firmware_image(spec), true);
        for (std::uint32_t i = 0; i < CONF_PG_SIZE; ++i)
            flash[kPageFlashOffset + i] = static_cast<std::uint8_t>(i * 7 + 3);
        sim::BridgeConfig config;
        config.flash_image = flash;
        return bus->add_bridge(config);
    }

    std::shared_ptr<testing_support::FailingDeviceIo> failing;
};

TEST_F(FirmwareKeepsThePageTest, PageIsLeftByteForByte) {
    auto chip = add_chip_with_page();
    const auto before = chip->read_flash(kPageFlashOffset, CONF_PG_SIZE);
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_TRUE(o.pass) << o.reason.toStdString();
    EXPECT_EQ(running_version(*chip), "2.1.0");
    EXPECT_EQ(chip->read_flash(kPageFlashOffset, CONF_PG_SIZE), before);
}

TEST_F(FirmwareKeepsThePageTest, RefusedRestoreFailsTheDevice) {
    auto chip = add_chip_with_page();
    // Only the page restore addresses the configuration page through the uncached window.
    failing->fail(OSK_OP_WRITE, OSK_CMD_SET_WRITE_ADDRESS, CONF_PAGE_ADDRESS);
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_TRUE(o.reason.contains("Restore old pg part failed.")) << o.reason.toStdString();
    EXPECT_EQ(o.states.back(), "FAIL");
    EXPECT_TRUE(log.contains("Restore old pg part failed."));
}

} // namespace
} // namespace job_test
