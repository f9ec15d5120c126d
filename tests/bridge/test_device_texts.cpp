// The texts device information is shown with, and the track id generator.
#include "fw_version.h"
#include "sptiusb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

std::string name_of(const char* vendor8, const void* product16) {
    std::uint8_t inquiry[36] = {};
    std::memcpy(inquiry + 8, vendor8, 8);
    std::memcpy(inquiry + 16, product16, 16);
    return inquiry_device_name(inquiry);
}

TEST(DeviceName, BlankAndNulRules) {
    EXPECT_EQ(name_of("OSKAVEL ", "USB3 Bridge     "), "OSKAVEL USB3 Bridge");
    EXPECT_EQ(name_of("OSKAVEL ", "ABC             "), "OSKAVEL ABC");
    // The NULs at the end stop the blank removal; the cut at the first NUL keeps the blanks.
    const char abc_blanks_nuls[16] = {'A', 'B', 'C', ' ', ' ', ' '};
    EXPECT_EQ(name_of("OSKAVEL ", abc_blanks_nuls), "OSKAVEL ABC   ");
    // A field of blanks only stays as it is.
    EXPECT_EQ(name_of("        ", "ABC             "), "         ABC");
    const char nul_inside[16] = {'X', 'Y', '\0', 'Z', ' ', ' ', ' ', ' ',
                                 ' ', ' ', ' ',  ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(name_of("OSKAVEL ", nul_inside), "OSKAVEL XY");
}

TEST(FirmwareVersionText, VersionAndPaddedBuildDate) {
    FwVersionRecord r{1, 20, 300, 0xDEAD, 20240315};
    EXPECT_EQ(r.version_text(), "1.20.300");
    EXPECT_EQ(r.build_date_text(), "2024.03.15");
    r.build_date = 1231; // fewer than eight digits: the year begins with zeros
    EXPECT_EQ(r.build_date_text(), "0000.12.31");
    r.build_date = 0;
    EXPECT_EQ(r.build_date_text(), "0000.00.00");
    r.build_date = 4294967295u; // ten digits: the last eight count
    EXPECT_EQ(r.build_date_text(), "9496.72.95");
}

TEST(FirmwareVersionText, RecordRoundTripIsLittleEndian) {
    const FwVersionRecord r{0x01020304, 5, 6, 7, 20240101};
    std::uint8_t bytes[FW_VERSION_RECORD_SIZE];
    r.encode(bytes);
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    const FwVersionRecord back = FwVersionRecord::decode(bytes);
    EXPECT_EQ(back.major, r.major);
    EXPECT_EQ(back.build_date, r.build_date);
}

TEST(ModeTexts, BootModeAndLinkSpeed) {
    EXPECT_STREQ(boot_mode_text(0), "Unknown");
    EXPECT_STREQ(boot_mode_text(1), "Rom");
    EXPECT_STREQ(boot_mode_text(2), "Flash");
    EXPECT_STREQ(boot_mode_text(3), "Golden");
    EXPECT_STREQ(boot_mode_text(9), "Rom");
    const char* speeds[] = {"UNKNOWN", "LOW", "FULL", "HIGH", "VARIABLE", "SUPER", "SUPER_PLUS"};
    for (std::uint8_t i = 0; i < 7; ++i)
        EXPECT_STREQ(link_speed_text(i), speeds[i]);
    EXPECT_STREQ(link_speed_text(7), "UNKNOWN");
}

TEST(TrackId, FirstOutputOfMinstdRand0) {
    EXPECT_EQ(track_id_from_ticks(1), 16807u);
    EXPECT_EQ(track_id_from_ticks(0), 16807u); // seed 0 becomes 1
    EXPECT_EQ(track_id_from_ticks(2147483647ull), 16807u);
    const std::uint64_t ticks = 133500000000000000ull; // a day in 2024
    std::minstd_rand0 reference(static_cast<std::uint32_t>(ticks % 2147483647ull));
    EXPECT_EQ(track_id_from_ticks(ticks), reference());
    EXPECT_NE(track_id_from_ticks(ticks), 0u);
}

} // namespace
