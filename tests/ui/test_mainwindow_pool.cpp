// The operator window on a line's serial pool: the "Serial pool" setting, the pool's series and
// next serial in the PG panel, a job taking its serials from the pool and recording every
// device, and the jobs the window refuses before any device is touched.

#include "ui_fixture.h"

#include "generalparser.h"
#include "pool_database.h"
#include "pool_settings.h"
#include "production_records.h"
#include "qconfsettings.h"
#include "serial_pool.h"
#include "serial_pool_dialog.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QSysInfo>

namespace {

using ui_test::WindowTest;

const QString kCfg = QStringLiteral("configure/KVL4410B_CG.cfg");

QString cfg_serial(const QString& path) {
    GeneralParser parser;
    std::string serial;
    if (!parser.Read_CfgFile(path.toStdString()) || !parser.Extract_KeyValue("SERIAL", serial))
        return QString();
    return QString::fromStdString(serial);
}

// One hash over every file of the virtual bridges' state folder.
QByteArray state_hash(const QString& folder) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& name : files) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly)) {
            hash.addData(name.toUtf8());
            hash.addData(file.readAll());
        }
    }
    return hash.result();
}

class WindowPoolTest : public WindowTest {
protected:
    // A pool in the workspace with series "line1" made from the demo configuration's SERIAL.
    void create_pool() {
        PoolUrl url;
        QString error;
        ASSERT_TRUE(PoolUrl::parse(poolUrl, &url, &error)) << error.toStdString();
        PoolDatabase db;
        ASSERT_TRUE(db.open(url, &error)) << error.toStdString();
        ASSERT_TRUE(SerialPool(db).init_series("line1", cfg_serial(kCfg), -1, &error))
            << error.toStdString();
    }

    // "Serial pool" from the PG settings menu, filled in and confirmed.
    SerialPoolDialog* choose_pool(const QString& url, const QString& series) {
        form().actionSerial_pool->trigger();
        auto* dialog = window->findChild<SerialPoolDialog*>();
        if (!dialog)
            return nullptr;
        dialog->url_edit()->setText(url);
        dialog->series_edit()->setText(series);
        dialog->accept();
        return dialog;
    }

    QLineEdit* pool_box() {
        return window->pg_panel()->findChild<QLineEdit*>("SerialPool_lineEdit");
    }
    QLineEdit* serial_box() { return window->pg_panel()->findChild<QLineEdit*>("Serial_lineEdit"); }

    // Waits until the PG panel shows `text` as the pool's state.
    bool panel_shows(const QString& text) {
        return QTest::qWaitFor([&] { return pool_box()->text() == text; }, ui_test::kJobTimeoutMs);
    }

    // "Update Device" as the tool bar gives it (the dialog closed has taken the window's
    // keyboard focus with it), waited for until the job has ended.
    void start_job() {
        QSignalSpy finished(window->update_controller(), &QFwUpdate::send_qfwupdate_finished);
        form().actionUpdate->trigger();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(ui_test::kJobTimeoutMs));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->Button_isLocked(); },
                                    ui_test::kSearchTimeoutMs));
    }

    const QString poolUrl = QStringLiteral("sqlite:pool.sqlite");
};

TEST_F(WindowPoolTest, AJobTakesItsSerialsFromThePoolAndRecordsEveryDevice) {
    make_workspace();
    ASSERT_NO_FATAL_FAILURE(create_pool());
    start_bridges("KVL4410B-CG,KVL4410B-CG");
    open_window();
    ASSERT_EQ(window->selected_devices().size(), 2u);
    EXPECT_FALSE(pool_box()->isVisible()); // no pool chosen yet
    EXPECT_FALSE(serial_box()->isReadOnly());
    const QString cfgSerial = cfg_serial(kCfg);
    ASSERT_EQ(cfgSerial, "4410BCG+000001");

    // A URL with a password never reaches the ini.
    SerialPoolDialog* refused = choose_pool("postgresql://kvl:secret@/line", "");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->isVisible());
    EXPECT_TRUE(refused->problem_label()->text().contains("password"));
    EXPECT_TRUE(refused->url_edit()->text().isEmpty());
    refused->reject();
    QTest::qWait(0);
    EXPECT_TRUE(load_pool_settings("kvlmptool.ini").url.isEmpty());

    ASSERT_TRUE(choose_pool(poolUrl, ""));
    EXPECT_EQ(load_pool_settings("kvlmptool.ini").url, poolUrl);
    ASSERT_TRUE(panel_shows("line1: next 4410BCG+000002")) << pool_box()->text().toStdString();
    EXPECT_TRUE(pool_box()->isVisible());
    EXPECT_TRUE(serial_box()->isReadOnly());

    std::vector<QString> passed;
    QObject::connect(window->update_controller(), &QFwUpdate::Device_result, window.get(),
                     [&](QString, bool pass, QString, QString serial) {
                         if (pass)
                             passed.push_back(serial);
                     });
    start_job();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text.toStdString();
    ASSERT_EQ(passed.size(), 2u);
    std::sort(passed.begin(), passed.end());
    EXPECT_EQ(passed, (std::vector<QString>{"4410BCG+000002", "4410BCG+000003"}));
    // The file's counter follows the pool's serials, so that leaving the pool never issues them
    // again; the panel shows the pool's next serial.
    EXPECT_EQ(cfg_serial(kCfg), "4410BCG+000003");
    EXPECT_TRUE(panel_shows("line1: next 4410BCG+000004")) << pool_box()->text().toStdString();

    PoolUrl url;
    QString error;
    ASSERT_TRUE(PoolUrl::parse(poolUrl, &url, &error));
    PoolDatabase db;
    ASSERT_TRUE(db.open(url, &error)) << error.toStdString();
    SeriesStatus status;
    ASSERT_TRUE(SerialPool(db).series_status("line1", &status, &error)) << error.toStdString();
    EXPECT_EQ(status.issued, 2);
    EXPECT_EQ(status.used, 2);
    std::vector<ProductionRecord> records;
    ASSERT_TRUE(ProductionRecords(db).list({}, &records, &error)) << error.toStdString();
    ASSERT_EQ(records.size(), 2u);
    std::vector<QString> recorded;
    for (const ProductionRecord& r : records) {
        EXPECT_EQ(r.station, QSysInfo::machineHostName());
        EXPECT_EQ(r.result, "PASS");
        EXPECT_FALSE(r.ic_uuid.isEmpty());
        recorded.push_back(r.serial);
    }
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, passed);
    // No record went to the station's local database instead.
    EXPECT_FALSE(QFileInfo::exists("production_records.sqlite"));
}

TEST_F(WindowPoolTest, APoolThatCannotServeRefusesTheJobBeforeAnyDeviceIsTouched) {
    make_workspace();
    ASSERT_NO_FATAL_FAILURE(create_pool());
    start_bridges("KVL4410B-CG,KVL4410B-CG");
    open_window();
    const QByteArray before = state_hash("sim-devices");
    QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);

    struct Case {
        QString url;
        QString series;
        bool barcode;
        QString says;
    };
    const std::vector<Case> cases = {
        {"sqlite:" + dir.filePath("no-such-folder/pool.sqlite"), "", false, "is unreachable"},
        {poolUrl, "line9", false, "the pool has no series \"line9\""},
        {poolUrl, "line1", true, "from the serial pool and from the barcode"},
    };
    for (const Case& c : cases) {
        form().actionSerial_barcode->setChecked(c.barcode);
        ASSERT_TRUE(choose_pool(c.url, c.series));
        boxes.shown.clear();
        form().actionUpdate->trigger();
        ASSERT_EQ(boxes.shown.size(), 1u) << c.url.toStdString();
        EXPECT_EQ(boxes.shown.front().kind, MsgBoxKind::Fail);
        EXPECT_TRUE(boxes.shown.front().text.contains(c.says))
            << boxes.shown.front().text.toStdString();
        QTest::qWait(200); // a job would have been started by now
        EXPECT_EQ(started.count(), 0) << c.url.toStdString();
    }
    form().actionSerial_barcode->setChecked(false);
    EXPECT_EQ(state_hash("sim-devices"), before);
    // The panel says why the pool cannot serve; showing it creates no pool file.
    const QString missing = dir.filePath("missing.sqlite");
    ASSERT_TRUE(choose_pool("sqlite:" + missing, ""));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pool_box()->text().contains("does not exist"); },
                                ui_test::kJobTimeoutMs))
        << pool_box()->text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
}

} // namespace
