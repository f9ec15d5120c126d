// The menus' choices survive a restart of the window through the ini file; the view toggles
// show and hide selector rows with their steps.

#include "ui_fixture.h"

#include <QComboBox>
#include <QLineEdit>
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
    // Destroying the window is what stores the menu choices; the ini is read below only after
    // that, through a separate QSettings on the same file.
    window.reset();

    {
        // The block ends this QSettings before the second window opens and reads the same ini.
        QSettings ini("kvlmptool.ini", QSettings::IniFormat);
        const std::uint32_t update = ini.value("MenuUpdate").toUInt();
        // MenuUpdate holds the choices as bits; each flag is tested alone through its mask, so the
        // other bits of the value do not affect these checks.
        EXPECT_EQ(update & menu_update::kParallel, 0u);
        EXPECT_EQ(update & menu_update::kGoldenBinary, 0u);
        EXPECT_NE(update & menu_update::kStepLed, 0u);
        EXPECT_NE(update & menu_update::kStepBurnCdrom, 0u);
        EXPECT_EQ(update & menu_update::kStepWriteMbr, 0u);
        // The stored LED choice carries the "led/" folder in front of the name that the combo box
        // shows.
        EXPECT_EQ(ini.value("LedSel").toString(), "led/" + chosenLed);
        EXPECT_EQ(ini.value("PreloadSel").toString(), "preload");
        // Closing a window that only had its menus changed must leave no DeviceSel key behind.
        EXPECT_FALSE(ini.contains("DeviceSel"));
    }

    // The new window has no state of its own, so every check below tests a value read back from
    // the ini.
    open_window();
    EXPECT_TRUE(form().actionUpdate_Serial->isChecked());
    // Only serial mode was checked in the first window; parallel must come back unchecked.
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
    // Write MBR stays hidden because the ISO view, not the image view, came back checked; the
    // golden combo box stays hidden because actionView_fwgolden was unchecked.
    EXPECT_FALSE(form().actionWrite_MBR->isVisible());
    EXPECT_FALSE(form().bin_golden_comboBox->isVisible());
    EXPECT_TRUE(form().iso_sel_comboBox->isVisible());
    EXPECT_FALSE(form().img_sel_comboBox->isVisible());
    EXPECT_EQ(form().ledbin_comboBox->currentText(), chosenLed);
    EXPECT_EQ(form().preload_file_comboBox->currentText(), "preload");
}

// The three disk settings taken together, so the window's boxes and the ini can be compared field
// by field.
struct DiskOptions {
    QString partition;
    QString fileSystem;
    QString label;
};

class DiskOptionsTest : public WindowTest {
protected:
    // Widgets are looked up by object name on every call, so the helpers keep working after window
    // is reset and opened again.
    QComboBox* combo(const char* name) { return window->findChild<QComboBox*>(name); }
    QLineEdit* label() { return window->findChild<QLineEdit*>("volume_name_lineEdit"); }
    DiskOptions shown() {
        return {combo("partition_comboBox")->currentText(), combo("format_comboBox")->currentText(),
                label()->text()};
    }
    void choose(const DiskOptions& o) {
        combo("partition_comboBox")->setCurrentText(o.partition);
        combo("format_comboBox")->setCurrentText(o.fileSystem);
        label()->setText(o.label);
    }
    // Reads the ini in the current directory directly, independent of whether any window exists.
    static DiskOptions stored() {
        QSettings ini("kvlmptool.ini", QSettings::IniFormat);
        return {ini.value("DiskPartition").toString(), ini.value("DiskFormat").toString(),
                ini.value("DiskVolLabel").toString()};
    }
    // Writes the three keys before a window opens, so the window can only show them by reading the
    // ini at start.
    static void store(const DiskOptions& o) {
        QSettings ini("kvlmptool.ini", QSettings::IniFormat);
        ini.setValue("DiskPartition", o.partition);
        ini.setValue("DiskFormat", o.fileSystem);
        ini.setValue("DiskVolLabel", o.label);
    }
};

// Each field is checked with EXPECT rather than ASSERT, so one call reports every field that
// differs.
void expect_same(const DiskOptions& got, const DiskOptions& want) {
    EXPECT_EQ(got.partition, want.partition);
    EXPECT_EQ(got.fileSystem, want.fileSystem);
    EXPECT_EQ(got.label, want.label);
}

TEST_F(DiskOptionsTest, DiskOptionsComeFromTheIniAndSurviveARestart) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    // Stored before open_window, these values can reach the boxes only through the ini.
    const DiskOptions line7{"MBR", "NTFS", "LINE SEVEN"};
    store(line7);
    open_window();
    expect_same(shown(), line7);

    const DiskOptions station4{"GPT", "exFAT", "STATION 4"};
    choose(station4);
    // Nothing saves the boxes in between; closing the window alone must store station4.
    window.reset();
    expect_same(stored(), station4);
    open_window();
    expect_same(shown(), station4);
}

TEST_F(DiskOptionsTest, TheCheckBeforeAJobReadsTheBoxes) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    ASSERT_TRUE(form().actionStep_Disk->isChecked());
    // exFAT holds 11 characters; the ini's label is one that fits.
    choose({"GPT", "exFAT", "TWELVE CHARS"});
    QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
    // F6 starts the job from the keyboard; the length check must refuse it before the controller
    // starts.
    QTest::keyClick(window.get(), Qt::Key_F6);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, MsgBoxKind::Fail);
    EXPECT_TRUE(boxes.shown[0].text.contains("volume label \"TWELVE CHARS\""))
        << boxes.shown[0].text.toStdString();
    // Waits 200 ms for a start signal that must never come.
    EXPECT_FALSE(started.wait(200));
    // What the job would have formatted with is what kvlmp reads next.
    expect_same(stored(), {"GPT", "exFAT", "TWELVE CHARS"});
}

TEST_F(WindowTest, HidingTheImageRowUnchecksWriteMbr) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    // The demo shows the image row (the ISO row loses the exclusive group to it).
    ASSERT_TRUE(form().actionView_img->isChecked());
    form().actionWrite_MBR->setChecked(true);
    // Triggering the ISO view takes the exclusive group from the image row, which hides its combo
    // box and hides and unchecks Write MBR.
    form().actionView_iso->trigger();
    EXPECT_FALSE(form().actionView_img->isChecked());
    EXPECT_FALSE(form().img_sel_comboBox->isVisible());
    EXPECT_FALSE(form().actionWrite_MBR->isVisible());
    EXPECT_FALSE(form().actionWrite_MBR->isChecked());
    form().actionView_iso->trigger(); // unchecking the checked member leaves both unchecked
    EXPECT_FALSE(form().actionView_iso->isChecked());
    EXPECT_FALSE(form().actionView_img->isChecked());
}

// No make_workspace here: the current directory is the empty temporary folder, so the window
// starts with no ini at all.
TEST_F(WindowTest, NewInstallationWritesTheDefaults) {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    start_bridges("KVL4410B-CG");
    open_window();
    window.reset();
    QSettings ini("kvlmptool.ini", QSettings::IniFormat);
    // The defaults are compared as whole stored numbers, so any change to a default menu bit
    // changes these values.
    EXPECT_EQ(ini.value("TsVerion").toInt(), 2);
    EXPECT_EQ(ini.value("MenuUpdate").toUInt(), 1283u);
    EXPECT_EQ(ini.value("MenuPG").toUInt(), 262400u);
    EXPECT_EQ(ini.value("MenuView").toUInt(), 14u);
    EXPECT_EQ(ini.value("DiskFormat").toString(), "exFAT");
    EXPECT_FALSE(ini.contains("DeviceSel"));
}

} // namespace
