// The menus' choices survive a restart of the window through the ini file; the view toggles
// show and hide selector rows with their steps.

#include "ui_fixture.h"

#include <QSettings>

namespace {

using ui_test::WindowTest;

TEST_F(WindowTest, MenuChoicesSurviveARestart) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    form().actionUpdate_Serial->setChecked(true);
    form().actionBinNM->setChecked(true);
    form().actionStep_LED->setChecked(true);
    form().actionStep_Fwupdate->setChecked(false);
    form().actionSerial_barcode->setChecked(true);
    form().actionWrite_UUID->setChecked(false);
    form().actionGen_csv->setChecked(true);
    form().actionView_iso->trigger(); // shows the ISO row, hides the image row
    form().actionBurn_CDROM->setChecked(true);
    form().actionView_fwgolden->setChecked(false);
    const QString chosenLed = form().ledbin_comboBox->currentText();
    window.reset();

    {
        QSettings ini("kvlmptool.ini", QSettings::IniFormat);
        const std::uint32_t update = ini.value("MenuUpdate").toUInt();
        EXPECT_EQ(update & menu_update::kParallel, 0u);
        EXPECT_EQ(update & menu_update::kGoldenBinary, 0u);
        EXPECT_NE(update & menu_update::kStepLed, 0u);
        EXPECT_NE(update & menu_update::kStepBurnCdrom, 0u);
        EXPECT_EQ(update & menu_update::kStepWriteMbr, 0u);
        EXPECT_EQ(ini.value("LedSel").toString(), "led/" + chosenLed);
        EXPECT_EQ(ini.value("PreloadSel").toString(), "preload");
        EXPECT_FALSE(ini.contains("DeviceSel"));
    }

    open_window();
    EXPECT_TRUE(form().actionUpdate_Serial->isChecked());
    EXPECT_FALSE(form().actionUpdate_Parallel->isChecked());
    EXPECT_TRUE(form().actionBinNM->isChecked());
    EXPECT_TRUE(form().actionStep_LED->isChecked());
    EXPECT_FALSE(form().actionStep_Fwupdate->isChecked());
    EXPECT_TRUE(form().actionSerial_barcode->isChecked());
    EXPECT_FALSE(form().actionWrite_UUID->isChecked());
    EXPECT_TRUE(form().actionGen_csv->isChecked());
    EXPECT_TRUE(form().actionView_iso->isChecked());
    EXPECT_FALSE(form().actionView_img->isChecked());
    EXPECT_TRUE(form().actionBurn_CDROM->isChecked());
    EXPECT_FALSE(form().actionWrite_MBR->isVisible());
    EXPECT_FALSE(form().bin_golden_comboBox->isVisible());
    EXPECT_TRUE(form().iso_sel_comboBox->isVisible());
    EXPECT_FALSE(form().img_sel_comboBox->isVisible());
    EXPECT_EQ(form().ledbin_comboBox->currentText(), chosenLed);
    EXPECT_EQ(form().preload_file_comboBox->currentText(), "preload");
}

TEST_F(WindowTest, HidingTheImageRowUnchecksWriteMbr) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    // The demo shows the image row (the ISO row loses the exclusive group to it).
    ASSERT_TRUE(form().actionView_img->isChecked());
    form().actionWrite_MBR->setChecked(true);
    form().actionView_iso->trigger();
    EXPECT_FALSE(form().actionView_img->isChecked());
    EXPECT_FALSE(form().img_sel_comboBox->isVisible());
    EXPECT_FALSE(form().actionWrite_MBR->isVisible());
    EXPECT_FALSE(form().actionWrite_MBR->isChecked());
    form().actionView_iso->trigger(); // unchecking the checked member leaves both unchecked
    EXPECT_FALSE(form().actionView_iso->isChecked());
    EXPECT_FALSE(form().actionView_img->isChecked());
}

TEST_F(WindowTest, NewInstallationWritesTheDefaults) {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    start_bridges("KVL4410B-CG");
    open_window();
    window.reset();
    QSettings ini("kvlmptool.ini", QSettings::IniFormat);
    EXPECT_EQ(ini.value("TsVerion").toInt(), 2);
    EXPECT_EQ(ini.value("MenuUpdate").toUInt(), 1283u);
    EXPECT_EQ(ini.value("MenuPG").toUInt(), 262400u);
    EXPECT_EQ(ini.value("MenuView").toUInt(), 14u);
    EXPECT_EQ(ini.value("DiskFormat").toString(), "exFAT");
    EXPECT_FALSE(ini.contains("DeviceSel"));
}

} // namespace
