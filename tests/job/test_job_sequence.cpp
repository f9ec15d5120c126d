// Production jobs through the update controller on virtual bridges: firmware and PG in
// parallel and in serial mode, golden mode, devices that do not come back or come back wrong.

#include "job_run.h"

#include "fw_image.h"
#include "imagegen/image_builder.h"
#include "job_result_flags.h"
#include "osk_cmd.h"
#include "pg_p.h"
#include "qfwupdatethread.h"
#include "sptiperiph.h"

#include <set>

namespace job_test {
namespace {

using sim::BootMode;

// Has no members of its own: the bus, the job data, run_job and the recorded outcomes all come
// from JobRunTest.
class JobSequenceTest : public JobRunTest {};

// Eight fresh bridges updated side by side must each pass through the three states in order and
// end in Flash mode running 2.1.0, and their serials must be 101 to 108 with none repeated.
TEST_F(JobSequenceTest, ParallelFirmwareAndPgGiveDistinctConsecutiveSerials) {
    std::vector<std::shared_ptr<sim::Bridge>> chips;
    chips.reserve(8);
    for (int i = 0; i < 8; ++i)
        chips.push_back(bus->add_bridge({}));
    run_job();

    ASSERT_TRUE(finished);
    EXPECT_EQ(workers, 8);
    EXPECT_EQ(statuses.size(), 8u);
    std::set<QString> serials;
    for (const auto& chip : chips) {
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_TRUE(o.pass) << o.reason.toStdString();
        EXPECT_EQ(o.states, (QStringList{"WAITING", "UPDATING", "PASS"}));
        // The image's header is counted in the total but is not image data written.
        EXPECT_EQ(o.progress, o.maximum - FWSIG_SIZE);
        // The total is the normal file's size plus one; the golden-mode test below adds the golden
        // file's size to that same sum.
        EXPECT_EQ(o.maximum, QFileInfo(normal).size() + 1);
        serials.insert(o.serial);
        EXPECT_EQ(chip->boot_mode(), BootMode::Flash);
        EXPECT_EQ(running_version(*chip), "2.1.0");
    }
    EXPECT_EQ(serials, (std::set<QString>{"KVL+000101", "KVL+000102", "KVL+000103", "KVL+000104",
                                          "KVL+000105", "KVL+000106", "KVL+000107", "KVL+000108"}));
    // The counter starts at 100 (see the UUID test below, where no increment is asked), so eight
    // increments leave the configuration file at 108.
    EXPECT_EQ(cfg_serial(), "KVL+000108");
}

// One worker handles a fresh bridge and then one already running firmware, so the serials follow
// device order: a gets 101 and b gets 102.
TEST_F(JobSequenceTest, SerialModeRunsOneWorkerOverEveryDevice) {
    auto a = bus->add_bridge({});
    auto b = add_running_bridge();
    data.settings.MenuUpdate &= ~menu_update::kParallel;
    run_job();

    ASSERT_TRUE(finished);
    EXPECT_EQ(workers, 1);
    EXPECT_TRUE(outcome[path_of(*a)].pass) << outcome[path_of(*a)].reason.toStdString();
    EXPECT_TRUE(outcome[path_of(*b)].pass) << outcome[path_of(*b)].reason.toStdString();
    EXPECT_EQ(outcome[path_of(*a)].serial, "KVL+000101");
    EXPECT_EQ(outcome[path_of(*b)].serial, "KVL+000102");
    EXPECT_EQ(running_version(*a), "2.1.0");
    EXPECT_EQ(running_version(*b), "2.1.0");
}

TEST_F(JobSequenceTest, SerialModeDeviceThatFailsBeforePgReportsNoSerial) {
    auto a = bus->add_bridge({});
    auto b = add_running_bridge();
    // b never comes back after its restart, so its firmware step fails and its PG step is never
    // reached.
    b->faults().add(sim::RestartFault{sim::RestartFault::Effect::StayAway});
    data.settings.MenuUpdate &= ~menu_update::kParallel;
    bootWaitMs = 300;
    run_job();

    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome[path_of(*a)].pass) << outcome[path_of(*a)].reason.toStdString();
    EXPECT_EQ(outcome[path_of(*a)].serial, "KVL+000101");
    EXPECT_FALSE(outcome[path_of(*b)].pass);
    EXPECT_TRUE(outcome[path_of(*b)].reason.startsWith("Direct boot to golden/rom failed."));
    EXPECT_EQ(outcome[path_of(*b)].serial, ""); // not the serial of the device before it
    // Only a took a serial, so the counter stops at 101.
    EXPECT_EQ(cfg_serial(), "KVL+000101");
}

TEST_F(JobSequenceTest, GoldenModeWritesGoldenThenNormal) {
    auto chip = bus->add_bridge({});
    data.settings.MenuUpdate |= menu_update::kGoldenBinary;
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_TRUE(o.pass) << o.reason.toStdString();
    // Both images are counted: each file's size plus one, and progress leaves out two image
    // headers.
    EXPECT_EQ(o.maximum, QFileInfo(normal).size() + QFileInfo(golden).size() + 1);
    EXPECT_EQ(o.progress, o.maximum - qint64{2} * FWSIG_SIZE);
    EXPECT_EQ(chip->boot_mode(), BootMode::Flash);
    EXPECT_EQ(running_version(*chip), "2.1.0");
}

// Without kParallel this runs in serial mode, and every device, not only the first, must get the
// golden image.
TEST_F(JobSequenceTest, SerialGoldenModeWritesTheGoldenImageToEveryDevice) {
    auto a = bus->add_bridge({});
    auto b = bus->add_bridge({});
    data.settings.MenuUpdate =
        menu_update::kStepFirmware | menu_update::kGoldenBinary | menu_update::kStepPg;
    run_job();

    ASSERT_TRUE(finished);
    QFile file(golden);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    // The golden code is the last DEFAULT_CODE_LENGTH bytes of the file, and it is compared with
    // the flash at the golden code address made relative to FLASH_BASE.
    const QByteArray code = image.right(imagegen::DEFAULT_CODE_LENGTH);
    for (const auto& chip : {a, b}) {
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_TRUE(o.pass) << o.reason.toStdString();
        EXPECT_EQ(o.progress, o.maximum - qint64{2} * FWSIG_SIZE);
        const std::vector<std::uint8_t> flash = chip->read_flash(
            imagegen::GOLDEN_CODE_ADDRESS - FLASH_BASE, imagegen::DEFAULT_CODE_LENGTH);
        EXPECT_TRUE(std::equal(flash.begin(), flash.end(), code.begin(),
                               [](std::uint8_t x, char y) { return x == std::uint8_t(y); }))
            << path_of(*chip).toStdString() << " lacks the golden image";
    }
}

TEST_F(JobSequenceTest, FirmwareStepKeepsThePageThroughACorruptedRead) {
    auto chip = add_running_bridge();
    // The PG part of the configuration page: the page address's low 24 bits give its flash offset,
    // and the PG offset is added to that.
    constexpr std::uint32_t kPage = (CONF_PAGE_ADDRESS & 0xFFFFFF) + CONF_PG_OFFSET;
    const std::vector<std::uint8_t> before = chip->read_flash(kPage, CONF_PG_SIZE);
    // The fault applies only to reads with this opcode pair at the configuration page's address
    // and full length.
    sim::FaultMatch pageRead = sim::FaultMatch::vendor(0xE2, 0x92);
    pageRead.address = CONF_PAGE_ADDRESS;
    pageRead.length = CONF_PAGE_SIZE;
    chip->faults().add(sim::Fault::corrupt_data_on(pageRead, 1));
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepFirmware;
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_TRUE(o.pass) << o.reason.toStdString();
    // The fault must really have fired once; otherwise the unchanged page would prove nothing.
    EXPECT_EQ(chip->faults().given()[sim::FaultKind::Flip], 1u);
    EXPECT_EQ(chip->read_flash(kPage, CONF_PG_SIZE), before); // the bad read was not written back
}

// A second firmware update of a chip that already runs its firmware: the switch away from the
// running firmware must really happen, in normal and in golden mode.
TEST_F(JobSequenceTest, SecondFirmwareUpdateOfARunningChip) {
    for (const bool goldenMode : {false, true}) {
        SCOPED_TRACE(goldenMode ? "golden" : "normal");
        // A chip already running an older firmware, which each mode has to switch away from and
        // then bring up to 2.1.0.
        auto chip = add_running_bridge({}, {1, 0, 0, 0, 20240101});
        data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepFirmware |
                                   (goldenMode ? menu_update::kGoldenBinary : 0);
        outcome.clear();
        run_job();
        ASSERT_TRUE(finished);
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_TRUE(o.pass) << o.reason.toStdString();
        EXPECT_EQ(running_version(*chip), "2.1.0");
        // The log must not show a wrong boot mode even when the step passes.
        EXPECT_FALSE(log.contains("Not target boot mode."));
        bus->unplug(*chip);
        bus->wait_idle();
    }
}

// The chip already boots into golden, so the golden write is skipped and the total counts only the
// normal file, without the plus one seen in the other firmware totals.
TEST_F(JobSequenceTest, GoldenStepSkippedOnAChipRunningGolden) {
    imagegen::FirmwareImageSpec spec;
    spec.golden = true;
    auto chip = add_bridge_booting(spec);
    ASSERT_EQ(chip->boot_mode(), BootMode::Golden);
    data.settings.MenuUpdate =
        menu_update::kParallel | menu_update::kStepFirmware | menu_update::kGoldenBinary;
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_TRUE(o.pass) << o.reason.toStdString();
    EXPECT_EQ(o.maximum, QFileInfo(normal).size()); // no golden image counted nor written
    EXPECT_EQ(o.progress, o.maximum - FWSIG_SIZE);
    EXPECT_EQ(chip->boot_mode(), BootMode::Flash);
    EXPECT_EQ(running_version(*chip), "2.1.0");
}

// The other device's arrivals during the wait do not end it.
TEST_F(JobSequenceTest, DeviceThatDoesNotComeBackTimesOut) {
    auto chip = add_running_bridge();
    auto other = add_running_bridge();
    chip->faults().add(sim::RestartFault{sim::RestartFault::Effect::StayAway});
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    // kForceDisconnect makes the PG step restart even a chip that runs the normal firmware, and
    // that restart is the one chip never comes back from.
    data.settings.MenuPG = menu_pg::kForceDisconnect;
    bootWaitMs = 300;
    const QString path = path_of(*chip);
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path];
    EXPECT_FALSE(o.pass);
    // The same time-out text has to appear both in the reason and in the log.
    const QString timeout = QString("Device %1 connect timeout.").arg(path);
    EXPECT_EQ(o.reason, "Direct boot to flash disk failed. (" + timeout + ")");
    EXPECT_TRUE(log.contains(timeout.toStdString()));
    EXPECT_TRUE(log.contains("Update Stopped! reason: Direct boot to flash disk failed."));
    // Under the operation that stops, not a helper of it.
    const auto stopped = log.matching("Update Stopped!");
    ASSERT_EQ(stopped.size(), 1u);
    // rfind with position 0 returns 0 only when the line starts with the critical tag of
    // Update_device_single.
    EXPECT_EQ(stopped[0].rfind("[CRITICAL]QFwUpdateThread::Update_device_single(", 0), 0u)
        << stopped[0];
    // The chip that comes back is not held up by the other chip's time-out, and both devices
    // report a status.
    EXPECT_TRUE(outcome[path_of(*other)].pass);
    EXPECT_EQ(statuses.size(), 2u);
}

// Drives one worker directly with a 200 ms boot wait and, from its expiry signal, delivers the
// chip's own record as an arrival that came too late.
TEST_F(JobSequenceTest, ArrivalAfterTheTimerFiredChangesNothing) {
    auto chip = add_running_bridge();
    chip->faults().add(sim::RestartFault{sim::RestartFault::Effect::StayAway});
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    data.settings.MenuPG = menu_pg::kForceDisconnect;

    ENUM_DEVICE enumeration(nullptr, true, true, nullptr);
    {
        QEventLoop loop;
        QObject::connect(&enumeration, &ENUM_DEVICE::diskList_isReady, &loop, &QEventLoop::quit);
        enumeration.on_searchDevice_triggered();
        loop.exec();
    }
    Dlist::DLIST_SEL devices = Dlist::select_all(*enumeration.device_list());
    ASSERT_EQ(devices.size(), 1u);
    // The record is copied before the worker runs, so the late notice carries exactly what the
    // enumeration found.
    const Dlist::DEVICE_INF record = *devices[0];

    QFwUpdateThread worker;
    worker.setup(devices, data, nullptr, nullptr);
    worker.set_boot_wait_ms(200);
    int expired = 0;
    // The device's notice lands just after the timer fired, before the wait has given its result.
    QObject::connect(
        &worker, &QFwUpdateThread::Boot_wait_expired, &worker,
        [&worker, &record, &expired](QString) {
            ++expired;
            // The direct connection runs this on the worker's thread, between the timer firing and
            // the wait returning its result.
            worker.RECEIVE_Device_Arrival(record);
        },
        Qt::DirectConnection);
    DeviceOutcome outcome;
    outcome.pass = true;
    capture_result(worker, &outcome);
    worker.start();
    ASSERT_TRUE(worker.wait(60000));

    // The timer fired once, and the late notice did not turn the time-out into a pass.
    EXPECT_EQ(expired, 1);
    EXPECT_FALSE(outcome.pass);
    EXPECT_EQ(outcome.reason,
              QString("Direct boot to flash disk failed. (Device %1 connect timeout.)")
                  .arg(path_of(*chip)));
}

TEST_F(JobSequenceTest, DeviceBackInTheWrongModeFails) {
    auto chip = bus->add_bridge({});
    // After its restart the chip comes back in Rom mode, which the golden/rom switch does not take
    // as its target.
    chip->faults().add(sim::RestartFault{sim::RestartFault::Effect::BootAs, BootMode::Rom});
    data.settings.MenuUpdate |= menu_update::kGoldenBinary;
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_EQ(o.reason, "Direct boot to golden/rom failed. (Not target boot mode.)");
    EXPECT_EQ(o.states.back(), "FAIL");
}

// Every write-data vendor command fails with a general failure, so the page write fails; the eFuse
// stays all 0xFF, and the configuration file still shows the increment to 101.
TEST_F(JobSequenceTest, PgWriteFailureLeavesTheEfuseUntouchedAndKeepsTheIncrement) {
    auto chip = add_running_bridge();
    chip->faults().add(
        sim::Fault::system_error_on(sim::FaultMatch::vendor(OSK_OP_WRITE, OSK_CMD_WRITE_DATA),
                                    platform::error::kGenFailure, sim::kAlways));
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    data.settings.MenuPG = menu_pg::kIncrementSerial | menu_pg::kWriteUuid;
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_TRUE(o.reason.startsWith("Pg failed. (code: ")) << o.reason.toStdString();
    EXPECT_TRUE(o.reason.endsWith("([ERROR]Write pg failed.)")) << o.reason.toStdString();
    for (std::uint16_t a = EFUSE_USER_UUID_ADDRESS; a < EFUSE_USER_UUID_ADDRESS + 16; ++a)
        EXPECT_EQ(chip->efuse(a), 0xFF);
    EXPECT_EQ(cfg_serial(), "KVL+000101");
}

TEST_F(JobSequenceTest, PgWithUuidWritesTheEfuse) {
    auto chip = add_running_bridge();
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    data.settings.MenuPG = menu_pg::kWriteUuid;
    run_job();

    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome[path_of(*chip)].pass) << outcome[path_of(*chip)].reason.toStdString();
    EXPECT_EQ(outcome[path_of(*chip)].serial, "KVL+000100"); // no increment asked
    int programmed = 0;
    for (std::uint16_t a = EFUSE_USER_UUID_ADDRESS; a < EFUSE_USER_UUID_ADDRESS + 16; ++a)
        programmed += chip->efuse(a) != 0xFF;
    // Only some UUID byte has to differ from 0xFF, since a random UUID may hold 0xFF bytes of its
    // own.
    EXPECT_GT(programmed, 0);
}

// Workers take serials one at a time but write their pages and eFuses side by side: every
// chip must still carry the serial its own worker took, and no two the same.
TEST_F(JobSequenceTest, ParallelPgStepsEachWriteTheSerialTheyTook) {
    sim::Timing slow; // long enough that the workers' page and eFuse writes overlap
    slow.command_latency = std::chrono::microseconds(300);
    std::vector<std::shared_ptr<sim::Bridge>> chips;
    for (int i = 0; i < 10; ++i) { // every port of the root hub
        chips.push_back(add_running_bridge());
        chips.back()->set_timing(slow);
    }
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    data.settings.MenuPG = menu_pg::kIncrementSerial | menu_pg::kWriteUuid;
    run_job();

    ASSERT_TRUE(finished);
    std::set<QString> serials;
    std::set<std::vector<std::uint8_t>> uuids;
    for (const auto& chip : chips) {
        const DeviceOutcome& o = outcome[path_of(*chip)];
        ASSERT_TRUE(o.pass) << o.reason.toStdString();
        serials.insert(o.serial);

        PG_p page;
        // The flash offset of the PG area: the page address minus FLASH_BASE and the cached window
        // bit, then past the page's signature.
        const std::vector<std::uint8_t> bytes = chip->read_flash(
            CONF_PAGE_ADDRESS - FLASH_BASE - FLASH_CACHED_WINDOW_BIT + CONF_SIG_SIZE, CONF_PG_SIZE);
        // Decoding is given the new firmware's version numbers.
        const std::uint32_t a = kNewVersion.major, b = kNewVersion.minor, c = kNewVersion.third;
        ASSERT_EQ(page.PGParam_Decode_Buf(bytes.data(), CONF_PG_SIZE, &a, &b, &c), 0);
        PGParamItem serial;
        ASSERT_TRUE(page.PGParam_Get_Decoded(7, serial)); // SERIAL
        // The page stores the serial without the '+' signs, so KVL+000103 is compared as
        // KVL000103.
        EXPECT_EQ(QString::fromStdString(serial.text), QString(o.serial).remove('+'))
            << path_of(*chip).toStdString();

        std::vector<std::uint8_t> uuid;
        for (std::uint16_t at = EFUSE_USER_UUID_ADDRESS; at < EFUSE_USER_UUID_ADDRESS + 16; ++at)
            uuid.push_back(chip->efuse(at));
        EXPECT_NE(uuid, std::vector<std::uint8_t>(16, 0xFF));
        uuids.insert(uuid);
    }
    // Ten distinct serials and ten distinct UUIDs, and ten increments from 100 leave the counter
    // at 110.
    EXPECT_EQ(serials.size(), chips.size());
    EXPECT_EQ(uuids.size(), chips.size());
    EXPECT_EQ(cfg_serial(), "KVL+000110");
}

// The operator tool's jobs run the same checks as kvlmp: a job that would cut a serial, give
// every device one serial, or write an LED image over the firmware it writes fails every device
// before the first command, and nothing changes on the chip or in the configuration file.
TEST_F(JobSequenceTest, RefusedInputsFailEveryDeviceBeforeAnyCommand) {
    auto chip = add_running_bridge();
    imagegen::LedImageSpec led;
    led.flash_address = 0x8C020000; // the normal firmware's code
    const QString misplacedLed = dir.filePath("led.bin");
    ASSERT_TRUE(
        imagegen::write_image_file(misplacedLed.toStdString(), imagegen::build_led_image(led)));
    // The whole 1 MiB flash is snapshotted once, and every refused case must leave it as it was.
    const auto flashBefore = chip->read_flash(0, 1u << 20);
    const struct {
        QByteArray cfg;
        std::uint32_t steps;
        const char* says;
    } cases[] = {
        {"SERIAL = \"KVL4410B-DUAL-ENCL-LINE2-2026+000001\"\n", menu_update::kStepPg,
         "but the page holds 15"},
        {"SERIAL = \"KVL-FIXED\"\n", menu_update::kStepPg, "has no counter"},
        {"VID = 0x5d2f\n", menu_update::kStepPg, "has no SERIAL"},
        {"SERIAL = \"KVL+000100\"\n", menu_update::kStepFirmware | menu_update::kStepLed,
         "lies over the code region at 0x8c020000"},
    };
    // Each case writes its own run.cfg, and that file has to read back byte for byte after the
    // refused job, so no serial was taken.
    for (const auto& c : cases) {
        write_text("run.cfg", c.cfg);
        data.settings.MenuUpdate = menu_update::kParallel | c.steps;
        // The misplaced LED is set in every case, but only the last case selects the LED step
        // together with the firmware step.
        data.settings.LedSel = misplacedLed;
        outcome.clear();
        run_job();
        ASSERT_TRUE(finished);
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_FALSE(o.pass);
        EXPECT_TRUE(o.reason.contains(c.says)) << o.reason.toStdString();
        EXPECT_EQ(o.states.back(), "FAIL");
        QFile file(cfg);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.cfg);
        EXPECT_EQ(chip->read_flash(0, 1u << 20), flashBefore) << c.says;
    }
}

// With no step selected, the job finishes without any status and without any outcome for the
// plugged bridge.
TEST_F(JobSequenceTest, NoStepReportsOnlyTheEnd) {
    bus->add_bridge({});
    data.settings.MenuUpdate = menu_update::kParallel;
    run_job();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(outcome.empty());
}

// Restarts without delay: the device is back before the worker starts waiting.
class ImmediateRestartTest : public JobRunTest {
protected:
    // The 0 passed to JobRunTest gives restarts without delay, so a device can be back before its
    // worker starts waiting.
    ImmediateRestartTest() : JobRunTest(0) {}
};

// In golden mode two bridges restart without delay, and both must still pass, so an arrival that
// lands before the wait begins still ends that wait.
TEST_F(ImmediateRestartTest, ArrivalBeforeTheWaitIsNotLost) {
    auto a = bus->add_bridge({});
    auto b = bus->add_bridge({});
    data.settings.MenuUpdate |= menu_update::kGoldenBinary;
    run_job();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome[path_of(*a)].pass) << outcome[path_of(*a)].reason.toStdString();
    EXPECT_TRUE(outcome[path_of(*b)].pass) << outcome[path_of(*b)].reason.toStdString();
}

} // namespace
} // namespace job_test
