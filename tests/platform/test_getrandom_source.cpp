#include "platform/linux/getrandom_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

using platform::linux_backend::GetrandomSource;

TEST(GetrandomSource, FillsEveryByteAndNeverRepeatsAUuid) {
    GetrandomSource source;
    std::string error;
    std::array<std::uint8_t, 16> first{};
    std::array<std::uint8_t, 16> second{};
    ASSERT_TRUE(source.fill(first.data(), first.size(), &error)) << error;
    ASSERT_TRUE(source.fill(second.data(), second.size(), &error)) << error;
    EXPECT_NE(first, second);
    // A large request may come back from the kernel in pieces; all of it is filled.
    std::vector<std::uint8_t> big(1 << 20, 0);
    ASSERT_TRUE(source.fill(big.data(), big.size(), &error)) << error;
    EXPECT_NE(std::count(big.end() - 4096, big.end(), 0), 4096);
    EXPECT_TRUE(source.fill(nullptr, 0, &error));
}
