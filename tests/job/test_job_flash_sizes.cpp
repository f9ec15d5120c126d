// The flash sizes the job's image checks read before a job: one per device in selection order,
// the devices read at once.

#include "job_sim.h"

#include "held_device_io.h"
#include "job_input_check.h"

#include "flash_map.h"
#include "osk_cmd.h"
#include "sim/flash_id.h"

#include <chrono>
#include <future>
#include <thread>

namespace job_test {
namespace {

using testing_support::HeldDeviceIo;
using testing_support::hold_device_io;

testing_support::RequestMatch flash_id_read() {
    return [](const platform::PassThroughRequest& req) {
        return req.cdb[0] == OSK_OP_READ && req.cdb[4] == OSK_CMD_FLASH_ID;
    };
}

class JobFlashSizes : public JobSimTest {
protected:
    JobFlashSizes() {
        virtual_bus.reinstall(
            [this](platform::Services& services) { held = hold_device_io(services); });
    }

    void add_bridge_with_flash(std::uint8_t capacity) {
        sim::BridgeConfig config;
        config.flash_id = sim::make_flash_id(0xEF, 0x40, capacity);
        bus->add_bridge(config);
    }

    // Waits, with a generous bound, until the device at `path` has answered a flash ID read.
    bool flash_id_answered(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (held->answered(path, flash_id_read()) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::shared_ptr<HeldDeviceIo> held;
};

TEST_F(JobFlashSizes, EveryDeviceIsReadAtOnceAndAnsweredInSelectionOrder) {
    add_bridge_with_flash(0x16); // 4 MiB
    add_bridge_with_flash(0x15); // 2 MiB
    add_bridge_with_flash(0x17); // 8 MiB
    std::vector<Dlist::DEVICE_INF> records{record_of(disk(1)), record_of(disk(2)),
                                           record_of(disk(3)), record_of(disk(9))};
    Dlist::DLIST_SEL selection;
    for (Dlist::DEVICE_INF& record : records)
        selection.push_back(&record);
    ToolSettingsRecord settings = ToolSettingsRecord::defaults();
    settings.MenuUpdate = menu_update::kStepFirmware;

    // The first device's read is held: one device after the other would never reach the third.
    held->hold(disk(1), flash_id_read());
    auto sizes =
        std::async(std::launch::async, [&] { return job_flash_sizes(settings, selection); });
    const bool overlapped = flash_id_answered(disk(3));
    held->release(disk(1));
    EXPECT_TRUE(overlapped) << "the third device was not read while the first one was held";

    const std::vector<std::uint32_t> expected{4u << 20, 2u << 20, 8u << 20,
                                              flash_map::kUnknownFlashSize};
    EXPECT_EQ(sizes.get(), expected);
    std::uint32_t kept = 0;
    ASSERT_TRUE(records[1].userData(Dlist::UDK_FLASH_ID, kept));
    EXPECT_EQ(kept, 2u << 20); // for the next caller
    EXPECT_EQ(held->open_handles(), 0);
    for (const Dlist::DEVICE_INF& record : records)
        EXPECT_TRUE(record.is_invalid());
}

TEST_F(JobFlashSizes, AJobWithoutAnImageStepReadsNoDevice) {
    add_bridge_with_flash(0x16);
    Dlist::DEVICE_INF record = record_of(disk(1));
    ToolSettingsRecord settings = ToolSettingsRecord::defaults();
    settings.MenuUpdate = menu_update::kStepPg;
    EXPECT_TRUE(job_flash_sizes(settings, {&record}).empty());
    EXPECT_EQ(held->answered(disk(1), flash_id_read()), 0);
    EXPECT_FALSE(record.hasUserData(Dlist::UDK_FLASH_ID));
}

} // namespace
} // namespace job_test
