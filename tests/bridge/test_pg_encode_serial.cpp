// A page built with a serial issued elsewhere (a line's serial pool): the file keeps its own
// serial, and a file without a SERIAL string cannot carry one.

#include "cfg_test_dir.h"
#include "pg.h"
#include "pg_p.h"
#include "pg_page.h"
#include "serial_increment.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using testing_support::CfgTestDir;

TEST(PGEncodeSerial, ThePageCarriesTheGivenSerialAndTheFileIsUntouched) {
    CfgTestDir dir;
    const std::string text = "VID = 0x5d2f\r\nSERIAL = \"SN+0x00ff+B2\"\r\n";
    const std::string path = dir.write("sn.cfg", text);
    PG pg;
    std::vector<std::uint8_t> page(pg_page::kPageBufferSize, 0);
    std::uint32_t size = pg_page::kPageBufferSize;
    // The given serial is used for this page only. Get_Serial_Str reports it, and the file stays
    // byte for byte the same, CRLF included.
    ASSERT_EQ(pg.PGParam_Encode_Buf_Serial(path, "SN+0x1234+B2", page.data(), &size, nullptr,
                                           nullptr, nullptr),
              0);
    EXPECT_EQ(pg.Get_Serial_Str(), "SN+0x1234+B2");
    EXPECT_EQ(dir.read("sn.cfg"), text);
    PG_p decoder;
    // Decodes the whole 2048-byte buffer; the version pointers may be null.
    ASSERT_EQ(decoder.PGParam_Decode_Buf(page.data(), 2048, nullptr, nullptr, nullptr), 0);
    PGParamItem serial;
    ASSERT_TRUE(decoder.PGParam_Get_Decoded(7, serial));
    // As in the page form of any serial, the '+' markers and the first "0x" are dropped.
    EXPECT_EQ(serial.text, "SN1234B2");
    PGParamItem vid;
    EXPECT_TRUE(decoder.PGParam_Get_Decoded(pg_tag::kVid, vid));
}

TEST(PGEncodeSerial, AFileWithoutASerialStringCannotCarryOne) {
    CfgTestDir dir;
    // Neither a file without SERIAL nor one whose SERIAL is a number rather than a quoted string
    // can take the given serial, and both give -3.
    for (const char* cfg : {"VID = 0x5d2f\n", "VID = 0x5d2f\nSERIAL = 0x0100\n"}) {
        const std::string path = dir.write("x.cfg", cfg);
        PG pg;
        std::vector<std::uint8_t> page(pg_page::kPageBufferSize, 0);
        std::uint32_t size = pg_page::kPageBufferSize;
        EXPECT_EQ(pg.PGParam_Encode_Buf_Serial(path, "SN+0001", page.data(), &size, nullptr,
                                               nullptr, nullptr),
                  -3)
            << cfg;
    }
}

TEST(SerialCounter, TheFirstCounterIsWhereTheIncrementActs) {
    struct Case {
        const char* text;
        bool found, hex;
        std::size_t digits;
        std::uint64_t value;
    };
    // In these cases digits is the length of the text after '+' and any "0x", up to the next '+'
    // or the end. value reads only the valid digits, so "0x1G" gives two digits and value 1. Text
    // without '+' finds no counter.
    const Case cases[] = {
        {"ABC+0099", true, false, 4, 99}, {"SN+0x00ff+B2", true, true, 4, 0xff},
        {"0x0F+12", true, true, 2, 15},   {"A+0x1G", true, true, 2, 1},
        {"KVLDISK", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SerialCounter counter;
        EXPECT_EQ(first_serial_counter(c.text, &counter), c.found) << c.text;
        if (!c.found)
            continue;
        EXPECT_EQ(counter.hex, c.hex) << c.text;
        EXPECT_EQ(counter.digits, c.digits) << c.text;
        EXPECT_EQ(counter.value, c.value) << c.text;
    }
    SerialCounter counter;
    // A text that starts with its counter throws rather than returning false.
    EXPECT_THROW(first_serial_counter("+0001", &counter), std::invalid_argument);
}

} // namespace
