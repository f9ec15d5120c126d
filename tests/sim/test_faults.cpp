// Injected misbehaviour, as the transport sees it.

#include "sim_harness.h"

#include "log_capture.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace sim_test {
namespace {

using sim::Fault;
using sim::FaultMatch;

// Each test starts with one bridge on disk 1, a handle already open to it, and the transport's log
// captured.
class Faults : public SimTest {
protected:
    Faults() {
        bridge = bus->add_bridge({});
        h = &open(disk(1));
    }
    std::shared_ptr<sim::Bridge> bridge;
    dHandle* h = nullptr;
    testing_support::LogCapture log;
};

// This matches vendor reads of command 0xC2, which the tests use as the flash-id read.
const FaultMatch kFlashId = FaultMatch::vendor(kRead, 0xC2);

TEST_F(Faults, SystemErrorOnceIsCoveredByTheTransportsRetry) {
    bridge->faults().add(Fault::system_error_on(kFlashId, platform::error::kGenFailure, 1));
    EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).rc, 0);
    // The transport retries once, and its log names the error as 0x1f. That is the same code that
    // surfaces as rc 31 when the retry also fails.
    EXPECT_TRUE(log.contains("Retry due to (0x1f)"));
}

TEST_F(Faults, SystemErrorTwiceFailsTheCommand) {
    bridge->faults().add(Fault::system_error_on(kFlashId, platform::error::kGenFailure, 2));
    // The two injected errors exhaust the first attempt and its single retry, so the command fails
    // with 31. The fault's count is then used up.
    EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).rc, 31);
    EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).rc, 0); // used up
}

TEST_F(Faults, IoDeviceErrorAlwaysKeepsFailing) {
    bridge->faults().add(Fault::system_error_on(FaultMatch::vendor(kWrite, 0x23),
                                                platform::error::kIoDevice, sim::kAlways));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vendor_write(*h, 0x23, 0xB35000D8, le32_bytes(1)).rc, 1117);
    EXPECT_EQ(bridge->track_id(), 0u); // a failed request does nothing
    bridge->faults().clear();
    EXPECT_EQ(vendor_write(*h, 0x23, 0xB35000D8, le32_bytes(1)).rc, 0);
}

TEST_F(Faults, CheckConditionCarriesTheGivenSense) {
    bridge->faults().add(Fault::check_condition_on(kFlashId, {0x03, 0x11, 0x02}, 1));
    const Reply r = vendor_read(*h, 0xC2, 0, 4);
    // rc 2 comes with the sense key, ASC and ASCQ exactly as given. The count of 1 lets the next
    // read pass.
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.sense_key(), 0x03);
    EXPECT_EQ(r.asc(), 0x11);
    EXPECT_EQ(r.ascq(), 0x02);
    EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).rc, 0);
}

TEST_F(Faults, ReadBackIsCorruptedTheGivenNumberOfTimes) {
    ASSERT_EQ(write_memory(*h, 0xAC010000, std::vector<std::uint8_t>(4096, 0x42)), 0);
    bridge->faults().add(Fault::corrupt_data_on(FaultMatch::vendor(kRead, 0x92), 2));
    const std::vector<std::uint8_t> good(4096, 0x42);
    // The count of 2 corrupts two read-backs while rc stays 0, so only the data shows the fault.
    // Memory address 0xAC010000 is compared with flash offset 0x10000, which proves the stored
    // bytes are intact.
    EXPECT_EQ(vendor_read(*h, 0x92, 0xAC010000, 4096).rc, 0);
    EXPECT_NE(vendor_read(*h, 0x92, 0xAC010000, 4096).data, good);
    EXPECT_EQ(vendor_read(*h, 0x92, 0xAC010000, 4096).data, good); // the third is right
    EXPECT_EQ(bridge->read_flash(0x10000, 4096), good);            // flash itself is fine
}

TEST_F(Faults, FaultMatchesOnlyItsSubCommand) {
    FaultMatch m = FaultMatch::vendor(kRead, 0xA8);
    // Setting sub_command narrows the match to sub-command 20. On 19, the boot ROM's own answer
    // (sense key 0x05) comes through unchanged.
    m.sub_command = 20;
    bridge->faults().add(Fault::check_condition_on(m, {0x09, 0x80, 0x01}, sim::kAlways));
    // Boot ROM: the Opal commands are unknown anyway; the fault only shows on sub-command 20.
    EXPECT_EQ(vendor_read(*h, 0xA8, 0, 71, 20).sense_key(), 0x09);
    EXPECT_EQ(vendor_read(*h, 0xA8, 0, 72, 19).sense_key(), 0x05);
}

TEST_F(Faults, DeviceThatNeverAnswersInquiryTimesOut) {
    // With no count given, the inquiry keeps timing out on both tries. Vendor commands do not
    // match FaultMatch::inquiry(), so they are unaffected.
    bridge->faults().add(Fault::no_answer_on(FaultMatch::inquiry()));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(inquiry(*h).rc, static_cast<std::int32_t>(platform::error::kSemTimeout));
    EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).rc, 0); // vendor commands still work
}

// A hung device answers nothing until the host gives up: the caller is held for the request's
// time-out (on the bridge's time-out scale) and so is every other caller of the device.
TEST_F(Faults, HungRequestFailsOnlyWhenItsTimeOutHasPassed) {
    sim::Timing timing;
    // 10 s × 0.01 = 100 ms. The assertion below checks time_out_wait against that figure before
    // the timings depend on it.
    timing.time_out_scale = 0.01; // a 10 s time-out passes in 100 ms
    bridge->set_timing(timing);
    const auto wait = sim::time_out_wait(timing, 10);
    ASSERT_EQ(wait, std::chrono::milliseconds(100));
    bridge->faults().add(Fault::no_answer_on(kFlashId, 1));

    using Clock = std::chrono::steady_clock;
    Clock::time_point otherAnswered;
    const Clock::time_point start = Clock::now();
    std::thread other([&] {
        // Another handle's request, sent while the first one hangs, is answered after it.
        dHandle second;
        ASSERT_EQ(second.open_device(disk(1)), 0u);
        // The second handle waits until the hang fault has actually been given. Its read is
        // therefore sent while the first request is stuck and must queue behind it, so both
        // finishing times are at least `wait` after `start`.
        while (bridge->faults().given()[sim::FaultKind::Hang] == 0)
            std::this_thread::yield();
        EXPECT_EQ(vendor_read(second, 0xC2, 0, 4).rc, 0);
        otherAnswered = Clock::now();
    });
    EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).rc,
              static_cast<std::int32_t>(platform::error::kSemTimeout));
    const Clock::time_point hungAnswered = Clock::now();
    other.join();
    EXPECT_GE(hungAnswered - start, wait);
    EXPECT_GE(otherAnswered - start, wait);
    EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).rc, 0); // used up
}

// A request that takes its time holds the device's other requests, not the host's walk of the
// bus: a station enumerating while 31 bridges program flash must not wait for any of them.
TEST_F(Faults, BusIsWalkedWhileARequestHangs) {
    sim::Timing timing;
    // 10 s × 0.3 = 3 s. That is long enough that a bus walk blocked by the hung request would be
    // caught by the `answered` check.
    timing.time_out_scale = 0.3; // the 10 s time-out passes in 3 s
    bridge->set_timing(timing);
    bridge->faults().add(Fault::no_answer_on(kFlashId, 1));

    std::atomic<bool> answered{false};
    std::thread hung([&] {
        EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).rc,
                  static_cast<std::int32_t>(platform::error::kSemTimeout));
        answered = true;
    });
    // The checks begin only once the hang has been given. Presence, the disk check and the
    // topology snapshot must all complete while the hung request is still unanswered.
    while (bridge->faults().given()[sim::FaultKind::Hang] == 0)
        std::this_thread::yield();
    EXPECT_TRUE(bridge->present());
    EXPECT_TRUE(bridge->shows(sim::DriveKind::Disk));
    const sim::TopologySnapshot topology = bus->topology();
    EXPECT_FALSE(answered) << "the walk waited for the hung request";
    EXPECT_FALSE(topology.hubs.empty());
    hung.join();
}

// A device pulled while a request takes its time does not carry the request out: the flash
// keeps what it held.
TEST_F(Faults, WriteToADevicePulledOnItsWayLeavesTheFlashAlone) {
    sim::Timing timing;
    // At 2048 bytes/s, the 4096-byte page takes 2 s to program. That leaves time to unplug the
    // bridge after the write is under way.
    timing.flash_program_bytes_per_second = 2048; // one page takes 2 s to program
    bridge->set_timing(timing);
    // Corrupting data that goes out changes nothing; being taken shows the write has started.
    bridge->faults().add(Fault::corrupt_data_on(FaultMatch::vendor(kWrite, 0x11), 1));
    const std::vector<std::uint8_t> before = bridge->read_flash(0x10000, 4096);

    std::int32_t rc = 0;
    std::thread writer(
        [&] { rc = write_memory(*h, 0xAC010000, std::vector<std::uint8_t>(4096, 0x42)); });
    // The flip counter rises once the outgoing write has been taken. At that point the write is in
    // progress, so unplugging now tests a pull partway through.
    while (bridge->faults().given()[sim::FaultKind::Flip] == 0)
        std::this_thread::yield();
    bus->unplug(*bridge);
    writer.join();
    EXPECT_EQ(rc, static_cast<std::int32_t>(platform::error::kDeviceNotConnected));
    EXPECT_EQ(bridge->read_flash(0x10000, 4096), before);
}

TEST_F(Faults, DeviceStaysAwayAfterARestartUntilPluggedAgain) {
    // After one restart, the StayAway effect keeps the bridge off the bus, and opening disk 1
    // fails with kFileNotFound until plug(). The second restart brings it back, so the effect
    // applied only once.
    bridge->faults().add(sim::RestartFault{sim::RestartFault::Effect::StayAway});
    restart(*h);
    EXPECT_FALSE(bridge->present());
    dHandle gone;
    EXPECT_EQ(gone.open_device(disk(1)), platform::error::kFileNotFound);
    bus->plug(*bridge);
    EXPECT_TRUE(bridge->present());
    dHandle& back = open(disk(1));
    restart(back);
    EXPECT_TRUE(bridge->present()); // once only
}

TEST_F(Faults, DeviceComesBackInAnotherBootMode) {
    ASSERT_EQ(write_memory(*h, kConfigPage, signature(kFirmwareMagic, 0)), 0);
    // This comes back in Golden mode once. The firmware signature was written first, so the next
    // plain restart returns to Flash mode. In Golden mode, vendor read 0xA6 answers 2.
    bridge->faults().add(
        sim::RestartFault{sim::RestartFault::Effect::BootAs, sim::BootMode::Golden, 1});
    restart(*h);
    EXPECT_EQ(bridge->boot_mode(), sim::BootMode::Golden);
    dHandle& again = open(disk(1));
    EXPECT_EQ(vendor_read(again, 0xA6, 0, 1).data[0], 2);
    restart(again);
    EXPECT_EQ(bridge->boot_mode(), sim::BootMode::Flash);
}

// Results of 200 flash-id reads under random faults: 0, or the error the device gave.
std::vector<std::int32_t> random_run(sim::Bridge& bridge, dHandle& h, std::uint64_t seed) {
    // The rates are 10% I/O errors, 10% sense errors and 5% hangs, drawn from `seed`. The return
    // codes of all 200 reads are kept in order, so two runs can be compared exactly.
    sim::FaultRates rates;
    rates[sim::FaultKind::Io] = 0.1;
    rates[sim::FaultKind::Sense] = 0.1;
    rates[sim::FaultKind::Hang] = 0.05;
    bridge.faults().set_random(rates, seed);
    constexpr int kReads = 200;
    std::vector<std::int32_t> results;
    results.reserve(kReads);
    for (int i = 0; i < kReads; ++i)
        results.push_back(vendor_read(h, 0xC2, 0, 4).rc);
    return results;
}

TEST_F(Faults, RandomFaultsFollowTheirSeedAndAreCounted) {
    const std::vector<std::int32_t> first = random_run(*bridge, *h, 7);
    const sim::FaultCounts given = bridge->faults().given();
    // Each kind with a nonzero rate fired at least once. Flips had rate 0, and the flash-id read
    // is never corrupted.
    EXPECT_GT(given[sim::FaultKind::Io], 0u);
    EXPECT_GT(given[sim::FaultKind::Sense], 0u);
    EXPECT_GT(given[sim::FaultKind::Hang], 0u);
    EXPECT_EQ(given[sim::FaultKind::Flip], 0u);
    const auto failed = std::count_if(first.begin(), first.end(), [](auto rc) { return rc != 0; });
    // Of 200 reads, the failures must fall strictly between 10 and 150. That bound is loose enough
    // for the 25% combined rate.
    EXPECT_GT(failed, 10);
    EXPECT_LT(failed, 150);
    EXPECT_EQ(random_run(*bridge, *h, 7), first);
    EXPECT_NE(random_run(*bridge, *h, 8), first);
    // The counts' text form starts with the I/O count, written as "io ".
    EXPECT_EQ(bridge->faults().given().text().rfind("io ", 0), 0u);
    bridge->faults().clear();
    EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).rc, 0);
}

TEST_F(Faults, RandomFlipsOnlyTouchDataThatComesBack) {
    ASSERT_EQ(write_memory(*h, 0xAC010000, std::vector<std::uint8_t>(4096, 0x42)), 0);
    sim::FaultRates rates;
    rates[sim::FaultKind::Flip] = 1.0;
    bridge->faults().set_random(rates, 1);
    // With a flip rate of 1.0, a write still draws no fault, because no data comes back from it.
    // The total count stays 0.
    EXPECT_EQ(vendor_write(*h, 0x23, 0xB35000D8, le32_bytes(1)).rc, 0);
    EXPECT_EQ(bridge->faults().given().total(), 0u);
    const Reply r = vendor_read(*h, 0x92, 0xAC010000, 4096);
    EXPECT_EQ(r.rc, 0);
    // A single flip touches exactly one byte, so 4095 of the 4096 bytes still read 0x42.
    EXPECT_EQ(std::count(r.data.begin(), r.data.end(), 0x42), 4095);
    EXPECT_EQ(bridge->faults().given()[sim::FaultKind::Flip], 1u);

    // Random flips land anywhere, so two bad reads of one block rarely agree.
    std::set<std::ptrdiff_t> flipped;
    for (int i = 0; i < 8; ++i) {
        const Reply again = vendor_read(*h, 0x92, 0xAC010000, 4096);
        const auto bad = std::find_if(again.data.begin(), again.data.end(),
                                      [](std::uint8_t b) { return b != 0x42; });
        ASSERT_NE(bad, again.data.end());
        flipped.insert(bad - again.data.begin());
    }
    // Eight bad reads must land on more than four distinct first-bad positions. Flips that always
    // hit the same place would fail this.
    EXPECT_GT(flipped.size(), 4u);
}

TEST_F(Faults, AnAddedFlipHitsTheByteItNames) {
    ASSERT_EQ(write_memory(*h, 0xAC010000, std::vector<std::uint8_t>(4096, 0x42)), 0);
    // Faults apply in the order they were added. The first fault names byte 5000, which is taken
    // modulo the 4096-byte reply to give 904. The second fault has no byte given and hits the
    // middle byte, 2048. Each named byte is XORed with 0x5A.
    bridge->faults().add(Fault::corrupt_data_on(FaultMatch::vendor(kRead, 0x92), 1, 5000));
    bridge->faults().add(Fault::corrupt_data_on(FaultMatch::vendor(kRead, 0x92)));
    const Reply named = vendor_read(*h, 0x92, 0xAC010000, 4096);
    EXPECT_EQ(named.data[5000 % 4096], 0x42 ^ 0x5A);
    const Reply middle = vendor_read(*h, 0x92, 0xAC010000, 4096);
    EXPECT_EQ(middle.data[2048], 0x42 ^ 0x5A);
}

TEST_F(Faults, RandomRestartFaults) {
    ASSERT_EQ(write_memory(*h, kConfigPage, signature(kFirmwareMagic, 0)), 0);
    sim::FaultRates rates;
    rates[sim::FaultKind::NoReturn] = 1.0;
    // The signature is in flash, so without the fault the bridge would come back. With NoReturn at
    // rate 1.0, it stays away and the fault is counted once.
    bridge->faults().set_random(rates, 3);
    restart(*h);
    EXPECT_FALSE(bridge->present());
    EXPECT_EQ(bridge->faults().given()[sim::FaultKind::NoReturn], 1u);

    // The rates are reset before BootMode is set, so only the boot-mode fault can fire on the next
    // restart. The bridge is present again afterwards.
    rates = sim::FaultRates{};
    rates[sim::FaultKind::BootMode] = 1.0;
    bridge->faults().set_random(rates, 3);
    bus->plug(*bridge);
    restart(open(disk(1)));
    EXPECT_TRUE(bridge->present());
    EXPECT_EQ(bridge->faults().given()[sim::FaultKind::BootMode], 1u);
}

TEST_F(Faults, RequestSlowerThanItsTimeOutFails) {
    sim::Timing slow;
    // A 1 µs latency is enough, because the pass-through below is given a 0-second time-out.
    slow.command_latency = std::chrono::microseconds(1);
    bridge->set_timing(slow);
    std::uint8_t id[4] = {};
    // A time-out of 0 seconds: any latency exceeds it.
    EXPECT_EQ(scsi_pass_through(*h, vendor_cdb(kRead, 0xC2, 0, 0, 4), id, 4, SCSI_IOCTL_DATA_IN, 0,
                                0, nullptr),
              static_cast<std::int32_t>(platform::error::kSemTimeout));
    // The normal helper's time-out easily covers 1 µs, so the same request passes.
    EXPECT_EQ(vendor_read(*h, 0xC2, 0, 4).rc, 0);
}

TEST(Timing, TimeOutsPassOnTheBridgesScale) {
    sim::Timing t;
    // The default scale is a thousandth, so 10 s becomes 10 ms. A scale of 1 keeps the full 10 s,
    // and a scale of 0 means no wait.
    EXPECT_EQ(sim::time_out_wait(t, 10), std::chrono::milliseconds(10)); // a thousandth
    t.time_out_scale = 1.0;
    EXPECT_EQ(sim::time_out_wait(t, 10), std::chrono::seconds(10));
    t.time_out_scale = 0;
    EXPECT_EQ(sim::time_out_wait(t, 10).count(), 0);
}

TEST(Timing, DurationAddsLatencyTransferAndProgramming) {
    sim::Timing t;
    // Default timing has zero latency and no rate limits, so even 64 KiB with programming takes no
    // time.
    EXPECT_EQ(sim::request_duration(t, 65536, true).count(), 0);
    t.command_latency = std::chrono::microseconds(100);
    t.transfer_bytes_per_second = 1000000;
    t.flash_program_bytes_per_second = 500000;
    // The result is in microseconds. Latency is 100, and transfer is 1000 bytes at 1e6 B/s = 1000.
    // With the flag set, programming 1000 bytes at 5e5 B/s adds 2000, for 3100 in total.
    EXPECT_EQ(sim::request_duration(t, 1000, false).count(), 100 + 1000);
    EXPECT_EQ(sim::request_duration(t, 1000, true).count(), 100 + 1000 + 2000);
}

} // namespace
} // namespace sim_test
