// Image headers, CRC check, compatibility and sizes, on images from the image generator.
#include "crc32.h"
#include "fw_image.h"
#include "ic.h"
#include "image_files.h"
#include "log_capture.h"
#include "sptiupdate_p.h"

#include <gtest/gtest.h>

#include <fstream>

using testing_support::LogCapture;

namespace {

IC chip_of_series(std::uint8_t series) {
    for (const ChipModelRow& row : chip_model_table()) {
        if (row.series == series) {
            IC ic;
            ic.from_chip_id(row.chip_id);
            return ic;
        }
    }
    ADD_FAILURE() << "no chip of series " << int(series);
    return IC();
}

// Only magic, kind and series code are set; all other header fields keep their defaults.
FwSig header(std::uint32_t magic, std::uint32_t kind, std::uint8_t series_code) {
    FwSig sig;
    sig.set_magic(magic);
    sig.set_kind(kind);
    sig.set_series_code(series_code);
    return sig;
}

// Each test gets a fresh image directory, updater and log capture, so log counts cover only that
// test's messages.
class ImageFileTest : public ::testing::Test {
protected:
    ImageDir dir;
    SptiUpdate_p update;
    LogCapture log;
};

TEST(ImageHeader, BootTypeOfASignatureRecord) {
    // The legacy golden magic means golden whatever the kind; with the image magic, kinds 0 and 1
    // are flash and kind 2 and FW_KIND_GOLDEN are golden; an LED magic has no boot type.
    EXPECT_EQ(image_boot_type(header(FW_MAGIC_ROM_UPDATE, 0, 0)), BOOT_ROM);
    EXPECT_EQ(image_boot_type(header(FW_MAGIC_GOLDEN_LEGACY, 0, 0)), BOOT_GOLDEN);
    EXPECT_EQ(image_boot_type(header(FW_MAGIC_IMAGE, 0, 0)), BOOT_FLASH);
    EXPECT_EQ(image_boot_type(header(FW_MAGIC_IMAGE, 1, 0)), BOOT_FLASH);
    EXPECT_EQ(image_boot_type(header(FW_MAGIC_IMAGE, 2, 0)), BOOT_GOLDEN);
    EXPECT_EQ(image_boot_type(header(FW_MAGIC_IMAGE, FW_KIND_GOLDEN, 0)), BOOT_GOLDEN);
    EXPECT_EQ(image_boot_type(header(LED_MAGIC, 0, 0)), BOOT_UNKNOWN);
}

TEST(ImageHeader, FlashEndIsRegionZeroEndInTheLow24Bits) {
    FwSig sig;
    sig.set_region(0, {0x800, 0x8C020000, 0x60000});
    // Worked through: 0x8C020000 + 0x60000 = 0x8C080000, whose low 24 bits are 0x080000.
    EXPECT_EQ(image_flash_end(sig), 0x80000u);
}

TEST(ImageHeader, CompatibilityAcrossSeriesAndGoldenFlag) {
    const FwSig normal3 = header(FW_MAGIC_IMAGE, 0, 3);
    for (std::uint8_t s = 1; s <= 11; ++s) {
        // Series code 3 is shared by chip series 3 and 4, and a normal image is refused whenever a
        // golden image is asked for.
        const bool expected = s == 3 || s == 4;
        EXPECT_EQ(image_fits_chip(normal3, chip_of_series(s), false), expected) << int(s);
        EXPECT_FALSE(image_fits_chip(normal3, chip_of_series(s), true)) << int(s);
    }
    const FwSig golden12 = header(FW_MAGIC_IMAGE, FW_KIND_GOLDEN, 12);
    for (std::uint8_t s = 1; s <= 11; ++s) {
        // A golden image of code 12 fits series 6 and 7 only when golden is asked for.
        EXPECT_EQ(image_fits_chip(golden12, chip_of_series(s), true), s == 6 || s == 7) << int(s);
        EXPECT_FALSE(image_fits_chip(golden12, chip_of_series(s), false)) << int(s);
    }
    // Older series want the legacy golden magic.
    EXPECT_FALSE(
        image_fits_chip(header(FW_MAGIC_IMAGE, FW_KIND_GOLDEN, 3), chip_of_series(3), true));
    EXPECT_TRUE(image_fits_chip(header(FW_MAGIC_GOLDEN_LEGACY, 0, 3), chip_of_series(3), true));
    // Series 10 has flag 1: a kind-0 image of its own code is refused.
    EXPECT_FALSE(image_fits_chip(header(FW_MAGIC_IMAGE, 0, 21), chip_of_series(10), false));
    EXPECT_TRUE(image_fits_chip(header(FW_MAGIC_IMAGE, 1, 21), chip_of_series(10), false));
    // An unidentified chip takes anything.
    EXPECT_TRUE(image_fits_chip(header(0x12345678, 9, 99), IC(), true));
}

TEST_F(ImageFileTest, GeneratedImagesFitTheirSeriesOnly) {
    // Each generated image must pass its CRC check and be compatible only with chips whose series
    // code equals its own; series codes are compared because several series share one. Asking with
    // the opposite golden flag is always refused.
    for (std::uint8_t series = 1; series <= 11; ++series) {
        for (bool golden : {false, true}) {
            imagegen::FirmwareImageSpec spec;
            spec.series = series;
            spec.golden = golden;
            spec.code_length = 0x3000;
            const std::string path = dir.firmware("fw.bin", spec);
            EXPECT_EQ(update.fw_checkCRC32(path), 0);
            for (std::uint8_t chip = 1; chip <= 11; ++chip) {
                const bool same_code = chip_of_series(chip).get_series_code() ==
                                       chip_of_series(series).get_series_code();
                EXPECT_EQ(update.is_bin_compatible(path, chip_of_series(chip), golden), same_code)
                    << "image series " << int(series) << " chip series " << int(chip);
                EXPECT_FALSE(update.is_bin_compatible(path, chip_of_series(chip), !golden))
                    << "image series " << int(series) << " chip series " << int(chip);
            }
        }
    }
    // Neither accepted nor refused compatibility checks write to the log.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ImageFileTest, VersionAndFlashEndFromTheHeader) {
    imagegen::FirmwareImageSpec spec;
    spec.series = 7;
    // build_date_text turns 20231231 into "2023.12.31", and version_text uses the first three
    // fields.
    spec.version = {3, 14, 15, 0, 20231231};
    const std::string path = dir.firmware("fw.bin", spec);
    FwVersionRecord v;
    ASSERT_EQ(update.get_fw_ver_from_bin(path, &v), 0);
    EXPECT_EQ(v.version_text(), "3.14.15");
    EXPECT_EQ(v.build_date_text(), "2023.12.31");
    EXPECT_EQ(update.get_bin_flash_end(path), 0x80000);
}

TEST_F(ImageFileTest, MissingAndShortFilesAreReportedApart) {
    const std::string missing = dir.file("none.bin");
    const std::string tiny = dir.write("tiny.bin", std::vector<std::uint8_t>(10, 0x11));
    std::uint8_t buf[FWSIG_SIZE];
    // Even 16 bytes is more than the 10-byte file holds, so every length fails; the log tells the
    // cases apart, with 4 open failures for the missing file and 4 read failures for the short
    // one, 8 critical lines in all.
    for (std::uint32_t n : {16u, 64u, 96u, 2048u}) {
        EXPECT_EQ(update.get_header_from_bin(missing, buf, n), -1);
        EXPECT_EQ(update.get_header_from_bin(tiny, buf, n), -1);
    }
    EXPECT_EQ(log.matching("[CRITICAL]SptiUpdate_p::get_header_from_bin(").size(), 8u);
    EXPECT_EQ(log.matching("Unable to open binfile for read.").size(), 4u);
    EXPECT_EQ(log.matching("Read binfile failed.").size(), 4u);

    FwVersionRecord v;
    EXPECT_EQ(update.get_fw_ver_from_bin(tiny, &v), -1);
    EXPECT_EQ(update.fw_checkCRC32(tiny), -1);
    EXPECT_EQ(update.get_bin_flash_end(tiny), -1);
    // A default IC accepts any header, yet a missing file is still refused, because compatibility
    // needs a header that can be read.
    EXPECT_FALSE(update.is_bin_compatible(missing, IC(), false));
}

TEST_F(ImageFileTest, CheckFunctionCanRefuseTheImage) {
    const std::string path = dir.firmware("fw.bin", {});
    std::uint8_t buf[FWSIG_SIZE];
    std::string seen;
    // The optional check function receives the path; a nonzero result, here 1, makes the read fail
    // with -1 and logs "Opt func return failed.".
    EXPECT_EQ(update.get_header_from_bin(path, buf, FWSIG_SIZE,
                                         [&](const std::string& p) {
                                             seen = p;
                                             return 1;
                                         }),
              -1);
    EXPECT_EQ(seen, path);
    EXPECT_TRUE(log.contains("Opt func return failed."));
}

// A hand-laid image whose CRC range is `length` bytes, to probe the chunked CRC read.
std::vector<std::uint8_t> image_with_crc_range(std::uint32_t length) {
    // The header is followed by `length` bytes of the pattern i*13, and its CRC, offset and length
    // describe exactly those bytes.
    std::vector<std::uint8_t> image(FWSIG_SIZE + length);
    for (std::size_t i = FWSIG_SIZE; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 13);
    FwSig sig;
    sig.set_magic(FW_MAGIC_IMAGE);
    sig.set_crc(crc32_update(0, image.data() + FWSIG_SIZE, length), FWSIG_SIZE, length);
    std::copy(sig.bytes.begin(), sig.bytes.end(), image.begin());
    return image;
}

TEST_F(ImageFileTest, CrcRangeAroundTheReadChunk) {
    // The lengths fall one below, exactly on, and one above a 4096-byte read, plus two full reads.
    for (std::uint32_t length : {4095u, 4096u, 4097u, 8192u}) {
        std::vector<std::uint8_t> image = image_with_crc_range(length);
        EXPECT_EQ(update.fw_checkCRC32(dir.write("ok.bin", image)), 0) << length;
        image.back() ^= 0x01; // last byte of the range, in the second read when length > 4096
        EXPECT_EQ(update.fw_checkCRC32(dir.write("bad.bin", image)), -1) << length;
    }
}

TEST_F(ImageFileTest, CrcMismatchNamesBothValues) {
    std::vector<std::uint8_t> image = imagegen::build_firmware_image({});
    const FwSig sig = imagegen::firmware_header(image);
    // After one middle byte is flipped, the recomputed CRC covers everything after the header,
    // which the test treats as the generated image's CRC range, so it equals the value the checker
    // reports.
    image[image.size() / 2] ^= 0xFF;
    const std::uint32_t computed =
        crc32_update(0, image.data() + FWSIG_SIZE, image.size() - FWSIG_SIZE);
    EXPECT_EQ(update.fw_checkCRC32(dir.write("bad.bin", image)), -1);
    // All three numbers appear in decimal, as std::to_string gives them: the byte count read, the
    // computed CRC and the CRC stored in the header.
    const std::string expected = "CRC Error: when reading " + std::to_string(sig.crc_length()) +
                                 ". CRC Error: chkCRCval = " + std::to_string(computed) +
                                 ". CRC Error: fwsig.CRC32 = " + std::to_string(sig.crc32());
    ASSERT_EQ(log.matching(expected).size(), 1u) << (log.lines().empty() ? "" : log.lines()[0]);
    // rfind with position 0 can only match at the start, so this checks that the first log line
    // begins with the critical prefix.
    EXPECT_EQ(log.lines()[0].rfind("[CRITICAL]SptiUpdate_p::fw_checkCRC32(", 0), 0u);
}

TEST_F(ImageFileTest, TruncatedImageFailsItsCrcCheck) {
    std::vector<std::uint8_t> image = imagegen::build_firmware_image({});
    // Dropping 100 bytes leaves the file shorter than the range its header claims.
    image.resize(image.size() - 100);
    EXPECT_EQ(update.fw_checkCRC32(dir.write("short.bin", image)), -1);
    EXPECT_TRUE(log.contains("CRC Error: when reading"));
}

TEST_F(ImageFileTest, CrcRangePastTheEndOfTheFileIsRefusedEvenWhenThePresentBytesMatch) {
    constexpr std::uint32_t kPresent = 5000;
    std::vector<std::uint8_t> image = image_with_crc_range(kPresent);
    FwSig sig;
    std::copy(image.begin(), image.begin() + FWSIG_SIZE, sig.bytes.begin());
    // The CRC stays that of the bytes in the file; only the range claims 100 more.
    sig.set_crc(sig.crc32(), FWSIG_SIZE, kPresent + 100);
    std::copy(sig.bytes.begin(), sig.bytes.end(), image.begin());
    EXPECT_EQ(update.fw_checkCRC32(dir.write("short_range.bin", image)), -1);
    EXPECT_TRUE(log.contains("CRC Error: when reading " + std::to_string(kPresent) + "."))
        << (log.lines().empty() ? "" : log.lines()[0]);
}

TEST_F(ImageFileTest, FileSize) {
    // An empty file measures 0, while a missing one gives 0xFFFFFFFF, so the two cases stay
    // distinct.
    EXPECT_EQ(update.get_file_size(dir.write("a.bin", std::vector<std::uint8_t>(12345))), 12345u);
    EXPECT_EQ(update.get_file_size(dir.write("e.bin", {})), 0u);
    EXPECT_EQ(update.get_file_size(dir.file("missing.bin")), 0xFFFFFFFFu);
}

} // namespace
