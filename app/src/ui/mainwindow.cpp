#include "mainwindow.h"

#include "logfile.h"

MainWindow::MainWindow(const QString& app_name, QWidget* parent)
    : QMainWindow(parent), app_name_(app_name) {
    setWindowTitle(QStringLiteral("%1 %2").arg(app_name_, QString::fromLatin1(logfile::kToolVersion)));
}

MainWindow::~MainWindow() = default;
