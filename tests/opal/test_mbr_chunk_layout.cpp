// How the shadow MBR image is cut into chunks, and the method status texts.
#include "mbr_write_buffer.h"
#include "opal_func.h"

#include "log_capture.h"

#include <gtest/gtest.h>

namespace {

struct LayoutCase {
    const char* what;
    std::uint32_t chunk_size;
    std::uint32_t properties;
    std::uint32_t total;
    std::uint32_t offset;
    std::uint8_t mode;
    std::size_t data_offset;
    std::uint32_t length;
    bool first;
    bool last;
};

TEST(MbrChunkLayout, Cases) {
    const LayoutCase cases[] = {
        {"64 KiB buffer, small properties value: mode 0", 65536, 61440, 200 * 1024, 0, 0, 56, 65480,
         true, false},
        {"mode 0 tail shorter than the capacity", 65536, 61440, 200 * 1024, 196440, 0, 56, 8360,
         false, true},
        {"64 KiB buffer, properties value 65536: mode 1", 65536, 65536, 200 * 1024, 0, 1, 86, 65442,
         true, false},
        {"smaller buffer: mode 1 whatever the properties", 32768, 0, 200 * 1024, 0, 1, 86, 32674,
         true, false},
        {"4 KiB, first chunk", 4096, 61440, 200 * 1024, 0, 1, 86, 4002, true, false},
        {"4 KiB, second chunk", 4096, 61440, 200 * 1024, 4002, 1, 88, 4000, false, false},
        {"4 KiB, offset 63", 4096, 61440, 200 * 1024, 63, 1, 86, 4002, false, false},
        {"4 KiB, offset 64", 4096, 61440, 200 * 1024, 64, 1, 87, 4001, false, false},
        {"4 KiB, offset 255", 4096, 61440, 200 * 1024, 255, 1, 87, 4001, false, false},
        {"4 KiB, offset 256", 4096, 61440, 200 * 1024, 256, 1, 88, 4000, false, false},
        {"4 KiB, offset 4095", 4096, 61440, 200 * 1024, 4095, 1, 88, 4000, false, false},
        {"4 KiB, offset 4096", 4096, 61440, 200 * 1024, 4096, 1, 90, 3998, false, false},
        {"rest equal to the capacity: whole, no last flag", 4096, 61440, 8002, 4002, 1, 88, 4000,
         false, false},
        {"rest one below the capacity: last", 4096, 61440, 8001, 4002, 1, 88, 3999, false, true},
        {"image smaller than one chunk", 65536, 61440, 512, 0, 0, 56, 512, true, true},
        {"image exactly one mode-0 chunk", 65536, 61440, 65480, 0, 0, 56, 65480, true, false},
        {"offset at the end", 4096, 61440, 8002, 8002, 1, 90, 0, false, true},
        {"offset past the end", 4096, 61440, 8002, 9000, 1, 90, 0, false, true},
        {"no chunk size yet: no room", 0, 0, 8002, 0, 1, 86, 0, true, false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        const MbrChunkLayout l = mbr_chunk_layout(c.chunk_size, c.properties, c.total, c.offset);
        EXPECT_EQ(l.mode, c.mode);
        EXPECT_EQ(l.data_offset(), c.data_offset);
        EXPECT_EQ(l.length, c.length);
        EXPECT_EQ(l.first, c.first);
        EXPECT_EQ(l.last, c.last);
        // The data and the tail reserve always stay inside the chunk.
        if (c.chunk_size > 0) {
            EXPECT_LE(l.data_offset() + l.capacity + (l.mode == 1 ? 8u : 0u), c.chunk_size);
        }
    }
}

TEST(MethodStatus, TextsOfTheKnownCodes) {
    const std::pair<int, const char*> known[] = {
        {1, "Not have authorization."},
        {3, "SP is busy."},
        {4, "SP in fail life cycle state."},
        {5, "SP in IssuedDisabled state."},
        {6, "SP in Frozen state"},
        {7, "No concurrent sessions available."},
        {8, "Object's uniqueness conflict."},
        {9, "Insufficient space."},
        {10, "Insufficient rows."},
        {12, "Invalid parameter."},
        {15, "TPer malfunction."},
        {16, "Transaction failure."},
        {17, "Response overflow."},
        {18, "Authority locked out."},
        {63, "Failed."},
    };
    for (const auto& [code, text] : known)
        EXPECT_STREQ(opal_method_status_text(code), text) << code;
    for (int code : {0, 2, 11, 13, 14, 19, 62, 64, 255})
        EXPECT_EQ(opal_method_status_text(code), nullptr) << code;
}

TEST(MethodStatus, LoggedAsFailedWithTheTextOrTheUnknownCode) {
    testing_support::LogCapture log;
    print_opal_method_status_code_msg(18);
    print_opal_method_status_code_msg(42);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[CRITICAL]print_opal_method_status_code_msg(", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(") Failed. Authority locked out.\n"), std::string::npos);
    EXPECT_NE(lines[1].find(") Failed. Unknown method status code 42.\n"), std::string::npos)
        << lines[1];
}

} // namespace
