/*
 * Tests PG_p's encoder, which reads a configuration file into its read book and then writes the
 * book's elements into a page buffer. It also tests the look-ups and setters that work on that
 * book. The PGEncode fixture writes each configuration into a temporary directory and encodes it
 * into a 2048-byte buffer prefilled with 0xAA, using version 0, 0, 0 unless another is given.
 * element() then finds a tag's bytes in the read book of the last encode. The tests check order
 * and the end tag, cutting and filling of each kind of value, version-dependent serial widths,
 * refused input, buffer limits and editing the file.
 */
#include "cfg_test_dir.h"
#include "log_capture.h"
#include "pg_element.h"
#include "pg_p.h"
#include "pg_page.h"
#include "pg_test_cfg.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using testing_support::CfgTestDir;
using testing_support::LogCapture;

// The firmware version triple passed by pointer; all zero by default.
struct Version {
    std::uint32_t a = 0, b = 0, c = 0;
};

class PGEncode : public ::testing::Test {
protected:
    // Encodes `cfg` into a 2048-byte page; gives the encode's result.
    int encode(const std::string& cfg, Version v = {}) {
        // The 0xAA fill makes any byte the encoder leaves alone visible; the order test shows the
        // whole tail gets zeroed.
        page.assign(pg_page::kPageBufferSize, 0xAA);
        std::uint32_t size = pg_page::kPageBufferSize;
        return pg.PGParam_Encode_Buf(dir.write("pg.cfg", cfg), page.data(), &size, &v.a, &v.b,
                                     &v.c);
    }
    // The element of `tag` in the encoded page (tag byte first).
    std::vector<std::uint8_t> element(std::int32_t tag) const {
        // Gives the raw bytes of the first item with `tag`, or an empty vector when the
        // configuration had no such key.
        for (const PGParamItem& item : pg.read_book())
            if (item.tag == tag)
                return item.raw;
        return {};
    }

    CfgTestDir dir;
    PG_p pg;
    std::vector<std::uint8_t> page;
};

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST_F(PGEncode, ElementsFollowTableOrderAndEndWithATagZero) {
    // The file lists vendor, VID, product; the page must come out in table order regardless.
    ASSERT_EQ(encode("SCSI_VENDOR = \"AB\"\nVID = 0x5d2f\nSCSI_PRODUCT = \"P\"\n"), 0);
    // VID (row 3), SCSI_PRODUCT (row 8), SCSI_VENDOR (row 9), whatever the file order.
    std::vector<std::uint8_t> expected = {0x03, 0x2f, 0x5d, 0x0D};
    // The product is space-filled to 16 characters and the vendor, below, to 8.
    const auto product = bytes_of("P               ");
    expected.insert(expected.end(), product.begin(), product.end());
    expected.push_back(0x0C);
    const auto vendor = bytes_of("AB      ");
    expected.insert(expected.end(), vendor.begin(), vendor.end());
    ASSERT_EQ(std::vector<std::uint8_t>(page.begin(), page.begin() + expected.size()), expected);
    // The rest of the buffer is zero: the byte after the last element is the end tag.
    for (std::size_t i = expected.size(); i < page.size(); ++i)
        ASSERT_EQ(page[i], 0) << i;
}

TEST_F(PGEncode, NumberKeyTakesAnyNodeAndAStringCountsAsZero) {
    // The quoted VID counts as 0 and PID = yes as 1. LED 0x1ff keeps only its low byte in a
    // one-byte width, and -2 becomes eight 0xff-filled bytes starting with 0xfe.
    ASSERT_EQ(encode("VID = \"5d2f\"\nPID = yes\nLED = 0x1ff\nCUSTOMIZED_FEATURE = -2\n"), 0);
    EXPECT_EQ(element(pg_tag::kVid), (std::vector<std::uint8_t>{0x03, 0x00, 0x00}));
    EXPECT_EQ(pg.PGParam_Get_Text(pg_tag::kVid), "0x0000");
    EXPECT_EQ(element(pg_tag::kPid), (std::vector<std::uint8_t>{0x04, 0x01, 0x00}));
    // Only the low bytes of the width go into the page.
    EXPECT_EQ(element(9), (std::vector<std::uint8_t>{0x09, 0xff}));
    EXPECT_EQ(pg.PGParam_Get_Text(9), "0xff");
    // -2 in eight bytes is two's complement, written LSB first and shown as 0xfffffffffffffffe.
    EXPECT_EQ(element(51),
              (std::vector<std::uint8_t>{51, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
    EXPECT_EQ(pg.PGParam_Get_Text(51), "0xfffffffffffffffe");
}

TEST_F(PGEncode, AsciiIsSpaceFilledAndShownTrimmed) {
    // A product of only spaces is filled to the 16-character width, still all spaces.
    ASSERT_EQ(encode("SCSI_VENDOR = \"Oskavel\"\nSCSI_PRODUCT = \"   \"\n"), 0);
    const auto vendor = element(pg_tag::kScsiVendor);
    EXPECT_EQ(std::string(vendor.begin() + 1, vendor.end()), "Oskavel ");
    EXPECT_EQ(pg.PGParam_Get_Text(pg_tag::kScsiVendor), "Oskavel");
    // A text of spaces only stays spaces.
    EXPECT_EQ(pg.PGParam_Get_Text(pg_tag::kScsiProduct), std::string(16, ' '));
    // The 19-character vendor is cut to its first 8 characters, seven letters and a space, and
    // that space is trimmed from the shown text.
    ASSERT_EQ(encode("SCSI_VENDOR = \"Oskavel Corporation\"\n"), 0);
    EXPECT_EQ(pg.PGParam_Get_Text(pg_tag::kScsiVendor), "Oskavel"); // cut, then trimmed
}

TEST_F(PGEncode, BytesAreCutOrZeroFilledAndPhyTablesOnlyCut) {
    // CUSTOMIZED_LED's three bytes are zero-filled to 15 payload bytes after the tag. U2PHY is
    // written as tag 1, the count 2 and its four bytes, with no filling.
    ASSERT_EQ(encode("CUSTOMIZED_LED = 01 02 03\nU2PHY = 02 11 22 33 44\n"), 0);
    std::vector<std::uint8_t> led = {0x19, 1, 2, 3};
    led.resize(16, 0);
    EXPECT_EQ(element(25), led);
    // Each payload byte is shown as two hex digits followed by a space.
    EXPECT_EQ(pg.PGParam_Get_Text(25), "01 02 03 00 00 00 00 00 00 00 00 00 00 00 00 ");
    EXPECT_EQ(element(pg_tag::kU2Phy), (std::vector<std::uint8_t>{1, 2, 0x11, 0x22, 0x33, 0x44}));
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "0a ";
    // Twenty bytes for CDROM_CFG are cut to 15, so with the tag the element is 16 bytes.
    ASSERT_EQ(encode("CDROM_CFG = " + many + "\n"), 0);
    EXPECT_EQ(element(pg_tag::kCdromCfg).size(), 16u);
}

TEST_F(PGEncode, UsbStringIsADescriptorOfTwoBytesPerCharacter) {
    ASSERT_EQ(encode("MANUFACTURE = \"Osk\"\n"), 0);
    // Tag 6, then bLength 8 = 2 + 2 * 3, descriptor type 3, then each character followed by a zero
    // byte.
    EXPECT_EQ(element(pg_tag::kManufacture),
              (std::vector<std::uint8_t>{6, 8, 0x03, 'O', 0, 's', 0, 'k', 0}));
    EXPECT_EQ(pg.PGParam_Get_Text(pg_tag::kManufacture), "Osk");
}

TEST_F(PGEncode, SerialLengthFollowsTheFirmwareVersion) {
    const std::string serial(40, 'S');
    ASSERT_EQ(encode("SERIAL = \"" + serial + "\"\n", {1, 28, 11}), 0);
    // Under 1.28.11 the serial keeps 31 characters, so bLength is 2 + 62 = 64.
    EXPECT_EQ(element(pg_tag::kSerial)[1], 2 + 2 * 31);
    EXPECT_EQ(pg.PGParam_Get_Text(pg_tag::kSerial), std::string(31, 'S'));

    // A second encoder at version 1, 27, 11 writes into the fixture's page directly.
    PG_p older;
    Version v{1, 27, 11};
    std::uint32_t size = pg_page::kPageBufferSize;
    ASSERT_EQ(older.PGParam_Encode_Buf(dir.write("s.cfg", "SERIAL = \"" + serial + "\"\n"),
                                       page.data(), &size, &v.a, &v.b, &v.c),
              0);
    EXPECT_EQ(older.PGParam_Get_Text(pg_tag::kSerial), std::string(15, 'S'));
    // SERIAL is the only element, so byte 1 of the page is its bLength: 2 + 2 * 15 under the older
    // version.
    EXPECT_EQ(page[1], 2 + 2 * 15);
}

TEST_F(PGEncode, VersionZeroLeavesTheWidthsAsTheyAre) {
    // With version zero the product keeps its default width of 31 characters.
    ASSERT_EQ(encode("PRODUCT = \"" + std::string(40, 'P') + "\"\n"), 0);
    EXPECT_EQ(pg.PGParam_Get_Text(pg_tag::kProduct), std::string(31, 'P'));
}

TEST_F(PGEncode, SerialMarkersStayInTheTextButNotInThePage) {
    ASSERT_EQ(encode("SERIAL = \"A+0x01+0x02\"\n"), 0);
    const auto raw = element(pg_tag::kSerial);
    std::string chars;
    // raw[0] is the tag, raw[1] bLength and raw[2] the type; characters then sit at every other
    // byte from index 3.
    for (std::size_t i = 3; i < raw.size(); i += 2)
        chars.push_back(static_cast<char>(raw[i]));
    EXPECT_EQ(chars, "A010x02"); // only the first 0x goes
    EXPECT_EQ(pg.PGParam_Get_Text(pg_tag::kSerial), "A+0x01+0x02");

    // The shown text has room for one marker more than the page has characters.
    const std::string long_serial = "SN+" + std::string(40, '1');
    ASSERT_EQ(encode("SERIAL = \"" + long_serial + "\"\n"), 0);
    // "SN+" and 40 ones: the shown text keeps 32 characters, while the page keeps 31, S, N and 29
    // ones, because the '+' is dropped.
    EXPECT_EQ(pg.PGParam_Get_Text(pg_tag::kSerial), long_serial.substr(0, 32));
    EXPECT_EQ(element(pg_tag::kSerial)[1], 2 + 2 * 31);
}

TEST_F(PGEncode, ConfigurationWithoutTableKeysIsRefused) {
    const std::string path = dir.write("none.cfg", "FOO = 1\n");
    Version v;
    // Reading a file with no table keys succeeds but leaves the read book empty; the encode of the
    // same file then fails with -1.
    EXPECT_EQ(pg.PGParam_Read(path, &v.a, &v.b, &v.c), 0);
    EXPECT_TRUE(pg.read_book().empty());
    LogCapture log;
    EXPECT_EQ(encode("FOO = 1\n"), -1);
    EXPECT_TRUE(log.contains("[CRITICAL]PG_p::PGParam_Encode_Buf("));
    EXPECT_TRUE(log.contains(") Read_Book is Empty.\n"));
}

TEST_F(PGEncode, MissingBufferOrFileIsRefused) {
    LogCapture log;
    std::uint32_t size = 16;
    // A null buffer is refused before the file is used.
    EXPECT_EQ(pg.PGParam_Encode_Buf(dir.write("a.cfg", "VID = 1\n"), nullptr, &size, nullptr,
                                    nullptr, nullptr),
              -1);
    EXPECT_TRUE(log.contains(") Invalid Buffer.\n"));
    std::uint8_t buf[16];
    const std::string missing = dir.file("missing.cfg");
    ::testing::internal::CaptureStdout();
    // The reader prints its failure to stdout, which is captured only to keep the test output
    // quiet.
    EXPECT_EQ(pg.PGParam_Encode_Buf(missing, buf, &size, nullptr, nullptr, nullptr), -1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.contains(") PGParam_Read " + missing + " Failed.\n"));
}

TEST_F(PGEncode, LargestPageFitsExactlyAndNeverOverrunsASmallerBuffer) {
    // At maximum sizes every row is present, and the element bytes add up to exactly
    // kMaxEncodedPageSize.
    ASSERT_EQ(encode(testing_support::cfg_at_maximum_sizes()), 0);
    std::size_t page_size = 0;
    for (const PGParamItem& item : pg.read_book())
        page_size += item.raw.size();
    EXPECT_EQ(pg.read_book().size(), kPGParamRowCount);
    EXPECT_EQ(page_size, pg_page::kMaxEncodedPageSize);

    const std::string path = dir.write("max.cfg", testing_support::cfg_at_maximum_sizes());
    std::vector<std::uint8_t> buf(pg_page::kMaxEncodedPageSize + 64, 0xAA);
    std::uint32_t size = pg_page::kMaxEncodedPageSize - 1;
    LogCapture log;
    EXPECT_EQ(pg.PGParam_Encode_Buf(path, buf.data(), &size, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("does not fit the buffer of 858 bytes"));
    // The size check comes before any write, so a buffer that is one byte short stays all 0xAA.
    for (std::uint8_t b : buf)
        ASSERT_EQ(b, 0xAA); // nothing written at all
    size = pg_page::kMaxEncodedPageSize;
    EXPECT_EQ(pg.PGParam_Encode_Buf(path, buf.data(), &size, nullptr, nullptr, nullptr), 0);
    // With exactly enough room, the byte just past the given size is untouched, so no end tag is
    // written beyond it.
    EXPECT_EQ(buf[pg_page::kMaxEncodedPageSize], 0xAA);
}

TEST_F(PGEncode, LookUpsOfTheReadBook) {
    ASSERT_EQ(encode("CUSTOMIZED_LED = 01 02 03 04 05 06 07 08 09\nVID = 0x5d2f\n"
                     "MANUFACTURE = \"M\"\n"),
              0);
    std::uint64_t number = 0;
    EXPECT_TRUE(pg.PGParam_Get_Number(pg_tag::kVid, number));
    EXPECT_EQ(number, 0x5d2fu);
    EXPECT_TRUE(pg.PGParam_Get_Number(25, number)); // first 7 payload bytes, LSB first
    EXPECT_EQ(number, 0x07060504030201u);
    // MANUFACTURE holds a USB string, not a number, and PID is absent, so both look-ups fail.
    EXPECT_FALSE(pg.PGParam_Get_Number(pg_tag::kManufacture, number));
    EXPECT_FALSE(pg.PGParam_Get_Number(pg_tag::kPid, number));

    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(pg.PGParam_Get_Bytes(pg_tag::kManufacture, bytes));
    // The bytes exclude the tag: bLength 4, type 3, 'M', 0.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{4, 3, 'M', 0}));
    EXPECT_FALSE(pg.PGParam_Get_Bytes(pg_tag::kPid, bytes));
    // A failed look-up leaves `bytes` empty rather than holding the previous result.
    EXPECT_TRUE(bytes.empty());
    // A tag with no item in the read book shows as "n/a".
    EXPECT_EQ(pg.PGParam_Get_Text(pg_tag::kPid), "n/a");
}

TEST_F(PGEncode, SettersEditTheLastReadFile) {
    const std::string path =
        dir.write("edit.cfg", "; ids\nVID = 0x5d2f\nPRODUCT = \"Old\"\nLED = on\n");
    ASSERT_EQ(pg.PGParam_Read(path, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pg.PGParam_Set_Number(pg_tag::kVid, 0x1234), 0);
    EXPECT_EQ(pg.PGParam_Set_Number(9, 0), 0);
    EXPECT_EQ(pg.PGParam_Set_Text(pg_tag::kProduct, "New"), 0);
    // Setting text on a number key, or a number on a text key, is refused with -2.
    EXPECT_EQ(pg.PGParam_Set_Text(pg_tag::kVid, "x"), -2);
    EXPECT_EQ(pg.PGParam_Set_Number(pg_tag::kProduct, 1), -2);
    EXPECT_EQ(pg.PGParam_Set_Number(pg_tag::kPid, 1), -2); // no node: nothing is added
    EXPECT_EQ(pg.PGParam_Set_Number(16, 1), -2);           // no row
    // The setters change only the read book of the last PGParam_Read; writing takes it back to
    // that path, and the LED's 0 comes out as off.
    ASSERT_EQ(pg.PGParam_Write_Cfg(path), 0);
    // The changed values go into their own lines; line ends and the rest stay as they were.
    EXPECT_EQ(dir.read("edit.cfg"), "; ids\nVID = 0x1234\nPRODUCT = \"New\"\nLED = off\n");
}

} // namespace
