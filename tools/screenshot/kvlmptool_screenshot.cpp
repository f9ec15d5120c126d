// kvlmptool_screenshot OUT.png [--simulate SPEC ...]: opens the operator window in the current
// folder (a demo workspace), waits for the device search, runs the job of the workspace's
// settings as F6 does, and saves a picture of the window once every device has ended.

#include "backend.h"
#include "logfile.h"
#include "mainwindow.h"
#include "qfwupdate.h"
#include "tool_arguments.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>

#include <functional>
#include <iostream>

namespace {

// Runs the event loop until `done` holds, checking after every event batch; false on time-out.
bool wait_until(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(50);
    loop.exec();
    return done();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: kvlmptool_screenshot OUT.png [--simulate SPEC] [--sim-timing NAME]\n";
        return 2;
    }
    QStringList arguments = QCoreApplication::arguments();
    const QString out = arguments.takeAt(1);
    BackendOptions options;
    std::string error;
    if (!read_simulate_arguments(arguments, &options.simulate, &error)) {
        std::cerr << "kvlmptool_screenshot: " << error << '\n';
        return 2;
    }
    logfile::start(QStringLiteral("kvlmptool"));
    const std::unique_ptr<Backend> backend = start_backend(options, &error);
    if (!backend) {
        std::cerr << "kvlmptool_screenshot: " << error << '\n';
        return 2;
    }

    MainWindow window(QStringLiteral("kvlmptool"));
    window.resize(1960, 540);
    window.show();
    if (!wait_until([&] { return !window.Button_isLocked(); }, 120000)) {
        std::cerr << "kvlmptool_screenshot: the device search did not end\n";
        return 1;
    }
    bool finished = false;
    QObject::connect(window.update_controller(), &QFwUpdate::send_qfwupdate_finished, &window,
                     [&finished] { finished = true; });
    window.form()->actionUpdate->trigger();
    if (!wait_until([&] { return finished && !window.Button_isLocked(); }, 600000)) {
        std::cerr << "kvlmptool_screenshot: the job did not end\n";
        return 1;
    }
    // The drive letter column holds the virtual volumes' mount points, which name this run's
    // scratch folder: not for a picture.
    window.form()->treeView->setColumnHidden(18, true);
    window.resize(1960, 540);
    if (!wait_until([&] { return window.width() == 1960; }, 10000))
        std::cerr << "kvlmptool_screenshot: the window keeps its size\n";
    if (!window.grab().save(out)) {
        std::cerr << "kvlmptool_screenshot: cannot write " << out.toStdString() << '\n';
        return 1;
    }
    return 0;
}
