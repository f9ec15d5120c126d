/*
 * Tests PG_p's page decoder against pages built by hand and pages from its own encoder. The decode
 * helper copies a page into a buffer of exactly its size, runs PGParam_Decode_Buf with a version
 * triple that defaults to 1, 28, 11, and returns the decoder's items. full_page encodes the
 * configuration that has every key, and keeps each element's bytes and their total length. The
 * tests cover round trips and number byte order. They also cover pages that stop the decoding
 * early: empty, erased, unknown or repeated tags, and truncated or overlong elements.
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

// Decodes a copy of `page` of exactly its size, so that any read past it is caught.
std::vector<PGParamItem> decode(const std::vector<std::uint8_t>& page, std::uint32_t a = 1,
                                std::uint32_t b = 28, std::uint32_t c = 11, int* result = nullptr) {
    // A fresh PG_p for each call, so items from one page never mix with another's.
    PG_p pg;
    std::vector<std::uint8_t> exact(page);
    // An empty vector's data() may be null, which the decoder refuses with -1. A string literal
    // gives a real pointer, so an empty page decodes with length 0 and result 0.
    const int r = pg.PGParam_Decode_Buf(exact.empty() ? reinterpret_cast<const std::uint8_t*>("")
                                                      : exact.data(),
                                        static_cast<std::int32_t>(exact.size()), &a, &b, &c);
    if (result)
        *result = r;
    // The items are returned whatever the result was; callers that need the code pass `result`.
    return pg.decoded();
}

// Keeps only the tags, in decode order, so a test can check which elements survived without
// comparing their values.
std::vector<std::int32_t> tags_of(const std::vector<PGParamItem>& items) {
    std::vector<std::int32_t> tags;
    tags.reserve(items.size());
    for (const auto& item : items)
        tags.push_back(item.tag);
    return tags;
}

// The page of the configuration with every key, and its encoded items.
struct FullPage {
    std::vector<std::uint8_t> page;
    std::vector<PGParamItem> encoded;
    // The sum of every encoded element's raw size, which is where the zero-filled tail of the page
    // begins; the truncation test tries every length up to it.
    std::size_t used = 0;
};

// The page is zero-filled first, so the byte after the last element reads as the end tag 0. EXPECT
// is used rather than ASSERT because gtest's ASSERT needs a void function.
FullPage full_page(std::uint32_t a = 1, std::uint32_t b = 28, std::uint32_t c = 11) {
    CfgTestDir dir;
    PG_p pg;
    FullPage full;
    full.page.assign(pg_page::kPageBufferSize, 0);
    std::uint32_t size = pg_page::kPageBufferSize;
    EXPECT_EQ(pg.PGParam_Encode_Buf(dir.write("all.cfg", testing_support::cfg_with_every_key()),
                                    full.page.data(), &size, &a, &b, &c),
              0);
    // The read book holds the items in the order they were written, each raw starting with its tag
    // byte.
    full.encoded = pg.read_book();
    for (const auto& item : full.encoded)
        full.used += item.raw.size();
    return full;
}

std::string trim_right_spaces(std::string s) {
    // For "AB  " the last non-space is at index 1, so the erase starts at 2 and gives "AB". An
    // all-space string gets npos, and npos + 1 wraps to 0, which empties it.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

TEST(PGDecode, EveryKeyEncodesAndDecodesToTheSameValues) {
    const FullPage full = full_page();
    ASSERT_EQ(full.encoded.size(), kPGParamRowCount);
    int result = -1;
    const auto decoded = decode(full.page, 1, 28, 11, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(decoded.size(), kPGParamRowCount);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const PGParamItem& in = full.encoded[i];
        const PGParamItem& out = decoded[i];
        SCOPED_TRACE(in.key);
        ASSERT_EQ(out.tag, in.tag);
        EXPECT_EQ(out.key, in.key);
        EXPECT_EQ(out.type, in.type);
        EXPECT_EQ(out.number, in.number);
        switch (in.type) {
        case PGP_ASCII: // the page keeps the filling spaces
            EXPECT_EQ(trim_right_spaces(out.text), in.text);
            // The decoded ASCII text is always the full column width, with its filling spaces.
            EXPECT_EQ(out.text.size(), in.width);
            break;
        case PGP_USB_STRING:
            // The serial's page form differs from its configured text, so it is compared with
            // serial_page_text of the input; other USB strings come back unchanged.
            EXPECT_EQ(out.text, in.tag == pg_tag::kSerial ? serial_page_text(in.text) : in.text);
            break;
        default:
            EXPECT_EQ(out.text, in.text);
            // The encoded raw starts with the tag byte and the decoded raw does not, hence the
            // begin() + 1.
            EXPECT_EQ(out.raw, std::vector<std::uint8_t>(in.raw.begin() + 1, in.raw.end()));
        }
    }
    // Spot checks of the texts the status tree shows.
    EXPECT_EQ(decoded[2].text, "0x0403"); // VID
    // The '+' markers and the first "0x" of the configured serial are not written into the page.
    EXPECT_EQ(decoded[6].text, "SN00ffB2");
    // The eight-wide vendor field keeps its trailing filling space.
    EXPECT_EQ(decoded[8].text, "Oskavel ");
    EXPECT_EQ(decoded[9].text, "0x01"); // USB_SELF_PWR = yes
}

TEST(PGDecode, NumbersAreLittleEndianAndZeroFilledToTheirWidth) {
    // Traced: tag 3 takes two bytes 2f 5d, giving 0x5d2f; tag 9 takes one byte, 01; tag 0x33 takes
    // eight bytes 01 to 07 and 80, read LSB first; the final 0x00 is the end tag.
    const std::vector<std::uint8_t> page = {0x03, 0x2f, 0x5d, 0x09, 0x01, 0x33, 1,   2,
                                            3,    4,    5,    6,    7,    0x80, 0x00};
    const auto items = decode(page);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "0x5d2f");
    EXPECT_EQ(items[0].number, 0x5d2fu);
    EXPECT_EQ(items[1].text, "0x01");
    EXPECT_EQ(items[2].number, 0x8007060504030201u);
    EXPECT_EQ(items[2].text, "0x8007060504030201");
}

TEST(PGDecode, EmptyErasedAndUnknownPagesGiveNoItems) {
    // The pages are: empty, starting with the end tag, an erased 2048-byte page of 0xFF, and pages
    // starting with tags 16, 17 and 54. Each one stops the decoding before any item with result 0,
    // not an error.
    for (const std::vector<std::uint8_t>& page :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x00, 0x03, 0x01, 0x02},
          std::vector<std::uint8_t>(2048, 0xFF), std::vector<std::uint8_t>{16, 1},
          std::vector<std::uint8_t>{17, 1}, std::vector<std::uint8_t>{54, 1}}) {
        int result = -1;
        EXPECT_TRUE(decode(page, 1, 28, 11, &result).empty());
        EXPECT_EQ(result, 0);
    }
}

TEST(PGDecode, UnknownTagStopsAfterWhatCameBefore) {
    // Tag 9 with its one byte is kept. Tag 0x11 stops the decoding, so the 0x0E element after it
    // is never reached.
    const auto items = decode({0x09, 0x01, 0x11, 0x05, 0x0E, 0x01});
    EXPECT_EQ(tags_of(items), (std::vector<std::int32_t>{9}));
}

TEST(PGDecode, RepeatedTagIsAGarbagePage) {
    LogCapture log;
    // Two tag-7 USB strings: bLength 4, type 3, 'A', 0, then the same with 'B'. The repeat stops
    // the decoding, keeps the first one and logs a warning.
    const auto items = decode({0x07, 0x04, 0x03, 'A', 0x00, 0x07, 0x04, 0x03, 'B', 0x00});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "A");
    EXPECT_TRUE(log.contains("[WARNING]PG_p::PGParam_Decode_Buf("));
    EXPECT_TRUE(log.contains(") PG read garbage page.\n"));
}

TEST(PGDecode, MissingBufferOrNegativeLengthFails) {
    PG_p pg;
    std::uint8_t byte = 0;
    // A null buffer or a negative length fails with -1. A length of 0 succeeds even with null
    // version pointers, so those pointers are optional.
    EXPECT_EQ(pg.PGParam_Decode_Buf(nullptr, 4, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(pg.PGParam_Decode_Buf(&byte, -1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(pg.PGParam_Decode_Buf(&byte, 0, nullptr, nullptr, nullptr), 0);
}

TEST(PGDecode, WidthsAlwaysFollowTheVersion) {
    PG_p pg;
    const std::uint8_t page[] = {0x00};
    // Even a page holding only the end tag sets the table's widths from the triple: with 0, 30, 20
    // both the serial and the product width read 30.
    std::uint32_t a = 0, b = 30, c = 20;
    ASSERT_EQ(pg.PGParam_Decode_Buf(page, 1, &a, &b, &c), 0);
    EXPECT_EQ(pg.table().width_of(pg_tag::kSerial), 30u);
    EXPECT_EQ(pg.table().width_of(pg_tag::kProduct), 30u);
}

// Every prefix of a real page: decoding never reads past the length and keeps the elements
// that lie whole inside it.
TEST(PGDecode, TruncatedPagesKeepTheWholeElements) {
    const FullPage full = full_page();
    const auto all = decode(full.page);
    for (std::size_t len = 0; len <= full.used; ++len) {
        const std::vector<std::uint8_t> prefix(
            full.page.begin(), full.page.begin() + static_cast<std::ptrdiff_t>(len));
        int result = -1;
        const auto items = decode(prefix, 1, 28, 11, &result);
        ASSERT_EQ(result, 0) << len;
        std::size_t whole = 0, offset = 0;
        // whole counts the leading elements whose bytes end at or before len. If the first element
        // is 3 bytes long, len 2 gives 0 and len 3 gives 1.
        while (whole < full.encoded.size() && offset + full.encoded[whole].raw.size() <= len)
            offset += full.encoded[whole++].raw.size();
        ASSERT_EQ(items.size(), whole) << len;
        for (std::size_t i = 0; i < items.size(); ++i)
            ASSERT_EQ(items[i].text, all[i].text) << len;
    }
}

TEST(PGDecode, MalformedUsbStringsEndTheDecoding) {
    // bLength below 2 cannot hold its own header.
    EXPECT_EQ(tags_of(decode({0x09, 0x01, 0x06, 0x00, 0x07, 0x02, 0x03})),
              (std::vector<std::int32_t>{9}));
    // A bLength of 1 also stops the decoding at tag 6; tag 9 before it stays.
    EXPECT_EQ(tags_of(decode({0x09, 0x01, 0x06, 0x01, 0x03, 0x07, 0x02, 0x03})),
              (std::vector<std::int32_t>{9}));
    // bLength 2 is an empty string; an odd bLength keeps every other byte it has.
    const auto items = decode({0x06, 0x02, 0x03, 0x05, 0x05, 0x03, 'A', 0x00, 'B', 0x00});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "");
    // bLength 5 covers bLength, the type byte, 'A', 0 and 'B'. Taking every other byte of the last
    // three gives "AB", and the following 0x00 is the end tag.
    EXPECT_EQ(items[1].text, "AB");
    // bLength past the end of the page.
    EXPECT_TRUE(decode({0x07, 0x40, 0x03, 'A', 0x00}).empty());
}

TEST(PGDecode, PhyTableCountPastThePageEndsTheDecoding) {
    // Tag 3 with 01 00 is kept. The next tag 2 has count 2, and by the second page's layout (three
    // bytes for each count of tag 2) it needs six bytes where only five remain.
    EXPECT_EQ(tags_of(decode({0x03, 0x01, 0x00, 0x02, 0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee})),
              (std::vector<std::int32_t>{3}));
    const auto items = decode({0x02, 0x01, 0xaa, 0xbb, 0xcc, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44});
    ASSERT_EQ(items.size(), 2u);
    // Tag 2 with count 1 takes three bytes. Tag 1 with count 2 takes four bytes, two for each
    // count. The text is the count and then the bytes, each followed by a space.
    EXPECT_EQ(items[0].text, "01 aa bb cc ");
    EXPECT_EQ(items[1].text, "02 11 22 33 44 ");
}

TEST(PGDecode, FixedElementPastThePageEndsTheDecoding) {
    // Only two bytes follow tag 0x0A, fewer than its fixed width, so only tag 9 is kept.
    EXPECT_EQ(tags_of(decode({0x09, 0x01, 0x0A, 0x01, 0x02, 0x03})),
              (std::vector<std::int32_t>{9}));
    // Tag 0x0C, the eight-wide vendor field, has three bytes left, so nothing at all is kept.
    EXPECT_TRUE(decode({0x0C, 'O', 's', 'k'}).empty());
}

} // namespace
