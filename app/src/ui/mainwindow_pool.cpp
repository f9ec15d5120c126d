// The station's serial pool: the "Serial pool" setting of the PG settings menu, the pool's series
// and next serial in the PG panel, and the job's line gate.

#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "line_preparation.h"
#include "pool_settings.h"
#include "pool_status_reader.h"
#include "qconfsettings.h"
#include "qmsgbox.h"
#include "serial_pool_dialog.h"

#include <QApplication>
#include <QTimer>

namespace {

constexpr int kPoolRefreshMs = 30000;

// The wait cursor while the pool is reached (a server may take its connect time-out).
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

QString MainWindow::ini_path() const {
    return QStringLiteral("%1.ini").arg(appName_);
}

void MainWindow::setup_serial_pool() {
    poolStatus_ = new PoolStatusReader(this);
    connect(poolStatus_, &PoolStatusReader::status_read, pgPanel_,
            &QConfSettings::show_serial_pool);
    refresh_serial_pool();
    // Other stations take serials too: the next serial shown follows them.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MainWindow::refresh_serial_pool);
    timer->start(kPoolRefreshMs);
}

void MainWindow::on_actionSerial_pool_triggered() {
    auto* dialog = new SerialPoolDialog(load_pool_settings(ini_path()), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        QString error;
        if (!save_pool_settings(ini_path(), dialog->settings(), &error))
            qmsgbox_fail(tr("The serial pool setting could not be saved: %1").arg(error));
        refresh_serial_pool();
    });
    dialog->open();
}

void MainWindow::refresh_serial_pool() {
    poolStatus_->refresh(load_pool_settings(ini_path()));
}

bool MainWindow::prepare_job_line(LineSettings* line) {
    QString refusal;
    {
        const WaitCursor wait;
        refusal = prepare_line(load_pool_settings(ini_path()), QString(), settings_.record(), line);
    }
    if (refusal.isEmpty())
        return true;
    qmsgbox_fail(refusal);
    refresh_serial_pool();
    return false;
}
