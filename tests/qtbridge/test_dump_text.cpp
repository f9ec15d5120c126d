// The device-information dump text over virtual bridges.

#include "qtbridge_sim.h"

#include "dump_text.h"

namespace qtbridge_test {
namespace {

// Sixty-two asterisks frame each device heading, above and below it; the expected blocks below are
// built from this so both frame lines are checked.
const std::string kStars(62, '*');

class DumpText : public QtBridgeSimTest {};

TEST_F(DumpText, EmptySelectionGivesAnEmptyText) {
    // With no records selected nothing is written at all: not even a frame or a trailing newline.
    EXPECT_EQ(build_dump_text({}), "");
}

TEST_F(DumpText, OneBlockPerDeviceInListOrder) {
    // The parameter page starts 0x03, 0x2f, 0x5d and is zero-filled to CONF_PG_SIZE; the block for
    // disk 1 shows VID 0x5d2f, so the VID is read from the second and third bytes, low byte first.
    std::vector<std::uint8_t> page = {0x03, 0x2f, 0x5d};
    page.resize(CONF_PG_SIZE, 0x00);
    add_running_bridge(page);
    Dlist::list devices;
    for (int n : {1, 2}) { // nothing answers at disk 2: its block shows the reset values
        Dlist::DEVICE_INF r = record_of(disk(n));
        r.setUserData(Dlist::UDK_NAME, "[Port" + std::to_string(n) + "] : Oskavel KVL4410B-CG #" +
                                           std::to_string(n - 1));
        devices.push_back(r);
    }

    ::testing::internal::CaptureStdout();
    // DumpEcho::None keeps the dump off standard output, which the capture confirms is empty.
    const std::string text = build_dump_text(Dlist::select_all(devices), DumpEcho::None);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // The last block is checked whole: disk 2 never answers, so every field reads n/a, and each
    // block ends with four newlines.
    const std::string second = kStars + "Device : [Port2] : Oskavel KVL4410B-CG #1\n" + kStars +
                               "\n\nBoot Mode : n/a\nFW Ver : n/a\nFW Build Date : n/a\n"
                               "IC Pkg Type : n/a\nUUID : n/a\n\nDisconn_ForceUSB2 : n/a\n\n\n\n";
    ASSERT_GT(text.size(), second.size());
    EXPECT_EQ(text.substr(text.size() - second.size()), second);

    // rfind(..., 0) returning 0 tests that the first block starts with its heading, PHY lines and
    // VID, without fixing the lines after them.
    const std::string first = text.substr(0, text.size() - second.size());
    EXPECT_EQ(first.rfind(kStars + "Device : [Port1] : Oskavel KVL4410B-CG #0\n" + kStars +
                              "\nU2PHY : n/a\nU3PHY : n/a\nVID : 0x5d2f\n",
                          0),
              0u);
    EXPECT_NE(first.find("\nSERIAL : \"n/a\"\n"), std::string::npos);
    // Values from booting_flash: version 1.2.3 and build date 20240131, printed as 2024.01.31.
    EXPECT_NE(
        first.find("\n\nBoot Mode : Flash\nFW Ver : 1.2.3\nFW Build Date : 2024.01.31\n"
                   "IC Pkg Type : PCIE/SATA\nUUID : n/a\n\nDisconn_ForceUSB2 : false\n\n\n\n"),
        std::string::npos);
}

TEST_F(DumpText, FlashInfPrintoutGoesToStandardOutputByDefault) {
    bus->add_bridge({});
    Dlist::list devices;
    devices.push_back(record_of(disk(1)));
    ::testing::internal::CaptureStdout();
    // Left to its default echo, the dump prints the FlashInf section to standard output as well.
    build_dump_text(Dlist::select_all(devices));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Print FlashInf :"), std::string::npos);
}

} // namespace
} // namespace qtbridge_test
