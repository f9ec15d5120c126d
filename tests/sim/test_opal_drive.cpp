// The Opal drive model driven the way the bridge firmware drives it: operation numbers and
// parameter blocks with the host tool's byte layouts.

#include "test_opal_host.h"

#include <gtest/gtest.h>

namespace {

using namespace opal_test;

class OpalDriveTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order. The drive must exist before `host` binds to
    // it, and `msid` and `property` are read through `host`. `property` is the little-endian
    // 32-bit value at the start of the 16-byte properties reply.
    std::unique_ptr<OpalDrive> drive = sim::make_opal_drive(sim::OpalPreset::Factory);
    Host host{*drive};
    Bytes msid = host.msid();
    std::uint32_t property = get_le32(host.receive(kProperties, 16).data());

    // Factory to MBR written and done, as the production step does it.
    void write_mbr(const Bytes& image, std::uint32_t chunk_size = 65536) {
        // This runs the whole production step with `chunk_size`-byte chunks, and asserts that it
        // ends in kDone.
        ASSERT_EQ(provision_shadow_mbr(host, image, chunk_size), kDone);
    }
};

TEST_F(OpalDriveTest, FactoryDriveDescribesItself) {
    const Bytes discovery = host.receive(kDiscovery, 72);
    // Bytes 0–1 of discovery hold the feature code in big-endian order, and byte 2 carries the
    // drive's flags.
    EXPECT_EQ(discovery[0] << 8 | discovery[1], 0x0203); // Opal SSC 2 feature
    EXPECT_EQ(discovery[2], kOpal);

    const Bytes identify = host.receive(kIdentify, 71);
    // Identify holds the 22-character model name at bytes 28 to 49.
    EXPECT_EQ(std::string(identify.begin() + 28, identify.begin() + 50), "Virtual Opal SSD 512GB");

    EXPECT_LT(property, 65536u); // a full 64 KiB bridge buffer sends unframed chunks
    EXPECT_EQ(msid.size(), 32u);

    const sim::OpalDriveStatus status = sim::opal_drive_status(*drive);
    EXPECT_TRUE(status.opal_supported);
    EXPECT_TRUE(status.sid_pin_is_msid);
    EXPECT_FALSE(status.locking_sp_active);
    EXPECT_FALSE(status.shadow_mbr_active());
    // The shadow MBR table is 128 MiB. The chunk tests use this figure for their bounds.
    EXPECT_EQ(status.mbr_table_size, 128u * 1024 * 1024);
}

TEST_F(OpalDriveTest, FromFactoryToMbrDoneAndBackToFactory) {
    EXPECT_FALSE(host.mbr_shadow_in_use());
    EXPECT_EQ(host.take_ownership(msid), kDone);
    EXPECT_EQ(host.activate(msid), kDone);
    EXPECT_EQ(host.flags(), kOpal | kLockingEnabled);
    EXPECT_EQ(host.range_setup(msid), kDone);
    EXPECT_EQ(host.mbr_enable(msid), kDone);
    EXPECT_EQ(host.flags(), kOpal | kLockingEnabled | kMbrEnabledFlag);
    EXPECT_TRUE(sim::opal_drive_status(*drive).shadow_mbr_active());

    const Bytes image = random_image(150000, 1);
    // Each 65536-byte chunk carries 65536 − 56 = 65480 data bytes. The 150000-byte image therefore
    // goes out as 65480 + 65480 + 19040.
    ASSERT_EQ(write_image(host, msid, image, 65536, property), kDone);
    EXPECT_EQ(shadow_bytes(*drive, image.size()), image);
    EXPECT_EQ(host.mbr_done(msid), kDone);
    EXPECT_EQ(host.flags(), kOpal | kLockingEnabled | kMbrEnabledFlag | kMbrDoneFlag);
    EXPECT_FALSE(sim::opal_drive_status(*drive).shadow_mbr_active());
    // Done: the host sees the medium, so the tool leaves the drive alone.
    EXPECT_FALSE(host.mbr_shadow_in_use());

    // Re-plugged: done falls back and the shadow MBR shows again.
    drive->power_cycle();
    EXPECT_EQ(host.flags(), kOpal | kLockingEnabled | kMbrEnabledFlag);
    EXPECT_TRUE(sim::opal_drive_status(*drive).shadow_mbr_active());
    EXPECT_TRUE(host.mbr_shadow_in_use());

    EXPECT_EQ(host.revert_locking_sp(msid), kDone);
    EXPECT_EQ(host.flags(), kOpal);
    // Reverting the Locking SP clears the enable flag and zeroes the shadow MBR bytes that had
    // been written.
    EXPECT_EQ(shadow_bytes(*drive, image.size()), Bytes(image.size(), 0));
    EXPECT_EQ(host.revert_tper(msid), kDone);

    const sim::OpalDriveStatus status = sim::opal_drive_status(*drive);
    EXPECT_TRUE(status.sid_pin_is_msid);
    EXPECT_FALSE(status.locking_sp_active);
    EXPECT_EQ(status.mbr_written_size, 0u);
    // The Locking SP was reverted keeping its key, so the user data survived.
    EXPECT_EQ(status.media_key_generation, 0u);

    // A factory drive again: the whole set-up runs a second time.
    write_mbr(random_image(1000, 2));
}

TEST_F(OpalDriveTest, FramedChunksOfASmallBridgeBufferLandInPlace) {
    // 4096-byte chunks: 4002 bytes at 86 first, then 4000 bytes at 88, then 3998 at 90.
    const Bytes image = random_image(4002 + 4000 + 3998 + 10, 3);
    write_mbr(image, 4096);
    EXPECT_EQ(shadow_bytes(*drive, image.size()), image);
    EXPECT_EQ(sim::opal_drive_status(*drive).mbr_written_size, image.size());
}

TEST_F(OpalDriveTest, ImageFillingTheLastChunkExactlyIsStoredWhole) {
    // The last chunk is full, so no chunk carries the last flag; MBR done ends the session.
    const Bytes image = random_image(std::size_t{2} * 65480, 4);
    ASSERT_EQ(host.initial_setup(msid), kDone);
    ASSERT_EQ(write_image(host, msid, image, 65536, property), kDone);
    // The write session is still open after the image is written. mbr_done is what closes it.
    EXPECT_TRUE(sim::opal_drive_status(*drive).mbr_write_session_open);
    EXPECT_EQ(host.mbr_done(msid), kDone);
    EXPECT_FALSE(sim::opal_drive_status(*drive).mbr_write_session_open);
    EXPECT_EQ(shadow_bytes(*drive, image.size()), image);
}

TEST_F(OpalDriveTest, RewritingADoneDriveWithoutReplugSkipsMbrEnable) {
    // This leaves the drive done without a power cycle. The second provisioning must still
    // overwrite the image.
    write_mbr(random_image(5000, 5));
    // Ownership and activation repeat without effect; done is set, so enable is not sent.
    const Bytes second = random_image(3000, 6);
    write_mbr(second);
    EXPECT_EQ(shadow_bytes(*drive, second.size()), second);
}

TEST_F(OpalDriveTest, WrongPasswordIsNotAuthorized) {
    const Bytes wrong = text_bytes("not the msid");
    EXPECT_EQ(host.check_msid(wrong), status(kNotAuthorized));
    EXPECT_EQ(host.activate(wrong), status(kNotAuthorized));
    EXPECT_EQ(host.revert_tper(wrong), status(kNotAuthorized));
    // Activation with the right MSID comes first. Otherwise the Locking SP methods would fail with
    // kInvalidParameter before any password check, as the next test but one shows.
    ASSERT_EQ(host.activate(msid), kDone);
    EXPECT_EQ(host.range_setup(wrong), status(kNotAuthorized));
    EXPECT_EQ(host.mbr_enable(wrong), status(kNotAuthorized));
    EXPECT_EQ(host.mbr_done(wrong), status(kNotAuthorized));
    EXPECT_EQ(host.revert_locking_sp(wrong), status(kNotAuthorized));
    std::uint32_t carried = 0;
    const Bytes image(100, 0x5A);
    // Even a well-formed MBR chunk with the wrong password writes nothing.
    EXPECT_EQ(host.send(kWriteMbr, mbr_chunk(wrong, image, 0, 65536, property, &carried)),
              status(kNotAuthorized));
    EXPECT_EQ(sim::opal_drive_status(*drive).mbr_written_size, 0u);
}

TEST_F(OpalDriveTest, OwnershipWithAPasswordOfItsOwnShutsTheMsidOut) {
    const Bytes owner = text_bytes("owner secret");
    // The SID now has its own password, so every method that signs in with the MSID is refused.
    // revert_tper with the owner password restores the MSID.
    ASSERT_EQ(host.take_ownership(owner), kDone);
    EXPECT_FALSE(sim::opal_drive_status(*drive).sid_pin_is_msid);
    EXPECT_EQ(host.check_msid(msid), status(kNotAuthorized));
    // Taking ownership signs in with the MSID, which no longer works.
    EXPECT_EQ(host.take_ownership(msid), status(kNotAuthorized));
    EXPECT_EQ(host.revert_tper(owner), kDone);
    EXPECT_TRUE(sim::opal_drive_status(*drive).sid_pin_is_msid);
    EXPECT_EQ(host.check_msid(msid), kDone);
}

TEST_F(OpalDriveTest, LockingSpOperationsNeedAnActiveLockingSp) {
    // Each of these is refused with kInvalidParameter before any password is tried, because the
    // Locking SP is not active.
    EXPECT_EQ(host.range_setup(msid), status(kInvalidParameter));
    EXPECT_EQ(host.mbr_enable(msid), status(kInvalidParameter));
    EXPECT_EQ(host.mbr_done(msid), status(kInvalidParameter));
    EXPECT_EQ(host.revert_locking_sp(msid), status(kInvalidParameter));
    std::uint32_t carried = 0;
    EXPECT_EQ(host.send(kWriteMbr, mbr_chunk(msid, Bytes(10, 1), 0, 65536, property, &carried)),
              status(kInvalidParameter));
    // Refused before any sign-in, so nothing counts towards a lock-out.
    EXPECT_FALSE(sim::opal_drive_status(*drive).sid_locked_out);
    EXPECT_EQ(host.flags(), kOpal);
}

TEST_F(OpalDriveTest, ParametersOutsideTheirValuesAreInvalid) {
    // The MSID is 32 bytes. Byte 9 of the 52-byte block is raised to 33, and the drive refuses the
    // block as an invalid parameter.
    Bytes long_count = password_block(52, 9, msid);
    long_count[9] = 33;
    EXPECT_EQ(host.send(kCheckMsid, long_count), status(kInvalidParameter));
    // An empty password is refused as a parameter, not as a failed sign-in.
    EXPECT_EQ(host.take_ownership({}), status(kInvalidParameter));
    // Setting byte 36 of the 37-byte revert block to 1 is refused.
    Bytes tper_keep = password_block(37, 1, msid);
    tper_keep[36] = 1;
    EXPECT_EQ(host.send(kRevertTper, tper_keep), status(kInvalidParameter));

    ASSERT_EQ(host.activate(msid), kDone);
    // The last argument must be 0 or 1, so 2 is invalid for both methods.
    EXPECT_EQ(host.mbr_done(msid, 2), status(kInvalidParameter));
    EXPECT_EQ(host.revert_locking_sp(msid, 2), status(kInvalidParameter));
    Bytes other_range = password_block(72, 9, msid);
    // Byte 8 of the range block set to 1 is refused.
    other_range[8] = 1;
    EXPECT_EQ(host.send(kRangeSetup, other_range), status(kInvalidParameter));
}

TEST_F(OpalDriveTest, RepeatedFailuresLockTheAuthorityOutUntilPowerCycle) {
    const Bytes wrong = text_bytes("guess");
    // Five wrong attempts in a row trigger the lock-out.
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(host.check_msid(wrong), status(kNotAuthorized)) << attempt;
    EXPECT_TRUE(sim::opal_drive_status(*drive).sid_locked_out);
    // Locked out: even the right password is refused, by every SID method.
    EXPECT_EQ(host.check_msid(msid), status(kLockedOut));
    EXPECT_EQ(host.activate(msid), status(kLockedOut));
    EXPECT_EQ(host.take_ownership(msid), status(kLockedOut));
    EXPECT_EQ(host.revert_tper(msid), status(kLockedOut));

    drive->power_cycle();
    EXPECT_FALSE(sim::opal_drive_status(*drive).sid_locked_out);
    EXPECT_EQ(host.check_msid(msid), kDone);
}

TEST_F(OpalDriveTest, ASuccessfulSignInStartsTheCountAgain) {
    const Bytes wrong = text_bytes("guess");
    // Four failures followed by a success, repeated three times, makes 12 wrong attempts in total.
    // No lock-out follows, because each success resets the count below five.
    for (int round = 0; round < 3; ++round) {
        for (int attempt = 0; attempt < 4; ++attempt)
            EXPECT_EQ(host.check_msid(wrong), status(kNotAuthorized));
        EXPECT_EQ(host.check_msid(msid), kDone) << round;
    }
}

TEST_F(OpalDriveTest, LockedOutAdmin1FailsTheRevertWhileSidStillWorks) {
    write_mbr(random_image(700, 7));
    drive->power_cycle();
    const Bytes wrong = text_bytes("guess");
    // mbr_enable signs in as Admin1, so five wrong attempts lock Admin1 out. The power cycle
    // beforehand starts the count fresh.
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(host.mbr_enable(wrong), status(kNotAuthorized));
    EXPECT_TRUE(sim::opal_drive_status(*drive).admin1_locked_out);

    // The SID is a separate authority and still accepts the MSID. Reverting the Locking SP needs
    // Admin1, so it is refused until the next power cycle.
    EXPECT_TRUE(host.mbr_shadow_in_use()); // SID accepts the MSID
    EXPECT_EQ(host.revert_locking_sp(msid), status(kLockedOut));
    drive->power_cycle();
    EXPECT_EQ(host.revert_locking_sp(msid), kDone);
}

TEST_F(OpalDriveTest, RevertsThatDropTheMediaKeyAdvanceItsGeneration) {
    ASSERT_EQ(host.activate(msid), kDone);
    // A revert with argument 0 drops the media key, so the generation goes from 0 to 1.
    EXPECT_EQ(host.revert_locking_sp(msid, 0), kDone);
    EXPECT_EQ(sim::opal_drive_status(*drive).media_key_generation, 1u);
    ASSERT_EQ(host.activate(msid), kDone);
    EXPECT_EQ(host.revert_tper(msid), kDone); // an active Locking SP goes with the TPer
    EXPECT_EQ(sim::opal_drive_status(*drive).media_key_generation, 2u);
    EXPECT_EQ(host.revert_tper(msid), kDone); // nothing active: the user data stays
    EXPECT_EQ(sim::opal_drive_status(*drive).media_key_generation, 2u);
}

// Each chunk test starts with initial_setup done, so MBR chunks are accepted as far as sign-in
// goes.
class OpalChunkTest : public OpalDriveTest {
protected:
    void SetUp() override { ASSERT_EQ(host.initial_setup(msid), kDone); }

    // A chunk with the given header fields and `length` bytes of 0xAB after the head room.
    Bytes chunk(std::uint32_t size, std::uint8_t first, std::uint8_t last, std::uint8_t mode,
                std::uint32_t offset, std::uint32_t length) {
        // The header layout is: first flag at byte 36, last flag at 37, mode at 38, offset as le32
        // at 40, and length as le32 at 48.
        Bytes block = password_block(size, 1, msid);
        block[36] = first;
        block[37] = last;
        block[38] = mode;
        put_le32(&block[40], offset);
        put_le32(&block[48], length);
        return block;
    }
};

TEST_F(OpalChunkTest, DataMustFitTheChunkAndTheTable) {
    struct Case {
        const char* name;
        std::uint32_t size;
        std::uint8_t mode;
        std::uint32_t offset;
        std::uint32_t length;
        std::string expected;
    };
    const std::uint32_t table = 128u * 1024 * 1024;
    const Case cases[] = {
        {"mode 0 fills the chunk", 65536, 0, 0, 65536 - 56, kDone},
        {"mode 0 one byte over", 65536, 0, 0, 65536 - 56 + 1, status(kInvalidParameter)},
        {"mode 1 fills the chunk", 4096, 1, 0, 4096 - 56 - 30 - 8, kDone},
        {"mode 1 into the tail room", 4096, 1, 0, 4096 - 56 - 30 - 8 + 1,
         status(kInvalidParameter)},
        {"mode 1 far offset head", 4096, 1, 8192, 4096 - 56 - 34 - 8, kDone},
        {"mode 1 far offset over", 4096, 1, 8192, 4096 - 56 - 34 - 8 + 1,
         status(kInvalidParameter)},
        {"huge length", 65536, 0, 0, 0xFFFFFFFF, status(kInvalidParameter)},
        {"ends at the table's end", 4096, 0, table - 100, 100, kDone},
        {"ends past the table", 4096, 0, table - 100, 101, status(kInvalidParameter)},
        {"starts past the table", 4096, 0, 0xFFFFFF00, 16, status(kInvalidParameter)},
        {"unknown mode", 4096, 2, 0, 16, status(kInvalidParameter)},
    };
    for (const Case& c : cases) {
        // Each chunk opens its own session, so every case stands alone.
        EXPECT_EQ(host.send(kWriteMbr, chunk(c.size, 1, 1, c.mode, c.offset, c.length)), c.expected)
            << c.name;
    }
    // A first flag of 2 is refused. Only 0 and 1 are accepted.
    Bytes bad_flag = chunk(4096, 2, 1, 0, 0, 16);
    EXPECT_EQ(host.send(kWriteMbr, bad_flag), status(kInvalidParameter));
}

TEST_F(OpalChunkTest, ChunkSizeOutsideTheBridgeBufferRangeIsIllegal) {
    // Sizes outside 4096 to 65536 are rejected as kIllegal, before any parameter check.
    EXPECT_EQ(host.send(kWriteMbr, chunk(4095, 1, 1, 0, 0, 16)), kIllegal);
    EXPECT_EQ(host.send(kWriteMbr, chunk(65537, 1, 1, 0, 0, 16)), kIllegal);
}

TEST_F(OpalChunkTest, ContinuingChunksNeedAnOpenWriteSession) {
    // A continuing chunk (first flag 0) without an open session is treated as unauthorised.
    EXPECT_EQ(host.send(kWriteMbr, chunk(4096, 0, 0, 0, 4000, 16)), status(kNotAuthorized));

    ASSERT_EQ(host.send(kWriteMbr, chunk(4096, 1, 0, 0, 0, 4000)), kDone);
    EXPECT_EQ(host.send(kWriteMbr, chunk(4096, 0, 0, 0, 4000, 16)), kDone);
    drive->power_cycle(); // the session ends with the power
    EXPECT_EQ(host.send(kWriteMbr, chunk(4096, 0, 0, 0, 4016, 16)), status(kNotAuthorized));

    ASSERT_EQ(host.send(kWriteMbr, chunk(4096, 1, 0, 0, 0, 16)), kDone);
    EXPECT_EQ(host.send(kWriteMbr, chunk(4096, 0, 1, 0, 16, 16)), kDone);
    // The last chunk closed it.
    EXPECT_EQ(host.send(kWriteMbr, chunk(4096, 0, 0, 0, 32, 16)), status(kNotAuthorized));
    // The figure 4016 is the end of the first session's writes, 4000 + 16. The second session's
    // writes end at 32 and do not shrink it.
    EXPECT_EQ(sim::opal_drive_status(*drive).mbr_written_size, 4016u);
}

TEST(OpalDriveCommands, UnknownOperationsAndWrongLengthsAreIllegal) {
    auto drive = sim::make_opal_drive(sim::OpalPreset::Factory);
    Host host{*drive};
    struct Case {
        std::uint8_t operation;
        bool data_in;
        std::uint32_t length;
    };
    const Case cases[] = {
        {kDiscovery, true, 72},      {kIdentify, true, 71},
        {kProperties, true, 16},     {kMsid, true, 36},
        {kTakeOwnership, false, 36}, {kActivate, false, 52},
        {kRangeSetup, false, 72},    {kMbrEnable, false, 44},
        {kCheckMsid, false, 52},     {kRevertLockingSp, false, 37},
        {kRevertTper, false, 37},    {kMbrDone, false, 44},
    };
    for (const Case& c : cases) {
        // Each fixed-length operation is sent one byte short and one byte long, and both must be
        // kIllegal.
        for (std::uint32_t length : {c.length - 1, c.length + 1}) {
            std::string outcome;
            if (c.data_in)
                host.receive(c.operation, length, &outcome);
            else
                outcome = host.send(c.operation, Bytes(length, 0));
            EXPECT_EQ(outcome, kIllegal) << int(c.operation) << " length " << length;
        }
        // The other direction does not know the operation.
        std::string outcome;
        if (c.data_in)
            outcome = host.send(c.operation, Bytes(c.length, 0));
        else
            host.receive(c.operation, c.length, &outcome);
        EXPECT_EQ(outcome, kIllegal) << int(c.operation) << " reversed";
    }
    // Operation 99 has no receive form and operation 1 has no send form. Null buffers are also
    // illegal at the drive's own interface.
    std::string outcome;
    host.receive(99, 16, &outcome);
    EXPECT_EQ(outcome, kIllegal);
    EXPECT_EQ(host.send(1, Bytes(36, 0)), kIllegal);
    EXPECT_EQ(describe(drive->read(kDiscovery, nullptr, 72)), kIllegal);
    EXPECT_EQ(describe(drive->write(kCheckMsid, nullptr, 52)), kIllegal);
}

TEST(OpalDriveCommands, PlainDriveShowsNoOpalAndRefusesTheRest) {
    auto drive = sim::make_opal_drive(sim::OpalPreset::NoOpal);
    Host host{*drive};
    std::string outcome;
    // A drive without Opal still answers discovery, with 72 zero bytes, and identify, with a
    // 17-character model name at bytes 28 to 44.
    EXPECT_EQ(host.receive(kDiscovery, 72, &outcome), Bytes(72, 0));
    EXPECT_EQ(outcome, kDone);
    const Bytes identify = host.receive(kIdentify, 71, &outcome);
    EXPECT_EQ(outcome, kDone);
    EXPECT_EQ(std::string(identify.begin() + 28, identify.begin() + 45), "Virtual SSD 512GB");

    // Every other operation, including properties and MSID, is kIllegal. The drive also has no
    // shadow MBR to read.
    host.receive(kProperties, 16, &outcome);
    EXPECT_EQ(outcome, kIllegal);
    host.receive(kMsid, 36, &outcome);
    EXPECT_EQ(outcome, kIllegal);
    const Bytes pwd = text_bytes("anything");
    EXPECT_EQ(host.take_ownership(pwd), kIllegal);
    EXPECT_EQ(host.activate(pwd), kIllegal);
    EXPECT_EQ(host.range_setup(pwd), kIllegal);
    EXPECT_EQ(host.mbr_enable(pwd), kIllegal);
    EXPECT_EQ(host.check_msid(pwd), kIllegal);
    EXPECT_EQ(host.revert_locking_sp(pwd), kIllegal);
    EXPECT_EQ(host.revert_tper(pwd), kIllegal);
    EXPECT_EQ(host.mbr_done(pwd), kIllegal);
    EXPECT_EQ(host.send(kWriteMbr, password_block(4096, 1, pwd)), kIllegal);

    EXPECT_FALSE(sim::opal_drive_status(*drive).opal_supported);
    std::uint8_t byte = 0;
    EXPECT_FALSE(sim::read_shadow_mbr(*drive, 0, &byte, 1));
}

} // namespace
