// kvl-mkimage writes the generator's images and refuses bad command lines.
#include "fw_image.h"
#include "imagegen/image_builder.h"

#include "process_runner.h"
#include "test_paths.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Starts the built kvl-mkimage with these arguments, no working directory, no input and a limit of
// 60000 as run_process counts it, then hands back its exit code; standard error is copied out only
// when the caller passes somewhere to put it.
int run_mkimage(const QStringList& args, QString* stderr_text = nullptr) {
    const testing_support::ProcessResult r =
        testing_support::run_process({QString::fromStdString(kvl::test::program("kvl-mkimage")),
                                      args, QString(), QByteArray(), 60000});
    if (stderr_text)
        *stderr_text = r.err;
    return r.exit_code;
}

// An output that cannot be opened reads as an empty vector, so a missing file never equals a
// generated image.
std::vector<std::uint8_t> read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

TEST(MkImage, WritesTheGeneratorsFirmwareImage) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("golden.bin"));
    // The command line and the spec below describe one image: "--version 4.5.6" with "--date
    // 20240229" becomes the five fields {4, 5, 6, 0, 20240229}, and 0x8000 and 9 go straight to
    // code_length and seed.
    ASSERT_EQ(run_mkimage({"firmware", "--series", "7", "--golden", "--version", "4.5.6", "--date",
                           "20240229", "--code-length", "0x8000", "--seed", "9", out}),
              0);
    imagegen::FirmwareImageSpec spec;
    spec.series = 7;
    spec.golden = true;
    spec.version = {4, 5, 6, 0, 20240229};
    spec.code_length = 0x8000;
    spec.seed = 9;
    // Byte-for-byte equality with the library's builder, so the tool adds nothing of its own.
    EXPECT_EQ(read_all(out), imagegen::build_firmware_image(spec));
}

TEST(MkImage, WritesEitherLayout) {
    QTemporaryDir dir;
    for (const auto layout :
         {imagegen::ImageLayout::CodeOnly, imagegen::ImageLayout::WithSignature}) {
        // Only series and layout are given, so this also holds the tool's defaults for the other
        // options to those of a default FirmwareImageSpec.
        const bool with = layout == imagegen::ImageLayout::WithSignature;
        const QString out =
            dir.filePath(with ? QStringLiteral("with.bin") : QStringLiteral("code.bin"));
        ASSERT_EQ(run_mkimage({"firmware", "--series", "3", "--layout",
                               with ? "with-signature" : "code-only", out}),
                  0);
        imagegen::FirmwareImageSpec spec;
        spec.series = 3;
        spec.layout = layout;
        EXPECT_EQ(read_all(out), imagegen::build_firmware_image(spec));
    }
}

TEST(MkImage, WritesAnLedImage) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("led.bin"));
    ASSERT_EQ(run_mkimage({"led", "--first", "4096", "--second", "512", out}), 0);
    const std::vector<std::uint8_t> image = read_all(out);
    // 4096 + 512: the image is exactly the two lengths given, back to back.
    ASSERT_EQ(image.size(), 4608u);
    LedHeader64 header;
    // The size check above guarantees the image holds at least a header's worth of bytes to copy.
    std::copy_n(image.begin(), LED_HEADER_SIZE, header.bytes.begin());
    EXPECT_EQ(header.magic(), LED_MAGIC);
}

TEST(MkImage, RefusesBadCommandLines) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("x.bin"));
    const QStringList bad[] = {
        {},
        {"firmware", out},                   // no series
        {"firmware", "--series", "12", out}, // no such series
        {"firmware", "--series", "3", "--version", "1.2", out},
        {"firmware", "--series", "three", out},
        {"led", "--golden", out},      // firmware-only option
        {"led", "--first", "10", out}, // shorter than its header
        {"firmware", "--series", "3"}, // no output
        {"firmware", "--series", "3", "--layout", "page", out},
        {"led", "--layout", "with-signature", out}, // firmware-only option
    };
    for (const QStringList& args : bad) {
        QString err;
        // Every refused command line must exit with 2 and print a usage line; the arguments are
        // shown when one does not.
        EXPECT_EQ(run_mkimage(args, &err), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("usage:"))) << err.toStdString();
    }
    // None of the refused command lines may leave an output file behind.
    EXPECT_FALSE(QFile::exists(out));
    // A well-formed command whose output directory does not exist fails with 1, not the usage code
    // 2.
    EXPECT_EQ(run_mkimage({"led", dir.filePath(QStringLiteral("no/such/dir/led.bin"))}), 1);
}

} // namespace
