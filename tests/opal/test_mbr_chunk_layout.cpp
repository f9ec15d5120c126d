// How the shadow MBR image is cut into chunks, and what a method status tells the operator.
#include "mbr_write_buffer.h"
#include "opal_func.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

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

// Walking an image chunk by chunk, as the shadow MBR write does, carries every byte exactly once,
// flags only the first chunk as first, ends with exactly one last chunk, and never lets the data
// and its framing outgrow the chunk.
TEST(MbrChunkLayout, WalkCarriesEveryByteOnceAndEndsOnce) {
    for (const std::uint32_t chunk : {4096u, 32768u, 65536u}) {
        for (const std::uint32_t properties : {61440u, 65536u}) {
            for (const std::uint32_t total : {1u, 512u, 4001u, 4002u, 8002u, 65480u, 200u * 1024}) {
                SCOPED_TRACE(std::to_string(chunk) + " " + std::to_string(properties) + " " +
                             std::to_string(total));
                std::uint32_t offset = 0;
                int lasts = 0;
                for (int step = 0; step < 1000 && lasts == 0; ++step) {
                    const MbrChunkLayout l = mbr_chunk_layout(chunk, properties, total, offset);
                    EXPECT_EQ(l.first, offset == 0);
                    EXPECT_LE(l.length, l.capacity);
                    EXPECT_LE(l.data_offset() + l.capacity + (l.mode == 1 ? 8u : 0u), chunk);
                    if (!l.last) {
                        ASSERT_GT(l.length, 0u) << "a chunk that is not last must move on";
                    }
                    offset += l.length;
                    lasts += l.last;
                }
                EXPECT_EQ(lasts, 1);
                EXPECT_EQ(offset, total);
            }
        }
    }
}

// Every status a drive can send gives one line an operator can act on: the meaning of a known
// code, told apart from every other code's, or the number of an unknown one. Success has no
// failure text.
TEST(MethodStatus, EveryCodeNamesItsOwnMeaningOrItsNumber) {
    EXPECT_EQ(opal_method_status_text(0), nullptr);
    std::map<std::string, int> seen;
    for (int code = 0; code < 256; ++code) {
        testing_support::LogCapture log;
        print_opal_method_status_code_msg(code);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << code;
        const char* text = opal_method_status_text(code);
        const std::string expected =
            text ? std::string(") Failed. ") + text + "\n"
                 : ") Failed. Unknown method status code " + std::to_string(code) + ".\n";
        EXPECT_NE(lines[0].find(expected), std::string::npos) << code << ": " << lines[0];
        if (text) {
            EXPECT_GT(std::strlen(text), 0u) << code;
            const auto [it, fresh] = seen.emplace(text, code);
            EXPECT_TRUE(fresh) << "codes " << it->second << " and " << code << " read alike";
        }
    }
    // The codes the set-up and revert act on carry their meaning.
    EXPECT_NE(std::string(opal_method_status_text(1)).find("authorization"), std::string::npos);
    EXPECT_NE(std::string(opal_method_status_text(18)).find("locked out"), std::string::npos);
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
