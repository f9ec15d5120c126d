// kvlmptool: the operator tool.
//
//     kvlmptool [--simulate SPEC] [--sim-state DIR] [--sim-timing NAME] [--help] [--version]

#include "backend.h"
#include "logfile.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDebug>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kExitUsage = 2;

const char* usage_text() {
    return "usage: kvlmptool [--simulate SPEC] [--sim-state DIR] [--sim-timing NAME]\n"
           "\n"
           "The operator tool of the KVL44xx mass production. It works in the current folder:\n"
           "log.txt, kvlmptool.ini, configure/, gdfw/, led/, csv_log/.\n"
           "\n"
           "  --simulate SPEC    virtual bridges instead of attached devices: a count (4) or a\n"
           "                     comma list of chip models (KVL4410B-CG,KVL4420-VAA-CG)\n"
           "  --sim-state DIR    where the virtual bridges keep their state (default sim-devices)\n"
           "  --sim-timing NAME  instant (default), or line: the virtual bridges take as long as\n"
           "                     real ones on a production line\n"
           "  --help             this text\n"
           "  --version          the tool's version\n";
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QString app_name = logfile::application_name();

    std::vector<std::string> args(argv + 1, argv + argc);
    BackendOptions options;
    std::string error;
    if (!sim::take_simulate_options(args, &options.simulate, &error)) {
        std::cerr << "kvlmptool: " << error << "\nTry 'kvlmptool --help'.\n";
        return kExitUsage;
    }
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << usage_text();
            return 0;
        }
        if (arg == "--version") {
            std::cout << "kvlmptool " << logfile::kToolVersion << '\n';
            return 0;
        }
        std::cerr << "kvlmptool: unknown option \"" << arg << "\"\nTry 'kvlmptool --help'.\n";
        return kExitUsage;
    }

    logfile::start(app_name);
    const std::unique_ptr<Backend> backend = start_backend(options, &error);
    if (!backend) {
        std::cerr << "kvlmptool: " << error << '\n';
        qWarning().noquote() << QStringLiteral("kvlmptool: ") + QString::fromStdString(error);
        return kExitUsage;
    }

    int rc = 0;
    {
        MainWindow window(app_name);
        window.show();
        rc = app.exec();
    }
    return rc;
}
