#pragma once
// MainWindow: the operator tool's only window. It owns the form (mainwindow.ui), the status tree
// model, the tool settings, the file finder, the enumeration controller and the update
// controller with the job thread it runs on, and wires them together. It only listens: the
// device search and the job run elsewhere and report through signals, which the window turns
// into rows, cells, check marks and message boxes.
//
// The files of this class: mainwindow.cpp (construction, actions, busy lock), mainwindow_devices
// (device selector and status tree), mainwindow_files (file selectors), mainwindow_settings
// (tool settings apply and save), mainwindow_update (update launch and parameter check),
// mainwindow_panels (PG panel, statistics, dump, UI lock), mainwindow_pool (serial pool).

#include "device_report_batch.h"
#include "disklist.h"
#include "filetype.h"
#include "flashinf.h"
#include "qfwupdatedata.h"
#include "qtoolsettings.h"

#include <QFileInfoList>
#include <QMainWindow>
#include <QMap>
#include <QModelIndex>
#include <QThread>
#include <QVector>

#include <memory>

class DeviceReportBatch;
class ENUM_DEVICE;
class PoolStatusReader;
class QConfSettings;
struct LineSettings;
class QUilock;
class analyse;
class dump;
class QComboBox;
class QDirFilter;
class QFwUpdate;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class QToolButton;
class QUiHelper;
class TreeStyleDelegate;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Number of columns of the status tree (column 0 is the topology item).
    static constexpr int kStatusColumns = 20;

    // `app_name` gives the title and the ini file ("<app_name>.ini" in the working directory).
    // Starts the job thread and the first device search.
    explicit MainWindow(const QString& app_name, QWidget* parent = nullptr);
    // Saves the tool settings, then stops the job thread, waiting for a running job to end.
    ~MainWindow() override;

    // For the window's tests and the screenshot script.
    Ui::MainWindow* form() const { return ui_.get(); }
    QStandardItemModel* status_model() const { return model_; }
    const Dlist::DLIST_SEL& selected_devices() const { return selected_; }
    Dlist::list* current_device_list() const { return diskList_; }
    QFwUpdate* update_controller() const { return fwUpdate_; }
    ENUM_DEVICE* enum_controller() const { return enumDevice_.get(); }
    QDirFilter* file_finder() const { return dirFilter_.get(); }
    QToolSettings& tool_settings() { return settings_; }
    QComboBox* selector(FileType type) const;
    QConfSettings* pg_panel() const { return pgPanel_; }
    analyse* statistics_panel() const { return statistics_; }
    dump* dump_window() const { return dumpWindow_; }
    QUilock* ui_lock() const { return uiLock_.get(); }
    PoolStatusReader* pool_status_reader() const { return poolStatus_; }

signals:
    void searchDevice_triggered();
    void autoSearch_setEnabled(bool enable);
    void cfg_changed(QString cfgFile, QString binFlashFile, bool serial_barCode);
    void cfg_saved(QString cfgFile);
    void clear_serialNum(bool barcodeEnabled);
    void start_update(Dlist::DLIST_SEL devs, QFwUpdateData fwdata);
    void search_QDir_files(Dlist::DLIST_SEL devs, QVector<FileType> types);
    void enable_qdirfilter_fileWatcher(bool enable);
    // After stop_for_signal(): no job runs any more (its workers have ended), the tool may quit.
    void ready_to_quit();

public slots:
    // File selectors.
    void receive_files_for_QComboBox(FileType type, const QFileInfoList& files, int selIdx);
    // Device selector and status tree.
    void search_device_prepare();
    void search_device_finished(Dlist::list* _pDiskList);
    void show_device_combo();
    void on_device_search_toolButton_clicked();
    void on_device_select_comboBox_currentIndexChanged(int index);
    void on_cfg_comboBox_currentTextChanged(QString arg1);
    void on_bin_normal_comboBox_currentTextChanged(QString arg1);
    void on_cfg_folder_toolButton_clicked();
    void on_binNM_folder_toolButton_clicked();
    void on_binGD_folder_toolButton_clicked();
    void on_iso_folder_toolButton_clicked();
    void on_img_folder_toolButton_clicked();
    void on_preload_file_toolButton_clicked();
    void on_ledbin_toolButton_clicked();
    void treeView_update_FlashInfo(QModelIndex CurIdx, const FLASH_INF& FlashInf);
    // A worker's state text and progress for the device at `path` (its UDK_PATH).
    void device_state_changed(QString path, QString state);
    void device_progress_changed(QString path, qint64 value, qint64 maximum);
    // A device's end: a failure's cause becomes the tool tip of its status cell.
    void device_result(QString path, bool pass, QString reason, QString serial);
    // A batch of the job's reports (DeviceReportBatch), applied in order.
    void apply_device_reports(const QVector<DeviceReport>& reports);
    // Busy lock of the start controls.
    void Button_setLock(bool lock = true);
    void Button_Unlock();
    bool Button_isLocked() const;
    void qfwupdate_started();
    void qfwupdate_finished();
    // SIGINT/SIGTERM: the running job's devices fail at their next step with "Stopped." (what
    // was mounted is released), nothing new starts, and ready_to_quit() follows once the job's
    // workers have ended (at once without a job).
    void stop_for_signal();
    // Actions.
    void on_actionUpdate_triggered();
    void on_actionSave_settings_toggled(bool);
    void on_actionView_cfg_toggled(bool visible);
    void on_actionView_fwflash_toggled(bool visible);
    void on_actionView_fwgolden_toggled(bool visible);
    void on_actionView_iso_toggled(bool visible);
    void on_actionView_img_toggled(bool visible);
    void on_actionView_preload_toggled(bool visible);
    void on_actionView_ledbin_toggled(bool visible);

    // The panels (mainwindow_panels.cpp): statistics, device dump, UI lock.
    void on_actionMP_Analyse_triggered();
    void on_actionDevice_Inf_triggered();
    void on_actionUI_Lock_triggered(bool checked);
    void on_actionEdit_UILock_Password_triggered();
    void UI_lock(bool lock);

    // The station's serial pool (mainwindow_pool.cpp): the setting and its state in the PG panel.
    void on_actionSerial_pool_triggered();
    void refresh_serial_pool();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setup_form();
    void setup_status_tree();
    void setup_file_selectors();
    void setup_controllers();
    void setup_panels();
    void setup_serial_pool();
    void open_at_a_readable_size();
    // The PG panel's check before a run (message shown when it fails), and the panels' part of
    // a job record: the scanned serial.
    bool panels_allow_run(const Dlist::DLIST_SEL& devs);
    void fill_panel_values(const Dlist::DLIST_SEL& devs, QFwUpdateData* data);
    void apply_tool_settings();
    void save_tool_settings();
    bool update_parameter_check(const Dlist::DLIST_SEL& devs);
    // Whether a checked step reads the selected configuration file (PG, and the CD-ROM step's
    // CDROM_CFG).
    bool needs_cfg_file() const;
    // The job's line: the ini's pool through the job's line gate, the host name as the station.
    // False (message shown) when the pool cannot serve the job.
    bool prepare_job_line(LineSettings* line);
    QString ini_path() const;
    void show_selector_row(int row, bool visible);
    void search_selector_files(FileType type);
    void choose_folder(FileType type);
    // Sizes the columns to their contents once the changes of the moment are in: a fit reads
    // every cell, and information arrives for each device of a station within a second.
    void request_column_fit();
    void fit_status_columns();
    QStandardItem* status_cell(const QString& path, int column) const;

    QString appName_;
    std::unique_ptr<Ui::MainWindow> ui_;
    std::unique_ptr<QUiHelper> uiHelper_;
    QStandardItemModel* model_ = nullptr;   // owned by the tree view
    TreeStyleDelegate* delegate_ = nullptr; // owned by the tree view
    QToolSettings settings_;
    Dlist::list* diskList_ = nullptr; // the enumeration's list; null while a search runs
    std::unique_ptr<ENUM_DEVICE> enumDevice_;
    QFwUpdate* fwUpdate_ = nullptr; // lives on jobThread_, deleted when it finishes
    QThread jobThread_;
    std::unique_ptr<QDirFilter> dirFilter_;
    QMap<FileType, QComboBox*> selectors_;
    Dlist::DLIST_SEL selected_;
    DeviceReportBatch* reports_ = nullptr;   // child of the window
    QTimer* columnFit_ = nullptr;            // child of the window
    QConfSettings* pgPanel_ = nullptr;       // child of main1Widget
    analyse* statistics_ = nullptr;          // child of main1Widget
    dump* dumpWindow_ = nullptr;             // a window of its own, owned by this one
    std::unique_ptr<QUilock> uiLock_;        // a top-level window
    PoolStatusReader* poolStatus_ = nullptr; // child of the window
    bool startLocked_ = false;               // what the busy lock was last asked for, a dump aside
    bool jobRunning_ = false;
    bool stopping_ = false; // a stop signal arrived
};
