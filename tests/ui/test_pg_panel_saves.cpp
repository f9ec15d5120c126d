// What the PG panel writes into the configuration file before a job, and what the job reads
// from it: a scanned serial never reaches the file, a save that fails stops the job with its
// cause, and the CD-ROM step reads the file without the PG step.

#include "panel_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QRegularExpression>

namespace {

using ui_test::cfg_value;
using ui_test::PanelTest;
using ui_test::read_all;

TEST_F(PanelTest, BarcodeModeSwitchedFromTheMenuLeavesTheFileByteForByte) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    pg_step_only();
    const QString cfg = cfg_path();
    const QByteArray before = read_all(cfg);
    const QString fileSerial = cfg_value(cfg, "SERIAL");
    ASSERT_FALSE(fileSerial.isEmpty());

    // As the operator does it: the menu, with no other file or device chosen afterwards.
    form().actionSerial_barcode->trigger();
    QLineEdit* serial = box("Serial_lineEdit");
    ASSERT_TRUE(serial->text().isEmpty());
    QTest::keyClicks(serial, "SCAN0001");
    QTest::keyClick(serial, Qt::Key_Return);
    QStringList passed;
    QObject::connect(window->update_controller(), &QFwUpdate::Device_result, window.get(),
                     [&](QString, bool pass, QString, QString s) {
                         if (pass)
                             passed << s;
                     });
    run_job();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();
    EXPECT_EQ(passed, QStringList{"SCAN0001"});
    EXPECT_EQ(read_all(cfg), before);

    // Switched off from the menu, the box shows the file's counter again, and a job advances it.
    form().actionSerial_barcode->trigger();
    EXPECT_EQ(serial->text(), fileSerial);
    run_job();
    EXPECT_NE(cfg_value(cfg, "SERIAL"), fileSerial);
}

struct UnsavedCase {
    const char* name;
    // Spoils the save of the edited manufacturer box; `cfg` is the configuration file.
    void (*spoil)(const QString& cfg);
    const char* cause; // in the message
};

void remove_manufacturer_line(const QString& cfg) {
    QFile file(cfg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    text.remove(QRegularExpression("^MANUFACTURE[^\n]*\n", QRegularExpression::MultilineOption));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

TEST_F(PanelTest, AFailedSaveOfThePanelRefusesTheJobAndNamesTheCause) {
    const UnsavedCase cases[] = {
        // A folder where the lock file belongs: the file cannot be locked, whoever runs this.
        {"lock", [](const QString& cfg) { ASSERT_TRUE(QDir().mkpath(cfg + ".lock")); },
         ".lock: Is a directory"},
        {"no line", remove_manufacturer_line, "MANUFACTURE"},
    };
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    pg_step_only();
    const QString cfg = cfg_path();
    const QByteArray original = read_all(cfg);
    for (const UnsavedCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil(cfg);
        // The panel reads the file as it is now.
        window->on_cfg_comboBox_currentTextChanged(QString());
        const QByteArray before = read_all(cfg);
        box("Manufacture_lineEdit")->setText("ACME Corp");
        boxes.shown.clear();
        QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
        QTest::keyClick(window.get(), Qt::Key_F6);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].kind, MsgBoxKind::Fail);
        EXPECT_TRUE(boxes.shown[0].text.contains(QFileInfo(cfg).fileName()))
            << boxes.shown[0].text.toStdString();
        EXPECT_TRUE(boxes.shown[0].text.contains(c.cause)) << boxes.shown[0].text.toStdString();
        EXPECT_FALSE(started.wait(200));
        EXPECT_EQ(read_all(cfg), before);

        QDir(cfg + ".lock").removeRecursively();
        QFile file(cfg);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(original);
    }
}

TEST_F(PanelTest, BurnCdromWithoutPgReadsTheConfigurationFile) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    form().actionView_iso->trigger(); // the ISO row instead of the image row
    search_again();
    ASSERT_FALSE(form().iso_sel_comboBox->currentText().isEmpty());
    // The chip family's file that gives the CD-ROM its settings.
    const int withCdrom = form().cfg_comboBox->findText("KVL4410B_CG_PD.cfg");
    ASSERT_GE(withCdrom, 0);
    form().cfg_comboBox->setCurrentIndex(withCdrom);
    pg_step_only();
    form().actionStep_PG->setChecked(false);
    form().actionBurn_CDROM->setChecked(true);
    run_job();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();
    ASSERT_TRUE(cell_item(0, 2));
    EXPECT_EQ(cell(0, 2), "PASS") << cell_item(0, 2)->toolTip().toStdString();
}

TEST_F(PanelTest, BurnCdromWithoutAConfigurationFileIsRefused) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    form().actionView_iso->trigger();
    for (const QString& name : QDir("configure").entryList({"*.cfg"}, QDir::Files))
        ASSERT_TRUE(QFile::remove("configure/" + name));
    search_again();
    ASSERT_TRUE(form().cfg_comboBox->currentText().isEmpty());
    pg_step_only();
    form().actionStep_PG->setChecked(false);
    form().actionBurn_CDROM->setChecked(true);
    QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
    QTest::keyClick(window.get(), Qt::Key_F6);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, MsgBoxKind::Warning);
    EXPECT_EQ(boxes.shown[0].text, "No configure file.");
    EXPECT_EQ(QApplication::focusWidget(), form().cfg_comboBox);
    EXPECT_FALSE(started.wait(200));
}

} // namespace
