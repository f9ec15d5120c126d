// SIGINT/SIGTERM to the operator tool: the running job ends its devices cleanly, each with its
// cause logged, and only then may the tool quit.

#include "ui_fixture.h"

#include "log_capture.h"
#include "platform/stop.h"
#include "process_signals.h"
#include "stop_signal_watcher.h"
#include "test_paths.h"

#include <QFile>
#include <QProcessEnvironment>

#include <csignal>
#include <map>

namespace {

using ui_test::WindowTest;

struct Result {
    bool pass = true;
    QString reason;
};

TEST_F(WindowTest, AStopSignalFailsTheDevicesInProgressAndQuitsOnlyAfterTheJob) {
    make_workspace();
    // Line timing: the job is still in its steps when the signal comes.
    start_bridges("KVL4410B-CG,KVL4410B-CG", sim::TimingProfileName::Line);
    open_window();
    ASSERT_EQ(window->selected_devices().size(), 2u);

    testing_support::LogCapture log;
    StopSignalWatcher watcher("");
    QObject::connect(&watcher, &StopSignalWatcher::stop_signalled, window.get(),
                     &MainWindow::stop_for_signal);
    QSignalSpy readyToQuit(window.get(), &MainWindow::ready_to_quit);
    QFwUpdate* controller = window->update_controller();
    // Every worker has ended before the controller announces the end, and the announcement
    // reaches the window through its event queue: read there, the count is the job's.
    bool jobEndedAtQuit = false;
    QObject::connect(window.get(), &MainWindow::ready_to_quit, window.get(), [&] {
        jobEndedAtQuit = controller->finished_count() == controller->worker_count();
    });
    std::map<QString, Result> results;
    QObject::connect(controller, &QFwUpdate::Device_result, window.get(),
                     [&](QString path, bool pass, QString reason, QString) {
                         results[path] = Result{pass, reason};
                     });
    bool raised = false;
    QObject::connect(controller, &QFwUpdate::Device_state, window.get(), [&] {
        if (!raised) {
            raised = true;
            std::raise(SIGTERM);
        }
    });

    QTest::keyClick(window.get(), Qt::Key_F6);
    ASSERT_TRUE(readyToQuit.wait(ui_test::kJobTimeoutMs));
    EXPECT_TRUE(raised);
    EXPECT_TRUE(jobEndedAtQuit);
    EXPECT_EQ(readyToQuit.count(), 1);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_FALSE(r.second.pass) << r.first.toStdString();
        // "Stopped.", or the boot switch it ended: "Direct boot to ... failed. (Stopped.)".
        EXPECT_TRUE(r.second.reason == "Stopped." ||
                    (r.second.reason.startsWith("Direct boot to ") &&
                     r.second.reason.endsWith("(Stopped.)")))
            << r.first.toStdString() << ": " << r.second.reason.toStdString();
    }
    const auto stops = log.matching("Update Stopped! reason: ");
    EXPECT_EQ(stops.size(), 2u);
    EXPECT_TRUE(log.contains("Stop signal: the devices in progress fail"));
    // Nothing new starts while the tool is stopping.
    EXPECT_FALSE(form().actionUpdate->isEnabled());
    EXPECT_FALSE(form().device_search_toolButton->isEnabled());
    platform::clear_stop();
}

TEST_F(WindowTest, KvlmptoolQuitsOnSigtermWhenNoJobRuns) {
    make_workspace();
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(QDir::currentPath());
    tool.start(QString::fromStdString(kvl::test::program("kvlmptool")),
               {QStringLiteral("--simulate"), QStringLiteral("1"), QStringLiteral("--sim-state"),
                QStringLiteral("sim-devices")});
    ASSERT_TRUE(tool.waitForStarted(ui_test::kSearchTimeoutMs));
    const auto pid = static_cast<pid_t>(tool.processId());
    // Signalled only once its handler is in place, else SIGTERM would simply kill it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return testing_support::process_catches(pid, SIGTERM); },
                                ui_test::kSearchTimeoutMs))
        << tool.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(tool.waitForFinished(ui_test::kJobTimeoutMs));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_TRUE(tool.readAllStandardError().contains("kvlmptool: stopping"));
    QFile log(QStringLiteral("log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Stop signal: no job runs; the tool quits."));
}

} // namespace
