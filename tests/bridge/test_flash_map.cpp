#include "flash_map.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t k4MiB = 4 * 1024 * 1024;
constexpr std::uint32_t k1MiB = 1024 * 1024;

FwSig firmware(FwRegion code, FwRegion version = {0x800, 0x8C002000, 0x1000}) {
    FwSig sig;
    sig.set_region(0, code);
    sig.set_region(1, version);
    return sig;
}

LedHeader64 led(std::uint32_t address, std::uint32_t first, std::uint32_t second) {
    LedHeader64 header;
    header.set_flash_address(address);
    header.set_lengths(first, second);
    return header;
}

TEST(FlashMap, FirmwareRegions) {
    const struct {
        FwSig sig;
        std::uint32_t flash_size;
        const char* reason_part; // nullptr: accepted
    } cases[] = {
        {firmware({0x1800, 0x8C020000, 0x60000}), k4MiB, nullptr},
        {firmware({0x1800, 0x8C080000, 0x60000}), flash_map::kUnknownFlashSize, nullptr},
        {firmware({0x1800, 0x8C020000, 0}), k4MiB, "code region is empty"},
        {firmware({0x1800, 0x8C020000, 0x60000}, {0x800, 0x8C002000, 0}), k4MiB, nullptr},
        {firmware({0x1800, 0x8C003000, 0x2000}), k4MiB, "over the configuration page"},
        {firmware({0x1800, 0x8C020000, 0x60000}, {0x800, 0x8C004800, 0x100}), k4MiB,
         "over the configuration page"},
        {firmware({0x1800, 0x8C0E0000, 0x20000}), k4MiB, "over the LED firmware area"},
        {firmware({0x1800, 0xAC020000, 0x1000}), k4MiB, "outside the flash"},
        {firmware({0x1800, 0x8C020000, 0x60000}), 0x40000, "outside the flash of 256 kBytes"},
        {firmware({0x1800, 0x8CFFF000, 0xFFFFFFFF}), flash_map::kUnknownFlashSize,
         "outside the flash"},
    };
    for (const auto& c : cases) {
        const std::string reason = check_firmware_regions(c.sig, c.flash_size);
        if (c.reason_part == nullptr)
            EXPECT_EQ(reason, "");
        else
            EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
    }
}

// Seen on a line: an LED image addressed at the firmware erased it and the job said PASS.
TEST(FlashMap, LedImageWritesOnlyTheLedArea) {
    const struct {
        LedHeader64 header;
        std::uint32_t flash_size;
        const char* reason_part;
    } cases[] = {
        {led(0x8C0F0000, 0x3000, 0x1000), k1MiB, nullptr},
        {led(0x8C0F0000, 0x11000, 0x800), k4MiB, nullptr},
        {led(0x8C0F0000, 0x11000, 0x800), k1MiB, "outside the flash of 1024 kBytes"},
        {led(0x8C004000, 0x3000, 0x1000), k4MiB, "outside the LED firmware area"},
        {led(0x8C020000, 0x3000, 0x1000), flash_map::kUnknownFlashSize,
         "outside the LED firmware area"},
        {led(0x8C0F0000, 0, 0), k4MiB, "is empty"},
        {led(0x8C0F0000, 0xFFFFFFFF, 0xFFFFFFFF), k4MiB, "outside the flash"},
    };
    for (const auto& c : cases) {
        const std::string reason = check_led_region(c.header, c.flash_size);
        if (c.reason_part == nullptr)
            EXPECT_EQ(reason, "");
        else
            EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
    }
}

} // namespace
