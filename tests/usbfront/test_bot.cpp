// Bulk-Only Transport as the host's usb-storage driver sees it: data, residue, status, stalls
// and reset recovery, against a target that answers what the test says.

#include "usbfront/bot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using usbfront::BulkOnlyTarget;
using usbfront::DataDirection;
using usbfront::ScsiAnswer;

// A ScsiTarget whose direction and answer the test sets directly; it counts execute calls and
// captures data-out.
struct FakeTarget : usbfront::ScsiTarget {
    DataDirection dir = DataDirection::In;
    ScsiAnswer reply;
    std::vector<std::uint8_t> fill; // data-in the device has
    std::vector<std::uint8_t> got;  // data-out it received
    int calls = 0;

    // Ignores the CDB, so a test can make the device disagree with the direction flag in the CBW.
    DataDirection direction(const std::uint8_t*, std::uint8_t) const override { return dir; }
    ScsiAnswer execute(std::uint8_t, const std::uint8_t*, std::uint8_t, bool data_in,
                       std::vector<std::uint8_t>& data) override {
        // Tests read this to check that execute is deferred until data-out is complete, or skipped
        // on a phase error.
        ++calls;
        // Data-in with fill copies at most the smaller of the two sizes into the buffer; every
        // other call, including data-in without fill, stores the buffer in got.
        if (data_in && !fill.empty() && !data.empty())
            std::memcpy(data.data(), fill.data(), std::min(fill.size(), data.size()));
        else
            got = data;
        return reply;
    }
};

// Builds a 31-byte CBW: little-endian signature at 0, tag at 4 and transfer length at 8, the
// direction flag at 12, a CDB length of 6 at 14 and the opcode at 15; the LUN at 13 stays 0.
std::vector<std::uint8_t> cbw(std::uint32_t tag, std::uint32_t length, bool in,
                              std::uint8_t op = 0x12, std::uint32_t signature = 0x43425355) {
    std::vector<std::uint8_t> b(31, 0);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<std::uint8_t>(signature >> (8 * i));
        b[4 + i] = static_cast<std::uint8_t>(tag >> (8 * i));
        b[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    b[12] = in ? 0x80 : 0x00;
    b[14] = 6;
    b[15] = op;
    return b;
}

struct Csw {
    std::uint32_t tag, residue;
    std::uint8_t status;
};

// Asks bulk-in for 13 bytes, checks the signature, and decodes the tag at 4, the residue at 8 and
// the status at 12.
Csw read_csw(BulkOnlyTarget& bot) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(bot.on_in(13, &out));
    EXPECT_EQ(out.size(), 13u);
    auto le = [&](int at) {
        return std::uint32_t(out[at]) | std::uint32_t(out[at + 1]) << 8 |
               std::uint32_t(out[at + 2]) << 16 | std::uint32_t(out[at + 3]) << 24;
    };
    EXPECT_EQ(le(0), 0x53425355u);
    return {le(4), le(8), out[12]};
}

// The host's length equals what the device sends, so the residue is 0 and the target is idle after
// the status.
TEST(BulkOnly, DataInOfTheHostsLengthPassesWithoutResidue) {
    FakeTarget t;
    t.fill.assign(36, 0xAB);
    t.reply = {0, 36};
    BulkOnlyTarget bot(t);
    auto c = cbw(7, 36, true);
    ASSERT_TRUE(bot.on_out(c.data(), c.size()));
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(bot.on_in(36, &data));
    EXPECT_EQ(data, std::vector<std::uint8_t>(36, 0xAB));
    const Csw s = read_csw(bot);
    EXPECT_EQ(s.tag, 7u);
    EXPECT_EQ(s.residue, 0u);
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(bot.idle());
}

// 96 bytes are asked for and 18 sent, so the short transfer ends the data phase and the residue is
// 96 − 18 = 78.
TEST(BulkOnly, ShortDataInEndsThePhaseAndTheResidueSaysHowMuchWasMissing) {
    FakeTarget t;
    t.fill.assign(18, 0x70);
    t.reply = {0, 18}; // REQUEST SENSE for 96 bytes: the device has 18
    BulkOnlyTarget bot(t);
    auto c = cbw(1, 96, true, 0x03);
    ASSERT_TRUE(bot.on_out(c.data(), c.size()));
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(bot.on_in(96, &data));
    EXPECT_EQ(data.size(), 18u);
    const Csw s = read_csw(bot);
    EXPECT_EQ(s.residue, 78u);
    EXPECT_EQ(s.status, 0);
}

// A failed command with no data stalls bulk-in (0x81) instead of sending the status; only
// clear_halt lets the CSW out, with status 1 and the whole 512 as residue.
TEST(BulkOnly, AFailedCommandWithNoDataStallsInAndTheStatusFollowsTheClearedHalt) {
    FakeTarget t;
    t.reply = {2, 0};
    BulkOnlyTarget bot(t);
    auto c = cbw(2, 512, true, 0x28);
    ASSERT_TRUE(bot.on_out(c.data(), c.size()));
    std::vector<std::uint8_t> data;
    EXPECT_FALSE(bot.on_in(512, &data));
    EXPECT_TRUE(bot.halted(0x81));
    EXPECT_FALSE(bot.on_in(13, &data)) << "stays stalled until the host clears it";
    bot.clear_halt(0x81);
    const Csw s = read_csw(bot);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.residue, 512u);
}

// 512 of 1024 bytes is a whole packet, so a short packet cannot mark the end; the next request
// stalls instead and the residue is 1024 − 512 = 512.
TEST(BulkOnly, LessDataAtAPacketBoundaryStallsTheNextRequest) {
    FakeTarget t;
    t.fill.assign(512, 1);
    t.reply = {0, 512};
    BulkOnlyTarget bot(t);
    auto c = cbw(3, 1024, true);
    ASSERT_TRUE(bot.on_out(c.data(), c.size()));
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(bot.on_in(512, &data));
    EXPECT_EQ(data.size(), 512u);
    EXPECT_FALSE(bot.on_in(512, &data));
    bot.clear_halt(0x81);
    const Csw s = read_csw(bot);
    EXPECT_EQ(s.residue, 512u);
    EXPECT_EQ(s.status, 0);
}

// Out data arriving in two 512-byte pieces is collected before execute runs, so got holds both
// pieces in order.
TEST(BulkOnly, DataOutInPiecesReachesTheTargetWhole) {
    FakeTarget t;
    t.dir = DataDirection::Out;
    t.reply = {0, 1024};
    BulkOnlyTarget bot(t);
    auto c = cbw(4, 1024, false, 0x2A);
    ASSERT_TRUE(bot.on_out(c.data(), c.size()));
    std::vector<std::uint8_t> half(512, 0x11), other(512, 0x22);
    ASSERT_TRUE(bot.on_out(half.data(), half.size()));
    EXPECT_EQ(t.calls, 0);
    ASSERT_TRUE(bot.on_out(other.data(), other.size()));
    ASSERT_EQ(t.got.size(), 1024u);
    EXPECT_EQ(t.got[0], 0x11);
    EXPECT_EQ(t.got[1023], 0x22);
    const Csw s = read_csw(bot);
    EXPECT_EQ(s.residue, 0u);
    EXPECT_EQ(s.status, 0);
}

// With no data phase the CSW follows the CBW directly.
TEST(BulkOnly, NoDataCommandPasses) {
    FakeTarget t;
    t.dir = DataDirection::None;
    t.reply = {0, 0};
    BulkOnlyTarget bot(t);
    auto c = cbw(5, 0, false, 0x00);
    ASSERT_TRUE(bot.on_out(c.data(), c.size()));
    const Csw s = read_csw(bot);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.residue, 0u);
}

// The CBW says in but the device says out: the command is not executed, bulk-in stalls, and the
// CSW after the cleared halt carries status 2.
TEST(BulkOnly, HostAndDeviceDisagreeingOnTheDirectionIsAPhaseError) {
    FakeTarget t;
    t.dir = DataDirection::Out; // a write, but the host expects data in
    BulkOnlyTarget bot(t);
    auto c = cbw(6, 512, true, 0x2A);
    ASSERT_TRUE(bot.on_out(c.data(), c.size()));
    EXPECT_EQ(t.calls, 0) << "the device does not act on it";
    std::vector<std::uint8_t> data;
    EXPECT_FALSE(bot.on_in(512, &data));
    bot.clear_halt(0x81);
    EXPECT_EQ(read_csw(bot).status, 2);
}

// The device wants 4096 bytes where the host allows 512: the 512 pass, the residue is 512 − 512 =
// 0, and the status is 2.
TEST(BulkOnly, ADeviceWantingMoreThanTheHostGivesIsAPhaseError) {
    FakeTarget t;
    t.fill.assign(512, 9);
    t.reply = {0, 4096}; // READ of 8 blocks in a 512-byte transfer
    BulkOnlyTarget bot(t);
    auto c = cbw(8, 512, true, 0x28);
    ASSERT_TRUE(bot.on_out(c.data(), c.size()));
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(bot.on_in(512, &data));
    EXPECT_EQ(data.size(), 512u);
    const Csw s = read_csw(bot);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.residue, 0u);
}

// A bad signature halts both endpoints, and clear_halt alone does not end it; after reset and the
// clears, a valid CBW runs normally and its tag comes back.
TEST(BulkOnly, AnInvalidCbwStallsBothEndpointsUntilResetRecovery) {
    FakeTarget t;
    BulkOnlyTarget bot(t);
    auto bad = cbw(9, 36, true, 0x12, 0x12345678);
    EXPECT_FALSE(bot.on_out(bad.data(), bad.size()));
    EXPECT_TRUE(bot.halted(0x81));
    EXPECT_TRUE(bot.halted(0x02));
    bot.clear_halt(0x81);
    bot.clear_halt(0x02);
    EXPECT_TRUE(bot.halted(0x81)) << "only the reset ends it";
    bot.reset();
    bot.clear_halt(0x81);
    bot.clear_halt(0x02);
    t.fill.assign(36, 1);
    t.reply = {0, 36};
    auto good = cbw(10, 36, true);
    ASSERT_TRUE(bot.on_out(good.data(), good.size()));
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(bot.on_in(36, &data));
    EXPECT_EQ(read_csw(bot).tag, 10u);
}

TEST(BulkOnly, AShortCbwIsInvalid) {
    FakeTarget t;
    BulkOnlyTarget bot(t);
    auto c = cbw(11, 36, true);
    // One byte short of the 31-byte CBW is refused and stalls bulk-out (0x02).
    EXPECT_FALSE(bot.on_out(c.data(), 30));
    EXPECT_TRUE(bot.halted(0x02));
}

} // namespace
