// The panels around the job: the PG settings panel, the production statistics, the device
// information dump and the UI lock.

#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "analyse.h"
#include "dump.h"
#include "qconfsettings.h"
#include "qfwupdate.h"
#include "qmsgbox.h"
#include "quilock.h"

#include <QMenu>

namespace {

constexpr int kStatisticsHeight = 53;

} // namespace

void MainWindow::setup_panels() {
    pgPanel_ = new QConfSettings(ui_->main1Widget);
    ui_->gridLayout->addWidget(pgPanel_, 0, 1);
    connect(this, &MainWindow::cfg_changed, pgPanel_, &QConfSettings::qconfFile_cfg_changed);
    connect(this, &MainWindow::cfg_saved, pgPanel_, &QConfSettings::qconfFile_cfg_saved);
    connect(this, &MainWindow::clear_serialNum, pgPanel_, &QConfSettings::clear_serialNum);
    // Each scanned serial serves one job: the box is emptied for the next scan.
    connect(fwUpdate_, &QFwUpdate::send_qfwupdate_finished, this,
            [this] { emit clear_serialNum(ui_->actionSerial_barcode->isChecked()); });
    connect(ui_->actionSerial_barcode, &QAction::toggled, this, [this](bool on) {
        pgPanel_->set_serial_barcode(on);
        // Switched off, the serial box shows the file's counter again.
        if (!on)
            on_cfg_comboBox_currentTextChanged(ui_->cfg_comboBox->currentText());
        emit clear_serialNum(on);
    });

    statistics_ = new analyse(appName_, ui_->main1Widget);
    statistics_->setVisible(false);
    // Stored counts mean statistics were on when the tool last ran.
    if (statistics_->statistic_group_exists())
        ui_->actionMP_Analyse->setChecked(true);
    on_actionMP_Analyse_triggered();
    connect(fwUpdate_, &QFwUpdate::Device_result, this, [this](QString, bool pass) {
        if (ui_->actionMP_Analyse->isChecked())
            statistics_->update_MPtable_result(pass);
    });

    dumpWindow_ = new dump(this);
    dumpWindow_->setWindowFlag(Qt::Window);
    // The search stayed off while the dump read the devices: the list had to stay as it was.
    connect(dumpWindow_, &dump::dump_shown, this, [this] { Button_setLock(startLocked_); });

    uiLock_ = std::make_unique<QUilock>(ui_->actionUI_Lock, ui_->actionEdit_UILock_Password,
                                        QStringLiteral("%1.ini").arg(appName_));
    connect(uiLock_.get(), &QUilock::send_UI_lock, this, &MainWindow::UI_lock);
}

bool MainWindow::panels_allow_run(const Dlist::DLIST_SEL& devs) {
    const QString problem = pgPanel_->check_for_run();
    if (!problem.isEmpty()) {
        qmsgbox_fail(problem);
        return false;
    }
    // One box, one scan: each device gets the serial scanned for it.
    if (ui_->actionSerial_barcode->isChecked() && devs.size() > 1) {
        qmsgbox_fail(tr("A scanned serial number is for one device: select one device."));
        return false;
    }
    return true;
}

void MainWindow::fill_panel_values(const Dlist::DLIST_SEL& devs, QFwUpdateData* data) {
    if (ui_->actionSerial_barcode->isChecked() && ui_->actionStep_PG->isChecked()) {
        for (const Dlist::DEVICE_INF* device : devs)
            data->barcode_serials.insert(
                QString::fromStdString(device->string_data(Dlist::UDK_PATH)),
                pgPanel_->scanned_serial().trimmed());
    }
}

void MainWindow::on_actionMP_Analyse_triggered() {
    const bool on = ui_->actionMP_Analyse->isChecked();
    ui_->actionMP_Analyse->setText(on ? tr("Stop MP Statistic") : tr("Start MP Statistic"));
    if (on) {
        statistics_->setFixedHeight(kStatisticsHeight);
        ui_->gridLayout->addWidget(statistics_, 1, 0);
        statistics_->show();
        if (!statistics_->statistic_group_exists())
            statistics_->on_statistic_reset_pushButton_clicked();
    } else {
        // Out of the layout, so that its row takes no room.
        ui_->gridLayout->removeWidget(statistics_);
        statistics_->hide();
        // Switched off, the next start begins from zero.
        statistics_->remove_statistic_group();
    }
}

void MainWindow::on_actionDevice_Inf_triggered() {
    if (dumpWindow_->isVisible() || dumpWindow_->building() || !diskList_)
        return;
    dumpWindow_->show_dump(Dlist::select_all(*diskList_));
    // No search may replace the list while the dump reads its records.
    Button_setLock(startLocked_);
}

void MainWindow::on_actionUI_Lock_triggered(bool checked) {
    if (checked)
        UI_lock(true);
    else
        uiLock_->open_unlock_page();
}

void MainWindow::on_actionEdit_UILock_Password_triggered() {
    uiLock_->open_password_page();
}

void MainWindow::UI_lock(bool lock) {
    QList<QWidget*> widgets = ui_->main1Widget->findChildren<QWidget*>();
    widgets += ui_->menuBar->findChildren<QWidget*>();
    uiLock_->apply_lock(widgets, lock);
    // The lock frees the device search button; while busy it must stay disabled.
    Button_setLock(startLocked_);
}
