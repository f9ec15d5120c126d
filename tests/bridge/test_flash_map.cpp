#include "flash_map.h"

#include <gtest/gtest.h>

#include <vector>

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

// Images that write their own signature into the configuration page are as welcome as those
// that leave it to the boot switch; only the flash bounds an image.
TEST(FlashMap, FirmwareRegions) {
    const struct {
        FwSig sig;
        std::uint32_t flash_size;
        const char* reason_part; // nullptr: accepted
    } cases[] = {
        {firmware({0x1800, 0x8C020000, 0x60000}), k4MiB, nullptr},
        {firmware({0x1800, 0x8C080000, 0x60000}), flash_map::kUnknownFlashSize, nullptr},
        // Normal image: signature, parameter half and code from the page on.
        {firmware({0, 0x8C004000, 0x21000}, {0, 0, 0}), k1MiB, nullptr},
        // Golden image: its signature is region 1.
        {firmware({0x800, 0x8C080000, 0x20000}, {0, 0x8C004000, 0x800}), k1MiB, nullptr},
        {firmware({0x1800, 0x8C020000, 0x60000}, {0x800, 0x8C004800, 0x800}), k4MiB, nullptr},
        {firmware({0x1800, 0x8C0E0000, 0x20000}), k1MiB, nullptr}, // up to the last byte
        {firmware({0x1800, 0x8C0E0000, 0x20001}), k1MiB, "outside the flash of 1024 kBytes"},
        {firmware({0x1800, 0x8C020000, 0}), k4MiB, "code region is empty"},
        {firmware({0x1800, 0x8C020000, 0x60000}, {0x800, 0x8C002000, 0}), k4MiB, nullptr},
        {firmware({0x1800, 0xAC020000, 0x1000}), k4MiB, "outside the flash"},
        {firmware({0x1800, 0x8BFFF000, 0x2000}), k4MiB, "outside the flash"},
        {firmware({0x1800, 0x8C020000, 0x60000}), 0x40000, "outside the flash of 256 kBytes"},
        {firmware({0x1800, 0x8C020000, 0x60000}, {0x800, 0x8C0FF000, 0x2000}), k1MiB,
         "region 1 at 0x8c0ff000, length 0x2000 lies outside the flash"},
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

// Seen on a line: an LED image addressed at the firmware erased it and the job said PASS. The LED
// step puts nothing back, so its image may touch neither the configuration page nor the
// firmware its own job writes; a range that only grazes either counts as touching it.
TEST(FlashMap, LedImageStaysClearOfThePageAndTheJobsFirmware) {
    const std::vector<FwSig> none;
    const std::vector<FwSig> generated = {firmware({0x1800, 0x8C020000, 0x60000})};
    const std::vector<FwSig> signedPage = {
        firmware({0, 0x8C004000, 0x21000}, {0, 0, 0}),
        firmware({0x800, 0x8C080000, 0x20000}, {0, 0x8C004000, 0x800})};
    const struct {
        LedHeader64 header;
        std::uint32_t flash_size;
        const std::vector<FwSig>& job_firmware;
        const char* reason_part;
    } cases[] = {
        {led(0x8C0F0000, 0x3000, 0x1000), k1MiB, generated, nullptr},
        {led(0x8C0C0000, 0x3000, 0x1000), k1MiB, signedPage, nullptr},
        // Any place outside the page when the job writes no firmware.
        {led(0x8C020000, 0x3000, 0x1000), flash_map::kUnknownFlashSize, none, nullptr},
        // Ends right where the page begins, starts right where it ends: both clear of it.
        {led(0x8C002000, 0x1000, 0x1000), k1MiB, none, nullptr},
        {led(0x8C005000, 0x1000, 0), k1MiB, none, nullptr},
        // Ends right where the firmware begins, starts right where it ends.
        {led(0x8C01C000, 0x3000, 0x1000), k1MiB, generated, nullptr},
        {led(0x8C080000, 0x3000, 0x1000), k1MiB, generated, nullptr},
        {led(0x8C0F0000, 0x11000, 0x800), k4MiB, none, nullptr},
        {led(0x8C0F0000, 0x11000, 0x800), k1MiB, none, "outside the flash of 1024 kBytes"},
        {led(0x8C004000, 0x3000, 0x1000), k4MiB, none, "over the configuration page"},
        {led(0x8C003000, 0x1000, 0x1), k4MiB, none, "over the configuration page"},
        {led(0x8C004FFF, 0x40, 0), k4MiB, none, "over the configuration page"},
        // Inside the firmware, over all of it, over its start, over its end.
        {led(0x8C030000, 0x3000, 0x1000), k1MiB, generated,
         "over the code region at 0x8c020000, length 0x60000"},
        {led(0x8C010000, 0x80000, 0), k1MiB, generated, "over the code region"},
        {led(0x8C01F000, 0x1000, 0x1000), k1MiB, generated, "over the code region"},
        {led(0x8C07F000, 0x3000, 0x1000), k1MiB, generated, "over the code region"},
        {led(0x8C0A0000, 0x30000, 0), k1MiB, signedPage, nullptr},
        {led(0x8C09F000, 0x3000, 0), k1MiB, signedPage,
         "over the code region at 0x8c080000, length 0x20000"},
        {led(0x8C024000, 0x2000, 0), k1MiB, signedPage,
         "over the code region at 0x8c004000, length 0x21000"},
        {led(0x8C0F0000, 0, 0), k4MiB, none, "is empty"},
        {led(0x8C0F0000, 0xFFFFFFFF, 0xFFFFFFFF), k4MiB, none, "outside the flash"},
    };
    for (const auto& c : cases) {
        const std::string reason = check_led_region(c.header, c.flash_size, c.job_firmware);
        if (c.reason_part == nullptr)
            EXPECT_EQ(reason, "") << std::hex << c.header.flash_address();
        else
            EXPECT_NE(reason.find(c.reason_part), std::string::npos)
                << std::hex << c.header.flash_address() << ": " << reason;
    }
}

// A normal image written over the golden image leaves a chip without its recovery, yet the job
// passed. The normal image may write the configuration page (the signature is the boot
// switch's), never the golden image's code.
TEST(FlashMap, NormalImageStaysClearOfTheGoldenImage) {
    const FwSig generatedGolden = firmware({0x1800, 0x8C080000, 0x60000});
    const FwSig signedGolden = firmware({0x800, 0x8C080000, 0x20000}, {0, 0x8C004000, 0x800});
    const struct {
        FwSig normal;
        FwSig golden;
        const char* reason_part; // nullptr: accepted
    } cases[] = {
        {firmware({0x1800, 0x8C020000, 0x60000}), generatedGolden, nullptr}, // ends where it starts
        {firmware({0x1800, 0x8C020000, 0x80000}), generatedGolden,
         "code region at 0x8c020000, length 0x80000 lies over the code region at 0x8c080000, "
         "length 0x60000 of the golden image"},
        {firmware({0x1800, 0x8C0D0000, 0x20000}), generatedGolden, "over the code region"},
        {firmware({0x1800, 0x8C020000, 0x60000}, {0x800, 0x8C0C0000, 0x1000}), generatedGolden,
         "region 1 at 0x8c0c0000, length 0x1000 lies over the code region"},
        // Signature, parameter half and code from the page on, beside a golden image whose
        // signature is its region 1: only the page is shared.
        {firmware({0, 0x8C004000, 0x21000}, {0, 0, 0}), signedGolden, nullptr},
        {firmware({0, 0x8C004000, 0x7C001}, {0, 0, 0}), signedGolden,
         "code region at 0x8c004000, length 0x7c001 lies over the code region at 0x8c080000"},
        // Every image of a series writes the series' version page; the recovery's code is
        // what must survive.
        {firmware({0x1800, 0x8C020000, 0x60000}, {0x800, 0x8C013000, 0x1000}),
         firmware({0x1800, 0x8C080000, 0x60000}, {0x800, 0x8C013000, 0x1000}), nullptr},
    };
    for (const auto& c : cases) {
        const std::string reason = check_normal_over_golden(c.normal, c.golden);
        if (c.reason_part == nullptr)
            EXPECT_EQ(reason, "") << std::hex << c.normal.region(0).flash_address;
        else
            EXPECT_NE(reason.find(c.reason_part), std::string::npos)
                << std::hex << c.normal.region(0).flash_address << ": " << reason;
    }
}

} // namespace
