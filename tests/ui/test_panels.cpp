// The panels around the job on virtual bridges: the device dump window, the production
// statistics, the PG settings panel and serial numbers scanned from barcodes.

#include "panel_fixture.h"

#include "analyse.h"
#include "dump.h"
#include "generalparser.h"
#include "qconfsettings.h"
#include "sim/faults.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>

namespace {

using ui_test::cfg_value;
using ui_test::PanelTest;
using ui_test::read_all;

// Splits the dump into one block per device, checks each block against the device list in order,
// then saves once to a path in a folder that does not exist and once to a writable path.
TEST_F(PanelTest, DumpOfTwoDevicesGivesTwoBlocksInOrderAndReportsAFailedSave) {
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4410B-CG");
    open_window();
    dump& window_ = *window->dump_window();
    form().actionDevice_Inf->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.isVisible(); }, ui_test::kSearchTimeoutMs));
    const QString text = window_.text();
    // A line of 62 stars comes before each "Device : " header; splitting on both leaves each block
    // starting with the device name, and SkipEmptyParts drops the empty piece before the first
    // header.
    const QString stars(62, '*');
    const QStringList blocks = text.split(stars + "Device : ", Qt::SkipEmptyParts);
    ASSERT_EQ(blocks.size(), 2) << text.toStdString();
    Dlist::list& list = *window->current_device_list();
    // Block i is matched to entry i of the current device list, so the blocks must come in the
    // list's order.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(blocks[i].startsWith(
            QString::fromStdString(list[i].string_data(Dlist::UDK_NAME)) + "\n" + stars + "\n"));
        EXPECT_TRUE(blocks[i].contains("FW Ver : "));
        EXPECT_TRUE(blocks[i].endsWith("\n\n\n\n"));
    }

    // Pressed again while open: the text is not built again.
    window_.findChild<QTextEdit*>("Dump_textEdit")->setPlainText("kept");
    form().actionDevice_Inf->trigger();
    EXPECT_EQ(window_.text(), "kept");
    // The real dump text is put back so that the saved file can be compared with it.
    window_.findChild<QTextEdit*>("Dump_textEdit")->setPlainText(text);

    const QString unwritable = dir.path() + "/no/such/folder/dump.txt";
    // The chooser is replaced so no file dialog opens; the returned path's folder does not exist,
    // so the save fails with one Fail box naming that path.
    window_.set_file_chooser([&](QWidget*) { return unwritable; });
    window_.findChild<QToolButton*>("SaveDump_toolButton")->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, MsgBoxKind::Fail);
    EXPECT_EQ(boxes.shown[0].text, QString("Save %1 failed!").arg(unwritable));

    const QString saved = dir.path() + "/dump.txt";
    window_.set_file_chooser([&](QWidget*) { return saved; });
    window_.findChild<QToolButton*>("SaveDump_toolButton")->click();
    // The count stays at one because a save that succeeds shows no box.
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(QString::fromUtf8(read_all(saved)), text);
}

TEST_F(PanelTest, StatisticsCountAPassAndAFailSurviveARestartAndReset) {
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4410B-CG");
    open_window();
    form().actionMP_Analyse->trigger();
    EXPECT_EQ(form().actionMP_Analyse->text(), "Stop MP Statistic");
    analyse& stats = *window->statistics_panel();
    EXPECT_TRUE(stats.isVisible());
    EXPECT_TRUE(stats.statistic_group_exists());
    // Cell 3 holds the pass rate, which reads N\A while nothing has been counted.
    EXPECT_EQ(stats.cell_text(3), "N\\A");

    pg_step_only();
    form().actionStep_PG->setChecked(false);
    form().actionStep_Fwupdate->setChecked(true);
    // Bridge 1 answers every matching request with a GenFailure system error, so one device fails
    // and one passes: 1 of 2 gives "50%".
    const auto failing = backend->simulated_bus()->bridges().at(1);
    failing->faults().add(
        sim::Fault::system_error_on(sim::FaultMatch{}, platform::error::kGenFailure, sim::kAlways));
    run_job();
    // The fault is removed once the job has ended, so it cannot reach later steps of the test.
    failing->faults().clear();
    EXPECT_EQ(stats.total(), 2u);
    EXPECT_EQ(stats.pass(), 1u);
    EXPECT_EQ(stats.fail(), 1u);
    EXPECT_EQ(stats.cell_text(0), "2");
    EXPECT_EQ(stats.cell_text(3), "50%");

    window.reset();
    // The counts come back from the ini along with the checked menu action.
    open_window();
    analyse& again = *window->statistics_panel();
    EXPECT_TRUE(form().actionMP_Analyse->isChecked());
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(again.total(), 2u);
    EXPECT_EQ(again.cell_text(1), "1");
    // One more pass makes 2 of 3 devices, shown as "66.67%" with two decimals.
    again.update_MPtable_result(true);
    EXPECT_EQ(again.cell_text(3), "66.67%");

    again.findChild<QPushButton*>("statistic_reset_pushButton")->click();
    EXPECT_EQ(again.total(), 0u);
    EXPECT_EQ(again.cell_text(3), "N\\A");
    // The reset reaches the ini as well: the stored total is zero at once.
    EXPECT_EQ(
        QSettings("kvlmptool.ini", QSettings::IniFormat).value("/MP_STATISTIC/Total").toUInt(), 0u);

    // Switched off, the stored counts go; the next start begins at zero.
    again.update_MPtable_result(true);
    // Triggering again switches statistics off, which hides the panel and removes the statistic
    // group.
    form().actionMP_Analyse->trigger();
    EXPECT_EQ(form().actionMP_Analyse->text(), "Start MP Statistic");
    EXPECT_FALSE(again.isVisible());
    EXPECT_FALSE(again.statistic_group_exists());
}

TEST_F(PanelTest, DumpIsBuiltOffTheWindowThreadWhileTheSearchWaits) {
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4410B-CG");
    open_window();
    dump& window_ = *window->dump_window();
    // The trigger returns before the dump is shown, because no event loop has run yet to deliver
    // the devices read elsewhere.
    form().actionDevice_Inf->trigger();
    // Back at once: the devices are read elsewhere, and the result arrives through this
    // thread's event loop, which has not run since.
    EXPECT_FALSE(window_.isVisible());
    EXPECT_TRUE(window_.text().isEmpty());
    // The list the dump reads stays: no search starts meanwhile; a second press does nothing.
    EXPECT_TRUE(window->Button_isLocked());
    form().actionDevice_Inf->trigger();
    // qWaitFor runs the event loop, which delivers the result; the window then shows both devices
    // and the buttons unlock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.isVisible(); }, ui_test::kSearchTimeoutMs));
    EXPECT_EQ(window_.text().count("Device : "), 2);
    EXPECT_FALSE(window->Button_isLocked());
}

// The panel is in the grid only while statistics are on; two rounds show that adding and removing
// it can be repeated.
TEST_F(PanelTest, StatisticsPanelTakesItsRowOnlyWhileOnWithAFixedHeight) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    analyse* panel = window->statistics_panel();
    QGridLayout* grid = form().gridLayout;
    ASSERT_FALSE(form().actionMP_Analyse->isChecked());
    EXPECT_EQ(grid->indexOf(panel), -1);
    EXPECT_FALSE(panel->isVisible());
    for (int round = 0; round < 2; ++round) {
        form().actionMP_Analyse->trigger();
        EXPECT_TRUE(panel->isVisible());
        EXPECT_NE(grid->indexOf(panel), -1);
        // Equal minimum and maximum heights fix the panel's height at 53.
        EXPECT_EQ(panel->minimumHeight(), 53);
        EXPECT_EQ(panel->maximumHeight(), 53);
        form().actionMP_Analyse->trigger();
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(grid->indexOf(panel), -1);
    }
}

TEST_F(PanelTest, WindowOpensWideEnoughForItsLabelsAndShowsTheStartOfLongValues) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    // Each label must be at least as wide as its text's horizontal advance, so no label is cut at
    // the opening width.
    for (QLabel* label : {form().device_select_label, form().cfg_label, form().binNM_label,
                          form().bin_golden_label, form().ledbin_label, form().preload_file_label})
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
            << label->text().toStdString();
    EXPECT_GE(window->width(), window->sizeHint().width());
    // Cursor position 0 keeps the start of a long value in view instead of its end.
    for (const char* name : {"Product_lineEdit", "Serial_lineEdit", "Manufacture_lineEdit"})
        EXPECT_EQ(box(name)->cursorPosition(), 0) << name;
}

TEST_F(PanelTest, PgPanelShowsTheFileWithItsWidthsAndSavesOnlyTheEditedKeys) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    const QString cfg = cfg_path();
    ASSERT_FALSE(cfg.isEmpty());
    EXPECT_EQ(box("Product_lineEdit")->text(), cfg_value(cfg, "PRODUCT"));
    EXPECT_EQ(box("Serial_lineEdit")->text(), cfg_value(cfg, "SERIAL"));
    // The VID box shows the file's value zero-padded to four characters: a file value of "1F"
    // would appear as "001F".
    EXPECT_EQ(box("VID_lineEdit")->text(), QString("%1").arg(cfg_value(cfg, "VID"), 4, '0'));
    EXPECT_EQ(box("Manufacture_lineEdit")->maxLength(), 15);
    EXPECT_EQ(box("SCSI_Vendor_lineEdit")->maxLength(), 8);
    EXPECT_EQ(box("SCSI_Product_lineEdit")->maxLength(), 16);
    // The demo firmware (1.30.12) takes 31-character products and serials.
    EXPECT_EQ(box("Product_lineEdit")->maxLength(), 31);
    EXPECT_EQ(box("Serial_lineEdit")->maxLength(), 31);

    // Over-long text is cut at the width; a hex box takes hex digits only.
    QLineEdit* product = box("Product_lineEdit");
    product->clear();
    // Forty keystrokes into a box limited to 31 leave exactly 31 characters.
    QTest::keyClicks(product, QString(40, 'P'));
    EXPECT_EQ(product->text().size(), 31);
    QLineEdit* vid = box("VID_lineEdit");
    vid->clear();
    // The hex box refuses x and z, so "12xz" leaves "12".
    QTest::keyClicks(vid, "12xz");
    EXPECT_EQ(vid->text(), "12");
    // An empty VID makes the F6 job fail the check, and no job starts.
    vid->clear();
    QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
    pg_step_only();
    QTest::keyClick(window.get(), Qt::Key_F6);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().text, "VID must be 1 to 4 hexadecimal digits.");
    EXPECT_EQ(started.count(), 0);

    // A non-ASCII serial: red border, and the run is refused.
    QLineEdit* serial = box("Serial_lineEdit");
    const QString serialBefore = serial->text();
    serial->setText(QString::fromUtf8("SN\xc3\xa9"));
    EXPECT_TRUE(serial->styleSheet().contains("red"));
    // The VID is put back so the next refusal can only come from the serial.
    vid->setText(cfg_value(cfg, "VID"));
    QTest::keyClick(window.get(), Qt::Key_F6);
    EXPECT_EQ(boxes.shown.back().text, "Serial number contains non-ASCII character.");
    serial->setText(serialBefore);
    // A valid serial again returns the box's style sheet to the plain "QLineEdit{ }".
    EXPECT_EQ(serial->styleSheet(), "QLineEdit{ }");

    // Save: the edited product only; every other line of the file stays byte for byte, and a
    // serial another writer advanced since the load is kept.
    product->setText("Line Product X");
    const QByteArray before = read_all(cfg);
    {
        // A second parser writes a new SERIAL into the file after the window loaded it, acting as
        // another writer.
        GeneralParser other;
        ASSERT_TRUE(other.Read_CfgFile(cfg.toStdString()));
        ASSERT_TRUE(other.Set_ParserNode("SERIAL", std::string("ADVANCED+0001+")));
        ASSERT_EQ(other.Write_CfgFile(cfg.toStdString()), 0);
    }
    // Saving must write only PRODUCT, the one key edited in the panel, and leave the other
    // writer's SERIAL in place.
    window->pg_panel()->qconfFile_cfg_saved(cfg);
    EXPECT_EQ(cfg_value(cfg, "PRODUCT"), "Line Product X");
    EXPECT_EQ(cfg_value(cfg, "SERIAL"), "ADVANCED+0001+");
    const QList<QByteArray> linesBefore = before.split('\n');
    const QList<QByteArray> linesAfter = read_all(cfg).split('\n');
    // Same line count, and exactly two lines differ: PRODUCT from the edit and SERIAL from the
    // other writer.
    ASSERT_EQ(linesBefore.size(), linesAfter.size());
    int changed = 0;
    for (int i = 0; i < linesBefore.size(); ++i) {
        if (linesBefore[i] != linesAfter[i]) {
            ++changed;
            EXPECT_TRUE(linesAfter[i].startsWith("PRODUCT") || linesAfter[i].startsWith("SERIAL"))
                << linesAfter[i].toStdString();
        }
    }
    EXPECT_EQ(changed, 2);
}

TEST_F(PanelTest, BarcodeJobGivesEachDeviceItsScannedSerialAndRefusesAnEmptyBox) {
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4410B-CG");
    open_window();
    pg_step_only();
    form().actionSerial_barcode->setChecked(true);
    QLineEdit* serial = box("Serial_lineEdit");
    // In barcode mode the serial box starts empty, waiting for a scan.
    EXPECT_TRUE(serial->text().isEmpty());
    const QString cfg = cfg_path();
    const QString fileSerial = cfg_value(cfg, "SERIAL");

    QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
    select(1);
    // With nothing scanned the job is refused before it starts.
    QTest::keyClick(window.get(), Qt::Key_F6);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().text, "No serial number scanned.");
    EXPECT_EQ(started.count(), 0);

    const char* scans[] = {"SCANA0001", "SCANB0002"};
    std::vector<QString> rowSerials;
    for (int device = 0; device < 2; ++device) {
        select(device + 1);
        ASSERT_EQ(window->selected_devices().size(), 1u);
        // The scanner types the serial and Enter.
        QTest::keyClicks(serial, scans[device]);
        QTest::keyClick(serial, Qt::Key_Return);
        std::vector<QString> results;
        // The connection is tied to this local receiver, so it ends with each loop round and one
        // device's results never collect into the next round's vector.
        QObject receiver;
        QObject::connect(window->update_controller(), &QFwUpdate::Device_result, &receiver,
                         [&](QString, bool pass, QString, QString s) {
                             if (pass)
                                 results.push_back(s);
                         });
        run_job();
        ASSERT_EQ(results.size(), 1u) << "device " << device;
        EXPECT_EQ(results[0], scans[device]);
        // The scanned serial also appears in the device's row of the table, in column 15.
        EXPECT_EQ(cell(device, 15), scans[device]);
        // Emptied and focused for the next scan.
        EXPECT_TRUE(serial->text().isEmpty());
    }
    // The file's counter is not touched by scanned serials.
    EXPECT_EQ(cfg_value(cfg, "SERIAL"), fileSerial);
}

} // namespace
