// The job refuses an LED image that would overwrite a firmware image the same job writes, the
// golden image included when golden mode writes it, and lets it lie anywhere else.

#include "job_input_check.h"

#include "flash_map.h"
#include "imagegen/image_builder.h"
#include "tool_settings_record.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(JobLedPlacement, TheLedImageStaysClearOfTheFirmwareItsJobWrites) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& name, const std::vector<std::uint8_t>& bytes) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(imagegen::write_image_file(path.toStdString(), bytes));
        return path;
    };
    imagegen::FirmwareImageSpec normal; // code at 0x8C020000
    imagegen::FirmwareImageSpec golden; // code at 0x8C080000
    golden.golden = true;
    golden.code_length = 0x20000;
    imagegen::LedImageSpec onGolden;
    onGolden.flash_address = 0x8C090000;
    imagegen::LedImageSpec onNormal;
    onNormal.flash_address = 0x8C07F000; // starts inside the normal code, ends past it

    ToolSettingsRecord s = ToolSettingsRecord::defaults();
    s.FwFlashBinSel = write("fw.bin", imagegen::build_firmware_image(normal));
    s.FwGoldenBinSel = write("gd.bin", imagegen::build_firmware_image(golden));
    const QString ledOnGolden = write("led_gd.bin", imagegen::build_led_image(onGolden));
    const QString ledOnNormal = write("led_fw.bin", imagegen::build_led_image(onNormal));

    const struct {
        std::uint32_t steps;
        QString led;
        const char* says; // nullptr: the job may start
    } cases[] = {
        {menu_update::kStepLed, ledOnNormal, nullptr}, // no firmware written
        {menu_update::kStepFirmware | menu_update::kStepLed, ledOnNormal,
         "lies over the code region at 0x8c020000"},
        {menu_update::kStepFirmware | menu_update::kStepLed, ledOnGolden, nullptr},
        {menu_update::kStepFirmware | menu_update::kGoldenBinary | menu_update::kStepLed,
         ledOnGolden, "lies over the code region at 0x8c080000"},
        // Golden mode without the firmware step writes no golden image.
        {menu_update::kGoldenBinary | menu_update::kStepLed, ledOnGolden, nullptr},
    };
    for (const auto& c : cases) {
        s.MenuUpdate = c.steps;
        s.LedSel = c.led;
        const QString refusal = check_job_inputs(s, {1u << 20});
        if (c.says == nullptr)
            EXPECT_EQ(refusal, "") << c.steps;
        else
            EXPECT_TRUE(refusal.contains(c.says)) << c.steps << ": " << refusal.toStdString();
    }
}

} // namespace
