// The image generator lays images out the way the bridge library reads and writes them.
#include "byte_order.h"
#include "crc32.h"
#include "ic.h"
#include "imagegen/image_builder.h"
#include "osk_cmd.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using imagegen::FirmwareImageSpec;

TEST(ImageBuilder, FirmwareHeaderDescribesTheFile) {
    // Series 1 to 11 are the accepted range (0 and 12 are refused below); each is built as both a
    // normal and a golden image.
    for (std::uint8_t series = 1; series <= 11; ++series) {
        for (bool golden : {false, true}) {
            FirmwareImageSpec spec;
            spec.series = series;
            spec.golden = golden;
            spec.version = {2, 5, 9, 0, 20240607};
            spec.code_length = 0x5000;
            const std::vector<std::uint8_t> image = imagegen::build_firmware_image(spec);
            const FwSig sig = imagegen::firmware_header(image);
            const SeriesProperties& props = series_properties(series);

            EXPECT_EQ(sig.series_code(), props.series_code);
            EXPECT_EQ(image_boot_type(sig), golden ? BOOT_GOLDEN : BOOT_FLASH);
            // Golden images of series 1 to 5 carry the legacy golden magic; only headers with
            // FW_MAGIC_IMAGE are checked for their kind field.
            EXPECT_EQ(sig.magic(), golden && series <= 5 ? FW_MAGIC_GOLDEN_LEGACY : FW_MAGIC_IMAGE);
            if (sig.magic() == FW_MAGIC_IMAGE) {
                EXPECT_EQ(sig.kind(), golden ? FW_KIND_GOLDEN : props.series_flag);
            }
            // Only the first three version numbers appear in the text; the fourth number and the
            // build date do not.
            EXPECT_EQ(sig.version().version_text(), "2.5.9");

            // The CRC covers everything after the header.
            ASSERT_EQ(std::uint64_t(sig.crc_offset()) + sig.crc_length(), image.size());
            // The CRC offset plus its length equals the image size, so the CRC runs to the end of
            // the file.
            EXPECT_EQ(crc32_update(0, image.data() + sig.crc_offset(), sig.crc_length()),
                      sig.crc32());

            // Region 0 is the code at the kind's address; region 1 holds the version record at
            // the series' record address, behind its marker.
            const FwRegion code = sig.region(0);
            EXPECT_EQ(code.flash_address,
                      golden ? imagegen::GOLDEN_CODE_ADDRESS : imagegen::NORMAL_CODE_ADDRESS);
            EXPECT_EQ(code.length, 0x5000u);
            const FwRegion ver = sig.region(1);
            // Region 1 must contain the version address and the 24 bytes after it: the 4-byte
            // marker plus the record decoded from 4 bytes on.
            ASSERT_LE(ver.flash_address, props.fw_version_address);
            ASSERT_LE(props.fw_version_address + 24, ver.flash_address + ver.length);
            // The record's file offset is the region's file offset plus the record's distance from
            // the region's flash address.
            const std::uint8_t* record =
                image.data() + ver.file_offset + (props.fw_version_address - ver.flash_address);
            EXPECT_EQ(get_le32(record), imagegen::VERSION_MARKER);
            EXPECT_EQ(FwVersionRecord::decode(record + 4).build_date, 20240607u);

            // No region touches the configuration page.
            const std::uint32_t conf = CONF_PAGE_ADDRESS & ~FLASH_CACHED_WINDOW_BIT;
            // The cached-window bit is cleared from the page address; each region must end at or
            // before the page, or start at or after its end.
            for (const FwRegion& r : {code, ver})
                EXPECT_TRUE(r.flash_address + r.length <= conf ||
                            r.flash_address >= conf + CONF_PAGE_SIZE);
        }
    }
}

// Read straight from the header's field table, not through FwSig: the layout that writes its
// own signature puts the header itself into the configuration page.
TEST(ImageBuilder, WithSignatureLayoutWritesTheHeaderIntoTheConfigurationPage) {
    constexpr std::uint32_t kPage = 0x8C004000;
    const struct {
        std::uint8_t series;
        bool golden;
        bool version_page_region; // the version page lies outside region 0
    } cases[] = {{3, false, false}, {7, false, true}, {3, true, false}, {9, true, false}};
    for (const auto& c : cases) {
        // Labels a case as series times ten plus golden: series 9 golden shows 91.
        SCOPED_TRACE(int(c.series) * 10 + c.golden);
        FirmwareImageSpec spec;
        spec.series = c.series;
        spec.golden = c.golden;
        spec.layout = imagegen::ImageLayout::WithSignature;
        spec.version = {2, 1, 0, 0, 20250601};
        spec.code_length = 0x20000;
        const std::vector<std::uint8_t> image = imagegen::build_firmware_image(spec);
        // Header fields are little-endian 32-bit words: 0x10 the CRC, 0x14 and 0x18 the CRC offset
        // and length, then region 0 at 0x1C to 0x24 and region 1 at 0x28 to 0x30, each as file
        // offset, flash address, length.
        const auto field = [&](std::size_t at) { return get_le32(image.data() + at); };
        EXPECT_EQ(field(0x14), FWSIG_SIZE);
        EXPECT_EQ(std::uint64_t{field(0x14)} + field(0x18), image.size());
        EXPECT_EQ(crc32_update(0, image.data() + FWSIG_SIZE, field(0x18)), field(0x10));
        const SeriesProperties& props = series_properties(c.series);
        // A golden image's region 1 is the header itself, taken from file offset 0 into the page.
        if (c.golden) {
            EXPECT_EQ(field(0x1C), FWSIG_SIZE); // the code, right after the header
            EXPECT_EQ(field(0x20), imagegen::GOLDEN_CODE_ADDRESS);
            EXPECT_EQ(field(0x24), 0x20000u);
            EXPECT_EQ(field(0x28), 0u); // region 1: the header itself, into the signature half
            EXPECT_EQ(field(0x2C), kPage);
            EXPECT_EQ(field(0x30), FWSIG_SIZE);
            continue;
        }
        // Region 0: header, parameter half, code, from the page on.
        EXPECT_EQ(field(0x1C), 0u);
        EXPECT_EQ(field(0x20), kPage);
        // Region 0 starts at file offset 0 on the page and runs over the configuration page's size
        // plus the code after it.
        EXPECT_EQ(field(0x24), CONF_PAGE_SIZE + 0x20000u);
        const std::uint8_t* record = nullptr;
        if (c.version_page_region) {
            // The version page region starts at the record's address rounded down to 4 KiB:
            // 0x8C0A1234 would give 0x8C0A1000.
            EXPECT_EQ(field(0x2C), props.fw_version_address & ~0xFFFu);
            EXPECT_EQ(field(0x30), imagegen::VERSION_PAGE_SIZE);
            record = image.data() + field(0x28) + (props.fw_version_address - field(0x2C));
        } else {
            EXPECT_EQ(field(0x30), 0u); // the record rides in region 0
            // Region 0 maps file offset 0 to kPage, so the record's file offset is its distance
            // from the page.
            record = image.data() + (props.fw_version_address - kPage);
        }
        EXPECT_EQ(get_le32(record), imagegen::VERSION_MARKER);
        EXPECT_EQ(FwVersionRecord::decode(record + 4).version_text(), "2.1.0");
    }
    FirmwareImageSpec placed;
    placed.layout = imagegen::ImageLayout::WithSignature;
    placed.code_address = 0x8C020000;
    // A chosen code address is refused in this layout.
    EXPECT_THROW(imagegen::build_firmware_image(placed), std::invalid_argument);
}

TEST(ImageBuilder, SeedsChangeTheCode) {
    FirmwareImageSpec a;
    FirmwareImageSpec b;
    b.seed = 2;
    // A different seed changes the bytes, while the same spec builds byte-identical images.
    EXPECT_NE(imagegen::build_firmware_image(a), imagegen::build_firmware_image(b));
    EXPECT_EQ(imagegen::build_firmware_image(a), imagegen::build_firmware_image(a));
}

TEST(ImageBuilder, LedImage) {
    imagegen::LedImageSpec spec;
    spec.first_length = 0x1000;
    spec.second_length = 0x234;
    const std::vector<std::uint8_t> image = imagegen::build_led_image(spec);
    // The image is the two parts back to back, 0x1000 + 0x234 = 0x1234 bytes, which is the length
    // the header gives.
    ASSERT_EQ(image.size(), 0x1234u);
    LedHeader64 header;
    std::copy_n(image.begin(), LED_HEADER_SIZE, header.bytes.begin());
    EXPECT_EQ(header.magic(), LED_MAGIC);
    EXPECT_EQ(header.flash_address(), imagegen::LED_ADDRESS);
    EXPECT_EQ(header.image_length(), 0x1234u);
}

TEST(ImageBuilder, RefusesWhatCannotBeBuilt) {
    FirmwareImageSpec spec;
    spec.series = 0;
    EXPECT_THROW(imagegen::build_firmware_image(spec), std::invalid_argument);
    spec.series = 12;
    EXPECT_THROW(imagegen::build_firmware_image(spec), std::invalid_argument);
    imagegen::LedImageSpec led;
    // A first LED part of 10 bytes is refused.
    led.first_length = 10;
    EXPECT_THROW(imagegen::build_led_image(led), std::invalid_argument);
}

} // namespace
