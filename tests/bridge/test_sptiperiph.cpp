// eFuse programming, the IC uuid and the user UUID against the virtual bridge.
#include "sptiperiph.h"

#include "log_capture.h"
#include "recording_device_io.h"

#include "platform/random_source.h"
#include "platform/services.h"
#include "platform/sim/backend.h"
#include "sim/bus.h"
#include "virtual_bus.h"

#include <boost/uuid/entropy_error.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace {

using testing_support::LogCapture;
using testing_support::RecordingDeviceIo;
using testing_support::TappedRequest;

// These opcode and sub-command bytes are what recorded requests and injected faults are matched
// on: program commands go under kWrite, and eFuse and IC uuid reads under kRead.
constexpr std::uint8_t kWrite = 0xE3;
constexpr std::uint8_t kRead = 0xE2;
constexpr std::uint8_t kProgram = 0x17;
constexpr std::uint8_t kEfuseRead = 0x96;
constexpr std::uint8_t kIcUuid = 0xC3;
// Each programmed byte logs one line holding this text, then the address and value, as in ") 0x80
// = 0xa0".
constexpr const char* kProgramLog = "]SptiPeriph::efuse_write::<lambda_1>::operator ()(";

// The system's random source as a test sets it up: given bytes, or a failing request.
class ScriptedRandom : public platform::RandomSource {
public:
    // Bytes are handed out in order across all fill calls; at() throws once the list runs out.
    std::vector<std::uint8_t> bytes;
    std::string failure; // non-empty: every request fails with this text

    // The error text is set only when the fill fails; on success, out gets the next length bytes.
    bool fill(std::uint8_t* out, std::size_t length, std::string* error) override {
        if (!failure.empty()) {
            *error = failure;
            return false;
        }
        for (std::size_t i = 0; i < length; ++i)
            out[i] = bytes.at(next_++);
        return true;
    }

private:
    std::size_t next_ = 0;
};

// A flash image whose signature area names the normal firmware, so that the chip boots it.
std::vector<std::uint8_t> firmware_flash() {
    // The flash is erased (0xFF) apart from the eight signature bytes at 0x4000.
    std::vector<std::uint8_t> flash(0x4000 + 2048, 0xFF);
    const std::uint8_t signature[8] = {0x36, 0x31, 0x46, 0x97, 0, 0, 0, 0}; // magic, kind 0
    std::copy(std::begin(signature), std::end(signature), flash.begin() + 0x4000);
    return flash;
}

class Efuse : public ::testing::Test {
protected:
    // The bus runs this callback when it builds its services: the recorder wraps the device I/O it
    // was given and replaces it, and the scripted random source is installed. Every device request
    // is then recorded in tap.
    explicit Efuse(bool firmware = false)
        : virtual_bus({}, [this](platform::Services& services) {
              tap = std::make_shared<RecordingDeviceIo>(services.device_io);
              services.device_io = tap;
              services.random = random;
          }) {
        sim::BridgeConfig config;
        // Without an image, the chip runs its boot ROM; with one, it runs firmware, which changes
        // the commands efuse_read_ic_uuid uses.
        if (firmware)
            config.flash_image = firmware_flash();
        bridge = bus->add_bridge(config);
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a constructor.
        EXPECT_EQ(h.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    }
    ~Efuse() override { h.close_device(); }

    // Reads straight from the simulated bridge, so checking the eFuse adds no requests to tap.
    std::vector<std::uint8_t> efuse(std::uint16_t from, std::size_t n) const {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(bridge->efuse(static_cast<std::uint16_t>(from + i)));
        return out;
    }
    // The addresses of the program commands, in the order they were sent.
    std::vector<std::uint32_t> programmed_addresses() const {
        std::vector<std::uint32_t> out;
        for (const TappedRequest& r : tap->vendor(kWrite, kProgram))
            out.push_back(r.address());
        return out;
    }

    // Before the bus: its services are made with them.
    std::shared_ptr<RecordingDeviceIo> tap;
    std::shared_ptr<ScriptedRandom> random = std::make_shared<ScriptedRandom>();
    testing_support::VirtualBus virtual_bus;
    std::shared_ptr<sim::Bus>& bus = virtual_bus.bus;
    std::shared_ptr<sim::Bridge> bridge;
    dHandle h;
    SptiPeriph periph;
};

class EfuseOnFirmware : public Efuse {
protected:
    EfuseOnFirmware() : Efuse(true) {}
};

TEST_F(Efuse, FreshChipGetsTheUuidInSixteenProgramCommandsInOrder) {
    for (int i = 0; i < 16; ++i)
        random->bytes.push_back(static_cast<std::uint8_t>(0xA0 + i * 3));
    LogCapture log;

    ASSERT_EQ(periph.efuse_write_user_uuid(h), 0);

    std::vector<std::uint32_t> expected_addresses;
    for (std::uint32_t a = 0x80; a <= 0x8F; ++a)
        expected_addresses.push_back(a);
    EXPECT_EQ(programmed_addresses(), expected_addresses);

    // The source's bytes in order, with the version and variant bits of a version-4 UUID.
    std::vector<std::uint8_t> expected = random->bytes;
    // Byte 6: 0xB2 becomes 0x02 | 0x40 = 0x42. Byte 8: 0xB8 keeps 0x38 | 0x80 = 0xB8.
    expected[6] = static_cast<std::uint8_t>((expected[6] & 0x0F) | 0x40);
    expected[8] = static_cast<std::uint8_t>((expected[8] & 0x3F) | 0x80);
    EXPECT_EQ(efuse(0x80, 16), expected);
    // The byte after the sixteen stays unprogrammed.
    EXPECT_EQ(efuse(0x90, 1), std::vector<std::uint8_t>{0xFF});

    const auto lines = log.matching(kProgramLog);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_NE(lines[0].find("[CRITICAL]"), std::string::npos);
    EXPECT_NE(lines[0].find(") 0x80 = 0xa0\n"), std::string::npos) << lines[0];
    // The last byte needs no version or variant change, so it logs its random value 0xcd
    // unaltered.
    EXPECT_NE(lines[15].find(") 0x8f = 0xcd\n"), std::string::npos) << lines[15];
    EXPECT_EQ(log.lines().size(), 16u); // the generated UUID itself is not logged
}

TEST_F(Efuse, ChipWhoseFirstUuidByteIsProgrammedIsLeftUntouched) {
    std::uint8_t earlier = 0x5A;
    ASSERT_EQ(periph.efuse_write(h, 0x80, &earlier, 1), 0);
    random->bytes.assign(16, 0x11);
    // The earlier write is cleared from the record, so only the UUID attempt's requests are
    // checked.
    tap->clear();
    LogCapture log;

    EXPECT_EQ(periph.efuse_write_user_uuid(h), -1);

    EXPECT_TRUE(programmed_addresses().empty());
    EXPECT_EQ(efuse(0x80, 1), std::vector<std::uint8_t>{0x5A});
    EXPECT_EQ(efuse(0x81, 15), std::vector<std::uint8_t>(15, 0xFF));
    const auto lines = log.lines();
    // The refusal logs exactly two lines: the byte found programmed, then the error.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("]SptiPeriph::efuse_is_written("), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(") 0x80 was written.(val = 0x5a)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("]SptiPeriph::efuse_write_user_uuid("), std::string::npos);
    EXPECT_NE(lines[1].find(") Error(-1)"), std::string::npos) << lines[1];
}

TEST_F(Efuse, StartAddressWrapsAtSixteenBits) {
    std::uint8_t data[2] = {0x12, 0x34};
    ASSERT_EQ(periph.efuse_write(h, 0xFFFF, data, 2), 0);
    // The address after 0xFFFF is 0x0000.
    EXPECT_EQ(programmed_addresses(), (std::vector<std::uint32_t>{0xFFFF, 0x0000}));
    EXPECT_EQ(bridge->efuse(0xFFFF), 0x12);
    EXPECT_EQ(bridge->efuse(0x0000), 0x34);
}

TEST_F(Efuse, CountZeroSendsNothing) {
    std::uint8_t data = 0;
    // A count of zero sends nothing at all, not even the read that checks a byte.
    EXPECT_EQ(periph.efuse_write(h, 0x80, &data, 0), 0);
    EXPECT_TRUE(tap->requests().empty());
}

TEST_F(Efuse, FailedProgramCommandStopsWithItsResultAndKeepsEarlierBytes) {
    std::uint8_t first[2] = {0x01, 0x02};
    ASSERT_EQ(periph.efuse_write(h, 0x80, first, 2), 0);
    // The fault is added after the first write succeeds, so it hits only the later program
    // commands.
    bridge->faults().add(sim::Fault::check_condition_on(sim::FaultMatch::vendor(kWrite, kProgram),
                                                        sim::sense::kInvalidFieldInCdb));
    LogCapture log;
    std::uint8_t more[2] = {0x03, 0x04};
    EXPECT_EQ(periph.efuse_write(h, 0x82, more, 2), 2); // CHECK CONDITION
    EXPECT_TRUE(log.contains(") Error writing 0x82 = 0x3"));
    // The failure stops at 0x82, so 0x83 is never sent and stays 0xFF. The log shows the value
    // without a leading zero.
    EXPECT_EQ(efuse(0x80, 4), (std::vector<std::uint8_t>{0x01, 0x02, 0xFF, 0xFF}));

    // A second UUID attempt meets the bytes already there and changes nothing.
    random->bytes.assign(16, 0x77);
    EXPECT_EQ(periph.efuse_write_user_uuid(h), -1);
    EXPECT_EQ(efuse(0x80, 4), (std::vector<std::uint8_t>{0x01, 0x02, 0xFF, 0xFF}));
}

TEST_F(Efuse, ReadFailureBeforeProgrammingSendsNoProgramCommand) {
    bridge->faults().add(sim::Fault::system_error_on(sim::FaultMatch::vendor(kRead, kEfuseRead),
                                                     platform::error::kInvalidParameter));
    LogCapture log;
    std::uint8_t data = 0x42;
    // The read leaves its preset 0, which counts as a programmed byte.
    EXPECT_EQ(periph.efuse_write(h, 0x80, &data, 1), -1);
    EXPECT_TRUE(programmed_addresses().empty());
    EXPECT_TRUE(log.contains("]SptiPeriph::efuse_read("));
    EXPECT_TRUE(log.contains(") Error(87)"));
    EXPECT_EQ(bridge->efuse(0x80), 0xFF);
}

TEST_F(Efuse, FailingRandomSourceNamesTheRequestAndProgramsNothing) {
    random->failure = "getrandom failed: Function not implemented (38)";
    try {
        // No request reaches the device, so the UUID bytes are drawn before any eFuse byte is
        // checked.
        periph.efuse_write_user_uuid(h);
        FAIL() << "no entropy error";
    } catch (const boost::uuids::entropy_error& e) {
        EXPECT_NE(std::string(e.what()).find("getrandom"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(tap->requests().empty());
    EXPECT_EQ(efuse(0x80, 16), std::vector<std::uint8_t>(16, 0xFF));
}

TEST_F(Efuse, IcUuidInTheBootRomComesFromTheEfuseWord) {
    std::uint32_t uuid = 0;
    // On the boot ROM chip the word comes from one 4-byte eFuse read at 0xFC; the IC uuid command
    // is not used.
    ASSERT_EQ(periph.efuse_read_ic_uuid(h, &uuid), 0);
    EXPECT_EQ(uuid, bridge->ic_uuid());
    // Lowest address, lowest byte.
    EXPECT_EQ(uuid, static_cast<std::uint32_t>(
                        bridge->efuse(0xFC) | bridge->efuse(0xFD) << 8 | bridge->efuse(0xFE) << 16 |
                        static_cast<std::uint32_t>(bridge->efuse(0xFF)) << 24));
    const auto reads = tap->vendor(kRead, kEfuseRead);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].address(), 0xFCu);
    EXPECT_EQ(reads[0].length, 4u);
    EXPECT_TRUE(tap->vendor(kRead, kIcUuid).empty());
}

TEST_F(Efuse, IcUuidReadFailureInTheBootRomKeepsNone) {
    bridge->faults().add(sim::Fault::system_error_on(sim::FaultMatch::vendor(kRead, kEfuseRead),
                                                     platform::error::kInvalidParameter));
    LogCapture log;
    std::uint32_t uuid = 0;
    // The system error is returned as 87, and uuid is set to IC_UUID_NONE even though it started
    // at 0.
    EXPECT_EQ(periph.efuse_read_ic_uuid(h, &uuid), 87);
    EXPECT_EQ(uuid, IC_UUID_NONE);
    EXPECT_TRUE(log.contains("]SptiPeriph::efuse_read_ic_uuid("));
    EXPECT_TRUE(log.contains(") Error(87)"));
    EXPECT_TRUE(log.contains(") Rom read failed."));
}

TEST_F(EfuseOnFirmware, IcUuidFromTheRunningFirmware) {
    std::uint32_t uuid = 0;
    ASSERT_EQ(periph.efuse_read_ic_uuid(h, &uuid), 0);
    EXPECT_EQ(uuid, bridge->ic_uuid());
    // With firmware running, only the IC uuid command is sent and no eFuse read.
    EXPECT_EQ(tap->vendor(kRead, kIcUuid).size(), 1u);
    EXPECT_TRUE(tap->vendor(kRead, kEfuseRead).empty());
}

TEST_F(EfuseOnFirmware, IcUuidReadFailureThroughTheFirmwareKeepsNone) {
    bridge->faults().add(sim::Fault::check_condition_on(sim::FaultMatch::vendor(kRead, kIcUuid),
                                                        sim::sense::kInvalidOpcode));
    LogCapture log;
    std::uint32_t uuid = 0;
    // A CHECK CONDITION returns 2 here, as it does from efuse_write.
    EXPECT_EQ(periph.efuse_read_ic_uuid(h, &uuid), 2);
    EXPECT_EQ(uuid, IC_UUID_NONE);
    EXPECT_TRUE(log.contains(") Flash read failed."));
}

TEST_F(EfuseOnFirmware, UserUuidIsWrittenWhileTheFirmwareRuns) {
    random->bytes.assign(16, 0xC5);
    ASSERT_EQ(periph.efuse_write_user_uuid(h), 0);
    EXPECT_EQ(programmed_addresses().size(), 16u);
    // Byte 6 (0x86): 0xC5 becomes 0x05 | 0x40 = 0x45. Byte 8 (0x88): 0xC5 becomes 0x05 | 0x80 =
    // 0x85.
    EXPECT_EQ(bridge->efuse(0x86), 0x45);
    EXPECT_EQ(bridge->efuse(0x88), 0x85);
}

} // namespace
