// A page read back from a device is taken only when it decodes to exactly the elements that were
// encoded; a scanned serial goes into the page as scanned, or not at all.

#include "cfg_test_dir.h"
#include "log_capture.h"
#include "pg_p.h"
#include "pg_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using testing_support::CfgTestDir;
using testing_support::LogCapture;

// Configuration written to a test directory and encoded once per test in SetUp; its CRLF lines
// give U2PHY five bytes plus VID, PID, product, serial and SCSI vendor values.
const std::string kCfg = "U2PHY = 02 10 2c 11 38\r\nVID = 0x5d2f\r\nPID = 0x0001\r\n"
                         "PRODUCT = \"KVL Disk\"\r\nSERIAL = \"KVL+000100\"\r\n"
                         "SCSI_VENDOR = \"Oskavel\"\r\n";

class PGVerify : public ::testing::Test {
protected:
    void SetUp() override {
        // The buffer is filled with zeros at full page size, and the size goes to the encoder by
        // pointer, starting at that same capacity.
        page.assign(pg_page::kPageBufferSize, 0);
        std::uint32_t size = pg_page::kPageBufferSize;
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // against a page that failed to encode.
        ASSERT_EQ(pg.PGParam_Encode_Buf(dir.write("pg.cfg", kCfg), page.data(), &size, &a, &b, &c),
                  0);
    }
    // An empty reason means the read-back page was accepted; any other text says which element
    // failed to decode.
    std::string verify(const std::vector<std::uint8_t>& readBack) {
        return pg.PGParam_Verify_Buf(readBack.data(), static_cast<std::int32_t>(readBack.size()),
                                     &a, &b, &c);
    }

    CfgTestDir dir;
    PG_p pg;
    std::vector<std::uint8_t> page;
    // These three values go by pointer to both encode and verify, so the check runs with the
    // values the page was built with.
    std::uint32_t a = 1, b = 30, c = 12;
};

TEST_F(PGVerify, APageReadBackAsWrittenIsTaken) {
    EXPECT_EQ(verify(page), "");
}

TEST_F(PGVerify, APageThatDoesNotDecodeAsWrittenIsRefused) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* reason_part;
    };
    // Each case damages one spot: the U2PHY count at byte 1, a VID value byte at 7, a zero at 6
    // that ends the page before VID, or a whole page erased to 0xFF, where decoding already fails
    // at the first element.
    const Case cases[] = {
        // A count byte above the records written swallows the next element's tag.
        {"PhyCount", [](auto& p) { p[1] = 3; }, "U2PHY decodes from the page read back as U2PHY"},
        {"ValueByte", [](auto& p) { p[7] ^= 0x01; }, "VID decodes from the page read back as"},
        {"EndTagEarly", [](auto& p) { p[6] = 0; }, "VID does not decode from the page"},
        {"Erased", [](auto& p) { std::fill(p.begin(), p.end(), 0xFF); },
         "U2PHY does not decode from the page"},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the good page, so damage from one case never
        // carries into the next.
        std::vector<std::uint8_t> readBack = page;
        c.damage(readBack);
        const std::string reason = verify(readBack);
        // A substring match lets the reason carry more text; the full reason is printed if the
        // match fails.
        EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
    }
}

TEST(PGScannedSerial, GoesIntoThePageAsScannedOrNotAtAll) {
    struct Case {
        std::string scanned;
        std::uint32_t a, b, c;
        int result;
    };
    const Case cases[] = {
        {"SN+1", 1, 30, 12, 0},
        {"SN0x41", 1, 30, 12, 0},
        {"ABCDEFGHIJKLMNO", 1, 20, 5, 0},   // 15 characters: what old firmware holds
        {"ABCDEFGHIJKLMNOP", 1, 20, 5, -4}, // 16: would be cut
        {std::string(31, 'S'), 1, 28, 11, 0},
        {std::string(32, 'S'), 1, 28, 11, -4},
    };
    CfgTestDir dir;
    const std::string cfg = dir.write("pg.cfg", kCfg);
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanned);
        // A fresh PG_p and page for each case, so no text decoded in one case is seen by the next.
        PG_p pg;
        std::vector<std::uint8_t> page(pg_page::kPageBufferSize, 0);
        std::uint32_t size = pg_page::kPageBufferSize;
        ASSERT_EQ(
            pg.PGParam_Encode_Buf_Scanned(cfg, c.scanned, page.data(), &size, &c.a, &c.b, &c.c),
            c.result);
        // Refused serials stop here; only accepted ones are checked for a round trip.
        if (c.result != 0)
            continue;
        EXPECT_EQ(pg.PGParam_Get_Text(7), c.scanned);
        // Decoding the page back shows the text was stored unchanged: "SN+1" is not stepped and
        // "SN0x41" is not read as hex.
        ASSERT_EQ(pg.PGParam_Decode_Buf(page.data(), static_cast<std::int32_t>(page.size()), &c.a,
                                        &c.b, &c.c),
                  0);
        PGParamItem serial;
        ASSERT_TRUE(pg.PGParam_Get_Decoded(7, serial));
        EXPECT_EQ(serial.text, c.scanned);
    }
}

} // namespace
