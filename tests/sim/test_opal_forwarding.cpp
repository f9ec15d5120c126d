// The chip hands Opal operations to the drive behind it and reports refusals in the sense data.
// The drive here is a recorder; the Opal drive model has tests of its own.

#include "sim_harness.h"

#include "sim/opal_drive.h"

namespace sim_test {
namespace {

// Stands in for the Opal drive behind the bridge. It records each read and write into the
// fixture's `calls`, counts power cycles through `power_cycles`, and answers every operation with
// `next`, which a test may change between commands. `save` and `load` keep nothing.
struct RecordingDrive : sim::OpalDrive {
    struct Call {
        bool write;
        std::uint8_t operation;
        std::vector<std::uint8_t> data;
    };
    // These point at the fixture's own members, so the records stay readable after the drive is
    // moved into the bridge.
    std::vector<Call>* calls;
    int* power_cycles;
    sim::OpalOutcome next = sim::OpalOutcome::done();

    RecordingDrive(std::vector<Call>* c, int* p) : calls(c), power_cycles(p) {}
    // Fills the buffer with the operation number plus the offset, wrapping at 256. The test can
    // then tell which operation arrived: for operation 19, byte 0 is 19 and byte 5 is 24.
    sim::OpalOutcome read(std::uint8_t op, std::uint8_t* data, std::uint32_t length) override {
        for (std::uint32_t i = 0; i < length; ++i)
            data[i] = static_cast<std::uint8_t>(op + i);
        // Reads record only their direction and operation, never the bytes handed back.
        calls->push_back({false, op, {}});
        return next;
    }
    sim::OpalOutcome write(std::uint8_t op, const std::uint8_t* data,
                           std::uint32_t length) override {
        calls->push_back({true, op, std::vector<std::uint8_t>(data, data + length)});
        return next;
    }
    void power_cycle() override { ++*power_cycles; }
    nlohmann::json save(const std::filesystem::path&) const override { return {}; }
    bool load(const nlohmann::json&, const std::filesystem::path&, std::string*) override {
        return true;
    }
};

// Enables the firmware by writing its signature into the configuration page of disk 1 and
// restarting it. It then opens disk 1 again and keeps that handle in `h` for the tests.
class OpalForwarding : public SimTest {
protected:
    OpalForwarding() {
        bridge = bus->add_bridge({});
        dHandle& rom = open(disk(1));
        EXPECT_EQ(write_memory(rom, kConfigPage, signature(kFirmwareMagic, 0)), 0);
        restart(rom);
        h = &open(disk(1));
    }
    std::shared_ptr<sim::Bridge> bridge;
    dHandle* h = nullptr;
    std::vector<RecordingDrive::Call> calls;
    int power_cycles = 0;
};

TEST_F(OpalForwarding, WithoutADriveOpalCommandsAreIllegalRequests) {
    // The last argument is the operation number the drive receives. With no drive attached, the
    // command fails with rc 2 and sense key 0x05, just as a drive's illegal-request outcome does
    // below.
    const Reply r = vendor_read(*h, 0xA8, 0, 72, 19);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.sense_key(), 0x05);
    EXPECT_EQ(vendor_write(*h, 0x27, 0, std::vector<std::uint8_t>(36), 3).sense_key(), 0x05);
}

TEST_F(OpalForwarding, OperationNumberAndDataReachTheDriveBothWays) {
    bridge->attach_opal_drive(std::make_unique<RecordingDrive>(&calls, &power_cycles));
    const Reply in = vendor_read(*h, 0xA8, 0, 72, 19);
    ASSERT_EQ(in.rc, 0);
    EXPECT_EQ(in.data[0], 19);
    EXPECT_EQ(in.data[5], 24);
    std::vector<std::uint8_t> block(36, 0);
    block[1] = 4;
    // The written block must reach the drive byte for byte, including the 4 set at index 1, under
    // operation 3.
    EXPECT_EQ(vendor_write(*h, 0x27, 0, block, 3).rc, 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].write);
    EXPECT_TRUE(calls[1].write);
    EXPECT_EQ(calls[1].operation, 3);
    EXPECT_EQ(calls[1].data, block);
}

TEST_F(OpalForwarding, RefusalsBecomeSenseData) {
    auto drive = std::make_unique<RecordingDrive>(&calls, &power_cycles);
    RecordingDrive* d = drive.get();
    bridge->attach_opal_drive(std::move(drive));

    // A method status becomes sense key 0x09 with a nonzero ASC, and its number is carried in the
    // ASCQ: status 18 gives ASCQ 18.
    d->next = sim::OpalOutcome::method_status(18);
    const Reply locked = vendor_write(*h, 0x27, 0, std::vector<std::uint8_t>(52), 11);
    EXPECT_EQ(locked.rc, 2);
    EXPECT_EQ(locked.sense_key(), 0x09);
    EXPECT_NE(locked.asc(), 0);
    EXPECT_EQ(locked.ascq(), 18);

    d->next = sim::OpalOutcome::illegal_request();
    const Reply bad = vendor_read(*h, 0xA8, 0, 5, 99);
    EXPECT_EQ(bad.rc, 2);
    EXPECT_EQ(bad.sense_key(), 0x05);
}

TEST_F(OpalForwarding, RestartAndUnplugCycleTheDrivesPower) {
    bridge->attach_opal_drive(std::make_unique<RecordingDrive>(&calls, &power_cycles));
    // A restart counts one power cycle and an unplug counts another. Plugging the bridge back in
    // adds none.
    restart(*h);
    EXPECT_EQ(power_cycles, 1);
    bus->unplug(*bridge);
    EXPECT_EQ(power_cycles, 2);
    bus->plug(*bridge);
    EXPECT_EQ(power_cycles, 2);
}

} // namespace
} // namespace sim_test
