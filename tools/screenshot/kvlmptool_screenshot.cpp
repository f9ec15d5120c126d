// kvlmptool_screenshot OUT.png [--during-job] [--default-size] [--simulate SPEC ...]: opens the
// operator window in the current folder (a demo workspace), waits for the device search, runs the
// job of the workspace's settings as F6 does, and saves a picture of the window once every device
// has ended, or with --during-job while the devices are halfway through (a station at work: give
// it line timing, --sim-timing line, so that there is a halfway to see). With --default-size the
// window keeps the size it opens with, as an operator first sees it.

#include "backend.h"
#include "logfile.h"
#include "mainwindow.h"
#include "qfwupdate.h"
#include "tool_arguments.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QStandardItem>
#include <QTimer>

#include <algorithm>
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
        std::cerr << "usage: kvlmptool_screenshot OUT.png [--during-job] [--default-size] "
                     "[--simulate SPEC] [--sim-timing NAME]\n";
        return 2;
    }
    QStringList arguments = QCoreApplication::arguments();
    const QString out = arguments.takeAt(1);
    const bool duringJob = arguments.removeAll(QStringLiteral("--during-job")) > 0;
    const bool defaultSize = arguments.removeAll(QStringLiteral("--default-size")) > 0;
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

    // A station's rows all in view: the tree's 24-pixel rows below the selectors and the hubs.
    const int devices = static_cast<int>(options.simulate.models.size());
    const int height = std::max(540, 600 + 24 * devices);
    const int width = 1960;
    MainWindow window(QStringLiteral("kvlmptool"));
    if (!defaultSize)
        window.resize(width, height);
    window.show();
    if (!wait_until([&] { return !window.Button_isLocked(); }, 120000)) {
        std::cerr << "kvlmptool_screenshot: the device search did not end\n";
        return 1;
    }
    bool finished = false;
    QObject::connect(window.update_controller(), &QFwUpdate::send_qfwupdate_finished, &window,
                     [&finished] { finished = true; });
    window.form()->actionUpdate->trigger();
    if (duringJob) {
        // Halfway: every device updating, the bars as far on as they are in the middle of the job.
        const auto halfway = [&window] {
            const Dlist::list* devices = window.current_device_list();
            if (!devices || devices->empty())
                return false;
            for (const Dlist::DEVICE_INF& device : *devices) {
                QStandardItem* bar = nullptr;
                if (!device.userData(Dlist::UDK_STATUS_ITEM + 1, bar) || !bar)
                    return false;
                const qint64 maximum = bar->data(Qt::UserRole + 1).toLongLong();
                if (maximum <= 0 || bar->data(Qt::UserRole).toLongLong() * 2 < maximum)
                    return false;
            }
            return true;
        };
        if (!wait_until(halfway, 600000)) {
            std::cerr << "kvlmptool_screenshot: the job did not get halfway\n";
            return 1;
        }
    } else if (!wait_until([&] { return finished && !window.Button_isLocked(); }, 600000)) {
        std::cerr << "kvlmptool_screenshot: the job did not end\n";
        return 1;
    }
    // The drive letter column holds the virtual volumes' mount points, which name this run's
    // scratch folder: not for a picture.
    window.form()->treeView->setColumnHidden(18, true);
    if (!defaultSize) {
        window.resize(width, height);
        if (!wait_until([&] { return window.width() == width; }, 10000))
            std::cerr << "kvlmptool_screenshot: the window keeps its size\n";
    }
    // A window's few flat colours fit a palette: a quarter of the file, the same picture.
    const QImage picture = window.grab().toImage().convertToFormat(
        QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    if (!picture.save(out)) {
        std::cerr << "kvlmptool_screenshot: cannot write " << out.toStdString() << '\n';
        return 1;
    }
    return 0;
}
