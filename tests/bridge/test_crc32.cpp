/*
 * Checks crc32_update against the well-known CRC-32 check value 0xCBF43926 for "123456789".
 * Feeding a buffer in 4096-byte pieces, each call seeded with the previous result, must equal one
 * pass over it. Eight threads making their first calls at once must all get the check value.
 */
#include "crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(Crc32, StandardCheckValue) {
    EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, "", 0), 0u);
}

TEST(Crc32, IncrementalEqualsWhole) {
    std::vector<std::uint8_t> data(10000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const std::uint32_t whole = crc32_update(0, data.data(), data.size());
    std::uint32_t crc = 0;
    for (std::size_t off = 0; off < data.size(); off += 4096)
        crc = crc32_update(crc, data.data() + off, std::min<std::size_t>(4096, data.size() - off));
    EXPECT_EQ(crc, whole);
}

TEST(Crc32, FirstUseFromManyThreadsAgrees) {
    std::vector<std::uint32_t> results(8);
    std::vector<std::thread> threads;
    threads.reserve(results.size());
    for (std::uint32_t& result : results)
        threads.emplace_back([&result] { result = crc32_update(0, "123456789", 9); });
    for (auto& t : threads)
        t.join();
    for (std::uint32_t r : results)
        EXPECT_EQ(r, 0xCBF43926u);
}

} // namespace
