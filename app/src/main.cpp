// kvlmptool: the operator tool.
//
//     kvlmptool [--simulate SPEC] [--sim-state DIR] [--sim-timing NAME] [--sim-faults SPEC]
//               [--help] [--version]

#include "backend.h"
#include "build_version.h"
#include "logfile.h"
#include "mainwindow.h"
#include "stop_signal_watcher.h"
#include "tool_arguments.h"

#include <QApplication>
#include <QDebug>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kExitUsage = 2;

const char* usage_text() {
    return "Usage: kvlmptool [--simulate SPEC] [--sim-state DIR] [--sim-timing NAME]\n"
           "                 [--sim-faults SPEC] [--help] [--version]\n"
           "\n"
           "The operator tool of the KVL44xx mass production. It works in the current folder:\n"
           "log.txt, kvlmptool.ini, configure/, gdfw/, led/, csv_log/, and Logo.png when\n"
           "present. The desktop menu's entry starts it in ~/kvlmp, created on first start with\n"
           "those folders.\n"
           "\n"
           "Options:\n"
           "  --simulate SPEC    virtual bridges instead of attached devices: a count (4) or a\n"
           "                     comma list of chip models (KVL4410B-CG,KVL4420-VAA-CG)\n"
           "  --sim-state DIR    where the virtual bridges keep their state (default sim-devices)\n"
           "  --sim-timing NAME  instant (default), or line: the virtual bridges take as long as\n"
           "                     real ones on a production line\n"
           "  --sim-faults SPEC  the virtual bridges misbehave at random, e.g. seed=7,io=0.01,\n"
           "                     sense=0.01,flip=0.005,hang=0.001,noreturn=0.01,bootmode=0.01\n"
           "  --help             this text\n"
           "  --version          the tool version and the commit it was built from\n";
}

// --help and --version are answered before the application object exists, so that they need
// no display (help2man runs them at build time) and leave log.txt alone.
std::optional<int> answer_without_window(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << usage_text();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << build_version::version_text("kvlmptool");
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> rc = answer_without_window(argc, argv))
        return *rc;
    QApplication app(argc, argv);
    const QString app_name = logfile::application_name();

    // The arguments as the system gave them (every character of a folder's name on Windows,
    // where argv has the ANSI code page's), without Qt's own options.
    BackendOptions options;
    std::string error;
    if (!read_simulate_arguments(QCoreApplication::arguments(), &options.simulate, &error)) {
        std::cerr << "kvlmptool: " << error << "\nTry 'kvlmptool --help'.\n";
        return kExitUsage;
    }

    // kvlmp appends to the same file in the same folder: neither front end drops the other's log.
    logfile::start(app_name, logfile::Earlier::Keep);
    const std::unique_ptr<Backend> backend = start_backend(options, &error);
    if (!backend) {
        std::cerr << "kvlmptool: " << error << '\n';
        qWarning().noquote() << QStringLiteral("kvlmptool: ") + QString::fromStdString(error);
        return kExitUsage;
    }

    int rc = 0;
    {
        // A stop signal lets the running job end its devices cleanly (each logged with its cause)
        // before the tool quits; a second one kills at once.
        const StopSignalWatcher stop_signals(
            "kvlmptool: stopping; the devices in progress fail and the tool quits when the job "
            "has ended. Signal again to kill at once.\n");
        MainWindow window(app_name);
        QObject::connect(&stop_signals, &StopSignalWatcher::stop_signalled, &window,
                         &MainWindow::stop_for_signal);
        QObject::connect(&window, &MainWindow::ready_to_quit, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        window.show();
        rc = app.exec();
    }
    return rc;
}
