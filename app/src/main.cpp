#include "build_version.h"
#include "logfile.h"
#include "mainwindow.h"

#include <QApplication>

#include <cstring>
#include <iostream>
#include <optional>

namespace {

const char* const kHelp =
    "Usage: kvlmptool [--help] [--version]\n"
    "\n"
    "The operator tool of the KVL MP Tool: finds the KVL44xx bridges attached over USB and\n"
    "runs production jobs on them.\n"
    "\n"
    "It works in the current working directory: log.txt, kvlmptool.ini, csv_log/ and the\n"
    "folders the file selectors search (configure/, gdfw/, led/) are there, and Logo.png\n"
    "when present. The desktop menu's entry starts it in ~/kvlmp, created on first start\n"
    "with those folders.\n"
    "\n"
    "Options:\n"
    "  --help     this text\n"
    "  --version  the tool version and the commit it was built from\n";

// --help and --version are answered before the application object exists, so that they need
// no display and leave log.txt alone.
std::optional<int> answer_without_window(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << kHelp;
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
    logfile::start(app_name);

    int rc = 0;
    {
        MainWindow window(app_name);
        window.show();
        rc = app.exec();
    }
    return rc;
}
