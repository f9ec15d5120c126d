// "Update Device" (F6) on virtual bridges: the job end to end, the busy lock, a failing device,
// and the parameter check.

#include "ui_fixture.h"

#include "generalparser.h"
#include "sim/faults.h"
#include "treestyledelegate.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using ui_test::WindowTest;

QString cfg_serial(const QString& path) {
    GeneralParser parser;
    if (!parser.Read_CfgFile(path.toStdString()))
        return QString();
    std::string serial;
    parser.Extract_KeyValue("SERIAL", serial);
    return QString::fromStdString(serial);
}

TEST_F(WindowTest, F6RunsTheDemoJobUntilEveryRowPasses) {
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4410B-CG,KVL4410B-CG,KVL4410B-CG");
    open_window();
    ASSERT_EQ(window->selected_devices().size(), 4u);
    const QString cfg = form().cfg_comboBox->currentData().value<QFileInfo>().filePath();
    ASSERT_EQ(QFileInfo(cfg).fileName(), "KVL4410B_CG.cfg");
    const QString serialBefore = cfg_serial(cfg);

    // The controls are locked while the job runs.
    QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
    bool lockedDuringJob = false;
    QObject::connect(window->update_controller(), &QFwUpdate::Device_state, window.get(), [&] {
        lockedDuringJob =
            !form().actionUpdate->isEnabled() && !form().device_search_toolButton->isEnabled();
    });
    // F6 and F5 while the job runs start nothing.
    QObject::connect(window->update_controller(), &QFwUpdate::send_qfwupdate_started, window.get(),
                     [&] {
                         QTest::keyClick(window.get(), Qt::Key_F6);
                         QTest::keyClick(window.get(), Qt::Key_F5);
                     });
    QSignalSpy searches(window->enum_controller(), &ENUM_DEVICE::send_search_prepare);
    int searchesDuringJob = -1;
    QObject::connect(window->update_controller(), &QFwUpdate::send_qfwupdate_finished, window.get(),
                     [&] { searchesDuringJob = searches.count(); });
    QSet<QString> statesSeen;
    QObject::connect(window->update_controller(), &QFwUpdate::Device_state, window.get(),
                     [&](QString, QString state) { statesSeen.insert(state); });
    std::vector<QString> passedSerials;
    QObject::connect(window->update_controller(), &QFwUpdate::Device_result, window.get(),
                     [&](QString, bool pass, QString, QString serial) {
                         if (pass)
                             passedSerials.push_back(serial);
                     });
    run_job();
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(searchesDuringJob, 0);
    EXPECT_TRUE(lockedDuringJob);
    EXPECT_TRUE(statesSeen.contains("WAITING") && statesSeen.contains("UPDATING"));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(form().actionUpdate->isEnabled());
    EXPECT_TRUE(form().device_search_toolButton->isEnabled());

    ASSERT_EQ(passedSerials.size(), 4u);
    QSet<QString> rowSerials;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cell(i, 2), "PASS") << "device " << i;
        ASSERT_TRUE(cell_item(i, 1));
        EXPECT_TRUE(cell_item(i, 1)->data(Qt::UserRole).isValid());
        // A passed device's bar is full.
        EXPECT_EQ(progress_text(cell_item(i, 1)->data(Qt::UserRole).toLongLong(),
                                cell_item(i, 1)->data(Qt::UserRole + 1).toLongLong()),
                  "100%")
            << "device " << i;
        rowSerials.insert(cell(i, 15));
    }
    // Every chip's page holds one of the serials the job wrote, each once (the page keeps
    // letters and digits only).
    QSet<QString> written;
    for (QString serial : passedSerials)
        written.insert(serial.remove('+'));
    EXPECT_EQ(rowSerials, written);
    EXPECT_EQ(rowSerials.size(), 4);
    EXPECT_FALSE(rowSerials.contains(QString(serialBefore).remove('+')));
    // The configuration file's counter holds the last serial issued.
    const QString serialAfter = cfg_serial(cfg);
    EXPECT_NE(serialAfter, serialBefore);
    EXPECT_TRUE(rowSerials.contains(QString(serialAfter).remove('+'))) << serialAfter.toStdString();
}

// The tree takes the job's reports in batches: by the time the window handles the job's end,
// every row holds its device's last report, not the batch before it. The controller's signals
// are given here in a job's order, the last reports right before the end, so that they are
// still in their batch when the end comes (a real job's timing decides that by chance).
TEST_F(WindowTest, RowsHoldTheirLastReportWhenTheWindowHandlesTheJobsEnd) {
    constexpr std::size_t kDevices = 6;
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4410B-CG,KVL4410B-CG,KVL4410B-CG,KVL4410B-CG,KVL4410B-CG");
    open_window();
    ASSERT_EQ(window->selected_devices().size(), kDevices);
    // Emitted from the window's handling of the job's end.
    std::vector<QString> states;
    std::vector<QString> bars;
    QObject::connect(
        window.get(), &MainWindow::enable_qdirfilter_fileWatcher, window.get(), [&](bool enable) {
            if (!enable)
                return;
            for (std::size_t i = 0; i < kDevices; ++i) {
                states.push_back(cell(i, 2));
                const QStandardItem* bar = cell_item(i, 1);
                bars.push_back(bar ? progress_text(bar->data(Qt::UserRole).toLongLong(),
                                                   bar->data(Qt::UserRole + 1).toLongLong())
                                   : QString());
            }
        });
    QFwUpdate* controller = window->update_controller();
    emit controller->send_qfwupdate_started();
    for (const Dlist::DEVICE_INF* device : window->selected_devices()) {
        const QString path = QString::fromStdString(device->string_data(Dlist::UDK_PATH));
        emit controller->Device_state(path, QStringLiteral("UPDATING"));
        emit controller->Device_progress(path, 512, 4096);
    }
    // One batch applied, as during a job.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(kDevices - 1, 2) == "UPDATING"; }, 10000));
    for (const Dlist::DEVICE_INF* device : window->selected_devices()) {
        const QString path = QString::fromStdString(device->string_data(Dlist::UDK_PATH));
        emit controller->Device_progress(path, 4000, 4096);
        emit controller->Device_state(path, QStringLiteral("PASS"));
        emit controller->Device_result(path, true, QString(), QString());
    }
    emit controller->send_qfwupdate_finished();
    ASSERT_EQ(states.size(), kDevices);
    for (std::size_t i = 0; i < kDevices; ++i) {
        EXPECT_EQ(states[i], "PASS") << "device " << i;
        // A device that passed shows a full bar, whatever the estimate said.
        EXPECT_EQ(bars[i], "100%") << "device " << i;
    }
}

TEST_F(WindowTest, FailingDevicePaintsFailWithItsCause) {
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4410B-CG");
    open_window();
    ASSERT_EQ(window->selected_devices().size(), 2u);
    // The second bridge stops answering its vendor commands.
    const auto failing = backend->simulated_bus()->bridges().at(1);
    failing->faults().add(
        sim::Fault::system_error_on(sim::FaultMatch{}, platform::error::kGenFailure, sim::kAlways));
    form().actionStep_PG->setChecked(false);
    form().actionStep_Disk->setChecked(false);
    form().actionStep_PreloadFiles->setChecked(false);
    run_job();
    failing->faults().clear();
    std::size_t failed = 2;
    for (std::size_t i = 0; i < 2; ++i) {
        if (cell(i, 2) == "FAIL")
            failed = i;
    }
    ASSERT_LT(failed, 2u) << cell(0, 2).toStdString() << " " << cell(1, 2).toStdString();
    EXPECT_EQ(cell(1 - failed, 2), "PASS");
    ASSERT_TRUE(cell_item(failed, 2) && cell_item(1 - failed, 2));
    EXPECT_FALSE(cell_item(failed, 2)->toolTip().isEmpty());
    EXPECT_TRUE(cell_item(1 - failed, 2)->toolTip().isEmpty());
}

// --sim-faults reaches the window's job: a bridge the spec keeps from coming back after a
// restart fails with the wait as its cause, the others pass.
TEST_F(WindowTest, SimFaultsFromTheCommandLineFailTheDevicesTheyHit) {
    constexpr std::size_t kDevices = 4;
    make_workspace();
    // Only restarts draw from the devices' sequences, so the devices this seed hits do not
    // depend on how many requests the search sends.
    start_bridges_from_command_line({"--simulate",
                                     "KVL4410B-CG,KVL4410B-CG,KVL4410B-CG,KVL4410B-CG",
                                     "--sim-faults", "seed=35,noreturn=0.3"});
    open_window();
    ASSERT_EQ(window->selected_devices().size(), kDevices);
    window->update_controller()->set_boot_wait_ms(15000);
    run_job();

    std::size_t stayedAway = 0;
    for (const auto& bridge : backend->simulated_bus()->bridges())
        stayedAway += bridge->faults().given()[sim::FaultKind::NoReturn] > 0 ? 1 : 0;
    // The seed hits some devices, not all.
    ASSERT_GT(stayedAway, 0u);
    ASSERT_LT(stayedAway, kDevices);
    std::size_t failed = 0;
    for (std::size_t i = 0; i < kDevices; ++i) {
        ASSERT_TRUE(cell_item(i, 2));
        if (cell(i, 2) == "FAIL") {
            ++failed;
            // The restart step that waited in vain names the wait.
            const QString cause = cell_item(i, 2)->toolTip();
            EXPECT_TRUE(cause.contains("connect timeout.") ||
                        cause.contains("Wait boot ready failed."))
                << cause.toStdString();
        } else {
            EXPECT_EQ(cell(i, 2), "PASS") << "device " << i;
        }
    }
    EXPECT_EQ(failed, stayedAway);
}

TEST_F(WindowTest, MixedChipsRefuseFilesThatFitOnlyTheFirst) {
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4420-VAA-CG");
    open_window();
    ASSERT_EQ(window->selected_devices().size(), 2u);
    QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
    QTest::keyClick(window.get(), Qt::Key_F6);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, MsgBoxKind::Fail);
    EXPECT_TRUE(boxes.shown[0].text.contains("does not fit")) << boxes.shown[0].text.toStdString();
    EXPECT_FALSE(started.wait(200));
}

struct MissingFileCase {
    const char* step;       // action to check
    const char* emptied;    // folder whose files are removed
    const char* nameFilter; // of the removed files
    const char* message;
    const char* focused; // selector that takes the focus
};

TEST_F(WindowTest, ParameterCheckRefusesAJobWithAMissingFile) {
    const MissingFileCase cases[] = {
        {"actionStep_Fwupdate", ".", "*.bin", "No firmware bin file.", "bin_normal_comboBox"},
        {"actionStep_Fwupdate", "gdfw", "*.bin", "No golden bin file.", "bin_golden_comboBox"},
        {"actionStep_LED", "led", "*.bin", "No LED binary file.", "ledbin_comboBox"},
        {"actionStep_PG", "configure", "*.cfg", "No configure file.", "cfg_comboBox"},
        {"actionWrite_MBR", ".", "*.img", "No image file to write.", "img_sel_comboBox"},
    };
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    const QString workspace = QDir::currentPath();
    for (const MissingFileCase& c : cases) {
        SCOPED_TRACE(c.message);
        QDir folder(workspace + "/" + c.emptied);
        QDir keep(workspace + "/kept");
        keep.mkpath(c.emptied);
        for (const QString& name : folder.entryList({c.nameFilter}, QDir::Files))
            ASSERT_TRUE(folder.rename(name, keep.filePath(QString(c.emptied) + "/" + name)));
        // A new device search lists the folders again.
        search_again();
        window->findChild<QAction*>(c.step)->setChecked(true);

        boxes.shown.clear();
        QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
        QTest::keyClick(window.get(), Qt::Key_F6);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].kind, MsgBoxKind::Warning);
        EXPECT_EQ(boxes.shown[0].text, c.message);
        EXPECT_EQ(QApplication::focusWidget(), window->findChild<QWidget*>(c.focused));
        EXPECT_FALSE(started.wait(200));

        for (const QString& name : QDir(keep.filePath(c.emptied)).entryList(QDir::Files))
            ASSERT_TRUE(QFile::rename(keep.filePath(QString(c.emptied) + "/" + name),
                                      folder.filePath(name)));
    }
}

TEST_F(WindowTest, NormalBinaryModeNeedsNoGoldenImage) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    for (const QString& name : QDir("gdfw").entryList({"*.bin"}, QDir::Files))
        ASSERT_TRUE(QFile::remove("gdfw/" + name));
    search_again();
    ASSERT_EQ(form().bin_golden_comboBox->count(), 0);
    form().actionBinNM->setChecked(true);
    form().actionStep_PG->setChecked(false);
    form().actionStep_Disk->setChecked(false);
    form().actionStep_PreloadFiles->setChecked(false);
    run_job();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(cell(0, 2), "PASS");
}

TEST_F(WindowTest, ClosingDuringAJobWaitsForItsWorkers) {
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4410B-CG");
    open_window();
    QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
    QTest::keyClick(window.get(), Qt::Key_F6);
    ASSERT_TRUE(started.count() > 0 || started.wait(ui_test::kSearchTimeoutMs));
    // Destruction saves the settings, then blocks until the job thread and the workers have
    // ended, before the device list they use goes.
    window.reset();
    EXPECT_TRUE(QFileInfo("kvlmptool.ini").exists());
    backend.reset();
    // The virtual bridges are still usable: a new window finds both.
    start_bridges("KVL4410B-CG,KVL4410B-CG");
    open_window();
    EXPECT_EQ(window->current_device_list()->size(), 2u);
}

TEST_F(WindowTest, JobInputsAreCheckedAsKvlmpChecksThem) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    const QString cfg = form().cfg_comboBox->currentData().value<QFileInfo>().filePath();
    QFile file(cfg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    text.replace(QRegularExpression("SERIAL = \"[^\"]*\""), "SERIAL = \"KVL-FIXED\"");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();

    QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
    QTest::keyClick(window.get(), Qt::Key_F6);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, MsgBoxKind::Fail);
    EXPECT_TRUE(boxes.shown[0].text.contains("has no counter"))
        << boxes.shown[0].text.toStdString();
    EXPECT_FALSE(started.wait(200));
}

} // namespace
