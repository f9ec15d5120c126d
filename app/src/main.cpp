#include "logfile.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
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
