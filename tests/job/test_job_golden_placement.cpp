// The job refuses a normal firmware image that would overwrite the golden image the same job
// writes, or the selected one the chips keep, the chip's recovery, before any device is
// touched; sharing the configuration page and the series' version page is no overlap.

#include "job_input_check.h"

#include "imagegen/image_builder.h"
#include "tool_settings_record.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(JobGoldenPlacement, TheNormalImageStaysClearOfTheGoldenImageItsJobWrites) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& name, const imagegen::FirmwareImageSpec& spec) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(
            imagegen::write_image_file(path.toStdString(), imagegen::build_firmware_image(spec)));
        return path;
    };
    imagegen::FirmwareImageSpec normal; // code at 0x8C020000, 0x60000 bytes
    imagegen::FirmwareImageSpec overGolden;
    overGolden.code_length = 0x80000;
    imagegen::FirmwareImageSpec golden; // code at 0x8C080000
    golden.golden = true;
    imagegen::FirmwareImageSpec signedNormal = normal;
    signedNormal.layout = imagegen::ImageLayout::WithSignature;
    imagegen::FirmwareImageSpec signedGolden = golden;
    signedGolden.layout = imagegen::ImageLayout::WithSignature;

    const QString fw = write("fw.bin", normal);
    const QString fwOver = write("fw_big.bin", overGolden);
    const QString gd = write("gd.bin", golden);
    const QString fwSigned = write("fw_signed.bin", signedNormal);
    const QString gdSigned = write("gd_signed.bin", signedGolden);
    const QString notAnImage = dir.filePath("notes.txt");
    QFile notes(notAnImage);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not an image");
    notes.close();

    constexpr std::uint32_t kGoldenJob = menu_update::kStepFirmware | menu_update::kGoldenBinary;
    const struct {
        std::uint32_t steps;
        QString normal;
        QString golden;
        const char* says; // nullptr: the job may start
    } cases[] = {
        {kGoldenJob, fw, gd, nullptr},
        {kGoldenJob, fwOver, gd,
         "lies over the code region at 0x8c080000, length 0x60000 of the golden image"},
        {kGoldenJob, fwSigned, gdSigned, nullptr},
        {kGoldenJob, fwOver, gdSigned, "lies over the code region at 0x8c080000"},
        // No golden image written: the chips keep the selected one from an earlier job.
        {menu_update::kStepFirmware, fwOver, gd, "lies over the code region at 0x8c080000"},
        // Nothing is known of a golden image a chip keeps: the write checks against the one it
        // boots.
        {menu_update::kStepFirmware, fwOver, QString(), nullptr},
        {menu_update::kStepFirmware, fwOver, notAnImage, nullptr},
        {kGoldenJob, fwOver, QString(), nullptr},
    };
    ToolSettingsRecord s = ToolSettingsRecord::defaults();
    for (const auto& c : cases) {
        s.MenuUpdate = c.steps;
        s.FwFlashBinSel = c.normal;
        s.FwGoldenBinSel = c.golden;
        const QString refusal = check_job_inputs(s, {1u << 20});
        const std::string what = (c.normal + " " + c.golden).toStdString();
        if (c.says == nullptr)
            EXPECT_EQ(refusal, "") << what;
        else
            EXPECT_TRUE(refusal.contains(c.says)) << what << ": " << refusal.toStdString();
    }
}

} // namespace
