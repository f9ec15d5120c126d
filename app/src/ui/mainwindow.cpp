#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "dump.h"
#include "enum_device.h"
#include "lib_log.h"
#include "logfile.h"
#include "platform/stop.h"
#include "qdirfilter.h"
#include "qfwupdate.h"
#include "quihelper.h"
#include "quilock.h"
#include "treestyledelegate.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>

// Outside any namespace: Q_INIT_RESOURCE names a function of the global namespace.
static void register_window_resources() {
    Q_INIT_RESOURCE(kvlmptool);
}

MainWindow::MainWindow(const QString& app_name, QWidget* parent)
    : QMainWindow(parent), appName_(app_name), ui_(std::make_unique<Ui::MainWindow>()),
      uiHelper_(std::make_unique<QUiHelper>()), settings_(QStringLiteral("%1.ini").arg(app_name)) {
    register_window_resources();
    ui_->setupUi(this);
    setWindowTitle(
        QStringLiteral("%1 %2").arg(appName_, QString::fromLatin1(logfile::kToolVersion)));
    uiHelper_->apply_style_sheet(this);
    setup_form();
    setup_status_tree();
    setup_file_selectors();
    setup_controllers();
    setup_panels();
    setup_serial_pool();
    apply_tool_settings();
    open_at_a_readable_size();

    // A stored password locks the settings from the start.
    uiLock_->initialise();

    emit autoSearch_setEnabled(true);
    search_device_prepare();
    emit searchDevice_triggered();
}

MainWindow::~MainWindow() {
    save_tool_settings();
    // A dump being built reads the records of the enumeration's list, which goes below.
    delete dumpWindow_;
    dumpWindow_ = nullptr;
    // The update controller, and with it any running job's workers, goes when its thread ends.
    jobThread_.quit();
    jobThread_.wait();
    enumDevice_.reset();
}

void MainWindow::setup_form() {
    ui_->GroupViewIsoImg->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    ui_->GroupDoIsoImg->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    ui_->GroupUpdateMode->setExclusive(true);
    ui_->GroupBinMode->setExclusive(true);
    ui_->gridLayout->setColumnStretch(0, 1);
    ui_->gridLayout->setColumnStretch(1, 2);
    for (QAction* header :
         {ui_->actionUpdate_Mode, ui_->actionUpdate_From, ui_->actionUpdate_Steps})
        header->setSeparator(true);
    ui_->actionDisconn_Force_USB2->setVisible(false);

    // Tool bar tail: a spacer that pushes the logo to the right.
    auto* spacer = new QLabel(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ui_->toolBar->addWidget(spacer);
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo_label"));
    const QString customLogo = QStringLiteral("./Logo.png");
    if (QFileInfo::exists(customLogo)) {
        logo->setPixmap(QPixmap(customLogo).scaledToHeight(40, Qt::SmoothTransformation));
        logo->setStyleSheet(QStringLiteral("padding:25px 5px 5px 0px"));
    } else {
        logo->setPixmap(QPixmap(QStringLiteral(":/icon/icon_src/Oskavel70.png")));
    }
    ui_->toolBar->addWidget(logo);
    ui_->treeView->setMinimumHeight(350);

    // Style-sheet rules reach a combo box's popup items only through a styled delegate.
    for (QComboBox* box : findChildren<QComboBox*>())
        box->setItemDelegate(new QStyledItemDelegate(box));
}

void MainWindow::open_at_a_readable_size() {
    // The selector labels' minimum of 80 is narrower than their own text in most fonts, and the
    // form's stated size of 390 x 449 narrower than its fields: opened there, the window would
    // cut "Device Select" and the serial number. Neither goes below its text.
    for (QLabel* label :
         {ui_->device_select_label, ui_->cfg_label, ui_->binNM_label, ui_->bin_golden_label,
          ui_->ledbin_label, ui_->iso_label, ui_->img_label, ui_->preload_file_label})
        label->setMinimumWidth(std::max(label->minimumWidth(), label->sizeHint().width()));
    ensurePolished();
    resize(size().expandedTo(sizeHint()));
}

void MainWindow::setup_controllers() {
    Dlist::register_meta_types();
    FLASH_INF::register_meta_type();
    QFwUpdateData::register_meta_type();
    register_filetype_meta_types();

    enumDevice_ = std::make_unique<ENUM_DEVICE>(nullptr, true, true, model_);
    fwUpdate_ = new QFwUpdate();

    connect(this, &MainWindow::autoSearch_setEnabled, enumDevice_.get(),
            &ENUM_DEVICE::on_autoSearch_setEnabled);
    connect(this, &MainWindow::searchDevice_triggered, enumDevice_.get(),
            &ENUM_DEVICE::on_searchDevice_triggered);
    connect(enumDevice_.get(), &ENUM_DEVICE::send_search_prepare, this,
            &MainWindow::search_device_prepare);
    connect(enumDevice_.get(), &ENUM_DEVICE::diskList_isReady, this,
            &MainWindow::search_device_finished);
    connect(enumDevice_.get(), &ENUM_DEVICE::send_Device_Arrival, fwUpdate_,
            &QFwUpdate::RECEIVE_Device_Arrival);
    connect(&jobThread_, &QThread::finished, fwUpdate_, &QObject::deleteLater);
    connect(this, &MainWindow::start_update, fwUpdate_, &QFwUpdate::Start_FwUpdate_Thread);
    connect(fwUpdate_, &QFwUpdate::Qidx_Flash_Info, this, &MainWindow::treeView_update_FlashInfo);
    connect(fwUpdate_, &QFwUpdate::QuiryInfo_finished, this, &MainWindow::Button_Unlock);
    connect(fwUpdate_, &QFwUpdate::send_qfwupdate_started, this, &MainWindow::qfwupdate_started);
    connect(fwUpdate_, &QFwUpdate::send_qfwupdate_finished, this, &MainWindow::qfwupdate_finished);
    // The reports are gathered on the job thread, where the controller emits them, and reach
    // the tree in batches.
    reports_ = new DeviceReportBatch(this);
    DeviceReportBatch* reports = reports_;
    connect(
        fwUpdate_, &QFwUpdate::Device_state, reports_,
        [reports](const QString& path, const QString& state) { reports->add_state(path, state); },
        Qt::DirectConnection);
    connect(
        fwUpdate_, &QFwUpdate::Device_progress, reports_,
        [reports](const QString& path, qint64 value, qint64 maximum) {
            reports->add_progress(path, value, maximum);
        },
        Qt::DirectConnection);
    connect(
        fwUpdate_, &QFwUpdate::Device_result, reports_,
        [reports](const QString& path, bool pass, const QString& reason) {
            reports->add_result(path, pass, reason);
        },
        Qt::DirectConnection);
    connect(reports_, &DeviceReportBatch::batch_ready, this, &MainWindow::apply_device_reports);

    fwUpdate_->moveToThread(&jobThread_);
    jobThread_.start(QThread::InheritPriority);
}

QComboBox* MainWindow::selector(FileType type) const {
    return selectors_.value(type);
}

void MainWindow::Button_setLock(bool lock) {
    startLocked_ = lock;
    // Nothing starts any more once the tool is stopping, nor while a dump reads the devices.
    lock = lock || stopping_ || (dumpWindow_ && dumpWindow_->building());
    ui_->actionUpdate->setEnabled(!lock);
    ui_->device_search_toolButton->setEnabled(!lock);
    emit autoSearch_setEnabled(!lock);
}

void MainWindow::Button_Unlock() {
    Button_setLock(false);
}

bool MainWindow::Button_isLocked() const {
    return !ui_->device_search_toolButton->isEnabled();
}

void MainWindow::qfwupdate_started() {
    jobRunning_ = true;
    Button_setLock(true);
    if (ui_->actionStep_PreloadFiles->isChecked())
        enumDevice_->start_device_notify(kNotifyTypeVolume);
    emit enable_qdirfilter_fileWatcher(false);
}

void MainWindow::qfwupdate_finished() {
    // Every report of the job was gathered before its end was announced: the rows end here.
    reports_->flush();
    // The job may have advanced the configuration file's serial number: let it be read again.
    emit ui_->cfg_comboBox->currentTextChanged(ui_->cfg_comboBox->currentText());
    emit enable_qdirfilter_fileWatcher(true);
    refresh_serial_pool(); // the job has taken serials from it
    if (ui_->actionStep_PreloadFiles->isChecked())
        enumDevice_->stop_device_notify(kNotifyTypeVolume);
    jobRunning_ = false;
    if (stopping_) {
        emit ready_to_quit();
        return;
    }
    QTimer::singleShot(100, this, &MainWindow::Button_Unlock);
}

void MainWindow::stop_for_signal() {
    if (stopping_)
        return;
    stopping_ = true;
    platform::request_stop();
    Button_setLock(true);
    if (!jobRunning_) {
        LIB_LOG(LOG_CRITICAL, "%s", "Stop signal: no job runs; the tool quits.");
        emit ready_to_quit();
        return;
    }
    LIB_LOG(LOG_CRITICAL, "%s",
            "Stop signal: the devices in progress fail at their next step and release what was "
            "mounted; the tool quits when the job has ended.");
}

void MainWindow::on_device_search_toolButton_clicked() {
    search_device_prepare();
    emit searchDevice_triggered();
}

void MainWindow::on_actionSave_settings_toggled(bool) {
    // The settings are saved on every close and job start, whatever this shows.
}

void MainWindow::show_selector_row(int row, bool visible) {
    for (int column = 0; column < 3; ++column) {
        if (QLayoutItem* item = ui_->combo_gridLayout->itemAtPosition(row, column)) {
            if (QWidget* widget = item->widget())
                widget->setVisible(visible);
        }
    }
}

void MainWindow::on_actionView_cfg_toggled(bool visible) {
    ui_->actionView_cfg->setChecked(visible);
    show_selector_row(1, visible);
    ui_->actionStep_PG->setVisible(visible);
    ui_->actionStep_Disk->setVisible(visible);
}

void MainWindow::on_actionView_fwflash_toggled(bool visible) {
    ui_->actionView_fwflash->setChecked(visible);
    show_selector_row(2, visible);
}

void MainWindow::on_actionView_fwgolden_toggled(bool visible) {
    ui_->actionView_fwgolden->setChecked(visible);
    show_selector_row(3, visible);
}

void MainWindow::on_actionView_ledbin_toggled(bool visible) {
    ui_->actionView_ledbin->setChecked(visible);
    show_selector_row(4, visible);
    ui_->actionStep_LED->setVisible(visible);
}

void MainWindow::on_actionView_iso_toggled(bool visible) {
    ui_->actionView_iso->setChecked(visible);
    show_selector_row(5, visible);
    ui_->actionBurn_CDROM->setVisible(visible);
    if (!visible)
        ui_->actionBurn_CDROM->setChecked(false);
}

void MainWindow::on_actionView_img_toggled(bool visible) {
    ui_->actionView_img->setChecked(visible);
    show_selector_row(6, visible);
    ui_->actionWrite_MBR->setVisible(visible);
    if (!visible)
        ui_->actionWrite_MBR->setChecked(false);
}

void MainWindow::on_actionView_preload_toggled(bool visible) {
    ui_->actionView_preload->setChecked(visible);
    show_selector_row(7, visible);
    ui_->actionStep_PreloadFiles->setVisible(visible);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    request_column_fit();
}
