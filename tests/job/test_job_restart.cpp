// The restart after a boot switch: a chip that refuses it fails the device at once with the
// refusal as its cause, and a stop request ends the wait for a restarted device at once.

#include "job_run.h"

#include "osk_cmd.h"
#include "qfwupdatethread.h"

#include "platform/stop.h"

namespace job_test {
namespace {

class RestartTest : public JobRunTest {
protected:
    RestartTest() {
        // The PG step's restart even of a chip that runs the normal firmware.
        data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
        data.settings.MenuPG = menu_pg::kForceDisconnect;
    }
    ~RestartTest() override { platform::clear_stop(); }

    // A running chip found by the enumeration, as the job's one device.
    Dlist::DLIST_SEL enumerate(ENUM_DEVICE& enumeration) {
        QEventLoop loop;
        QObject::connect(&enumeration, &ENUM_DEVICE::diskList_isReady, &loop, &QEventLoop::quit);
        enumeration.on_searchDevice_triggered();
        loop.exec();
        return Dlist::select_all(*enumeration.device_list());
    }
};

TEST_F(RestartTest, ARefusedRestartFailsAtOnceWithItsCause) {
    auto chip = add_running_bridge();
    chip->faults().add(sim::Fault::check_condition_on(
        sim::FaultMatch::vendor(OSK_OP_WRITE, OSK_CMD_RESTART), sim::sense::kInvalidFieldInCdb));
    // A wait that ran its course would end in a time-out, not in the refusal.
    bootWaitMs = 60000;
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_EQ(o.reason.toStdString(), "Direct boot to flash disk failed. (Restart failed. 2)");
    EXPECT_EQ(o.states.back(), "FAIL");
    EXPECT_TRUE(log.contains("Restart refused. Sense key 0x05, ASC 0x24, ASCQ 0x00."));
    EXPECT_FALSE(log.contains("connect timeout"));
    EXPECT_EQ(chip->boot_mode(), sim::BootMode::Flash);
}

// A chip that drops off the bus while it answers the restart gives no sense: that is the
// restart under way, not a refusal.
TEST_F(RestartTest, ATransportErrorOfTheRestartCommandIsTheChipLeaving) {
    auto chip = add_running_bridge();
    chip->faults().add(
        sim::Fault::system_error_on(sim::FaultMatch::vendor(OSK_OP_WRITE, OSK_CMD_RESTART),
                                    platform::error::kDeviceNotConnected));
    bootWaitMs = 300;
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass); // the model did not restart, so it never comes back
    EXPECT_EQ(o.reason.toStdString(),
              QString("Direct boot to flash disk failed. (Device %1 connect timeout.)")
                  .arg(path_of(*chip))
                  .toStdString());
}

TEST_F(RestartTest, AStopRequestEndsTheWaitAtOnce) {
    auto chip = add_running_bridge();
    chip->faults().add(sim::RestartFault{sim::RestartFault::Effect::StayAway});
    ENUM_DEVICE enumeration(nullptr, true, true, nullptr);
    const Dlist::DLIST_SEL devices = enumerate(enumeration);
    ASSERT_EQ(devices.size(), 1u);

    QFwUpdateThread worker;
    worker.setup(devices, data, nullptr, nullptr);
    // Far longer than the test may take: only the stop can end this wait in time.
    worker.set_boot_wait_ms(20 * 60 * 1000);
    int started = 0;
    int expired = 0;
    QObject::connect(
        &worker, &QFwUpdateThread::Boot_wait_started, &worker,
        [&started](QString) {
            ++started;
            platform::request_stop(); // as the signal handler of kvlmp does
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &QFwUpdateThread::Boot_wait_expired, &worker, [&expired](QString) { ++expired; },
        Qt::DirectConnection);
    DeviceOutcome outcome;
    outcome.pass = true;
    capture_result(worker, &outcome);
    worker.start();
    ASSERT_TRUE(worker.wait(120000));

    EXPECT_EQ(started, 1);
    EXPECT_EQ(expired, 0);
    EXPECT_FALSE(outcome.pass);
    EXPECT_EQ(outcome.reason.toStdString(), "Direct boot to flash disk failed. (Stopped.)");
}

} // namespace
} // namespace job_test
