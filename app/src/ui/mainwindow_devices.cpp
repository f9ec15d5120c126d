// The device selector and the status tree: filled from the enumeration's list and the
// information queries, and the selection the file search and the job use.

#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "qfwupdate.h"
#include "treestyledelegate.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTimer>

namespace {

// Role under which each device selector entry keeps its DLIST_SEL: one device, or every device for
// the combined entry.
constexpr int kDeviceSelectionRole = Qt::UserRole;
// Role holding a device's tree index; treeView_update_FlashInfo compares it to find the entries to
// rename.
constexpr int kTreeIndexRole = Qt::UserRole + 1;
constexpr int kCentred = Qt::AlignHCenter | Qt::AlignVCenter; // 0x84
// How long the column fit waits for more changes: the information of a station's devices comes
// within a second, and one fit reads every cell.
constexpr int kColumnFitDelayMs = 150;

// Turns device data into cell text, whether it is held as UTF-8 bytes or as a wide string.
QString cell_text(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}
QString cell_text(const std::wstring& text) {
    return QString::fromStdWString(text);
}

// Starts from an invalid index, so callers that check the row and the model can skip a device that
// has none stored.
QModelIndex tree_index_of(const Dlist::DEVICE_INF& device) {
    QModelIndex index;
    device.userData(Dlist::UDK_USB_TREE_INDEX, index);
    return index;
}

} // namespace

// Creates the model, with every status column, and the delegate as children of the tree view, then
// a single-shot timer that gathers bursts of changes into one fit_status_columns call.
void MainWindow::setup_status_tree() {
    model_ = new QStandardItemModel(0, kStatusColumns, ui_->treeView);
    delegate_ = new TreeStyleDelegate(ui_->treeView);
    QHeaderView* header = ui_->treeView->header();
    // The columns are sized to their contents by fit_status_columns, when contents change: a
    // header that sizes itself reads every cell of a column at each cell change.
    header->setSectionResizeMode(QHeaderView::Fixed);
    // Off, so the last column keeps its fitted width; the progress column is the one that takes
    // the spare width.
    header->setStretchLastSection(false);
    // Every cell is as high as the delegate says (24): no row's height needs its cells read.
    ui_->treeView->setUniformRowHeights(true);
    ui_->treeView->setModel(model_);
    ui_->treeView->setItemDelegate(delegate_);
    model_->setHorizontalHeaderLabels({tr("Device Name"),
                                       tr("Update Progress"),
                                       tr("Update Status"),
                                       tr("fwver"),
                                       tr("Build Date"),
                                       tr("IC Model"),
                                       tr("Type"),
                                       tr("Boot"),
                                       tr("Speed"),
                                       tr("Manu"),
                                       tr("Product"),
                                       tr("scsi\nVendor"),
                                       tr("scsi\nProduct"),
                                       tr("VID"),
                                       tr("PID"),
                                       tr("Serial No."),
                                       tr("Pt"),
                                       tr("Fmt"),
                                       tr("Ltr"),
                                       tr("Label")});
    header->setSectionResizeMode(TreeStyleDelegate::kProgressColumn, QHeaderView::Stretch);
    // request_column_fit starts this timer only when it is idle, so the first change opens a 150
    // ms window and later changes join the same fit.
    columnFit_ = new QTimer(this);
    columnFit_->setSingleShot(true);
    columnFit_->setInterval(kColumnFitDelayMs);
    connect(columnFit_, &QTimer::timeout, this, &MainWindow::fit_status_columns);
}

// Locks the start controls and clears the selector and the tree before a new search. diskList_
// stays null until search_device_finished, so every lookup in between finds nothing.
void MainWindow::search_device_prepare() {
    Button_setLock(true);
    ui_->device_select_comboBox->clear();
    if (model_->rowCount() > 0)
        model_->removeRows(0, model_->rowCount());
    diskList_ = nullptr;
}

// Adopts the enumeration's list and adds a centred cell for each status column beside each
// device's topology item. It records the cells in the device's user data under UDK_STATUS_ITEM +
// column, so later updates find a cell by device rather than by model position.
void MainWindow::search_device_finished(Dlist::list* _pDiskList) {
    diskList_ = _pDiskList;
    for (Dlist::DEVICE_INF& device : *diskList_) {
        const QModelIndex index = tree_index_of(device);
        // A device without a valid index into a model gets no cells.
        if (index.row() < 0 || index.column() < 0 || !index.model())
            continue;
        QStandardItem* item = model_->itemFromIndex(index);
        // Cells are placed through the item's parent, so an item with no parent gets no status
        // cells.
        if (!item || !item->parent())
            continue;
        // Key UDK_STATUS_ITEM + 0 holds the topology item itself; keys + 1 to + 19 hold the cells
        // made below.
        device.setUserData(Dlist::UDK_STATUS_ITEM, item);
        for (int c = 1; c < kStatusColumns; ++c) {
            auto* cell = new QStandardItem();
            cell->setData(kCentred, Qt::TextAlignmentRole);
            // Setting the child on the parent puts the cell in the device item's own row, at
            // column c.
            item->parent()->setChild(index.row(), c, cell);
            device.setUserData(Dlist::UDK_STATUS_ITEM + c, cell);
        }
    }
    // Queued onto the job thread, where the controller keeps its workers.
    QMetaObject::invokeMethod(fwUpdate_, "Start_QuiryDVInf_Thread", Qt::QueuedConnection,
                              Q_ARG(Dlist::DLIST_SEL, Dlist::select_all(*diskList_)));
    show_device_combo();
    request_column_fit();
    emit clear_serialNum(ui_->actionSerial_barcode->isChecked());
}

// With no list or an empty one, shows a red message and runs the selection handler, which finds no
// entry, so the selection empties and the file search runs for no devices.
void MainWindow::show_device_combo() {
    statusBar()->clearMessage();
    if (!diskList_ || diskList_->empty()) {
        statusBar()->setStyleSheet(QStringLiteral("color: red"));
        statusBar()->showMessage(tr("Device not found."));
        on_device_select_comboBox_currentIndexChanged(-1);
        return;
    }
    const QIcon icon(QStringLiteral(":/icon/icon_src/flash-drive.png"));
    QComboBox* box = ui_->device_select_comboBox;
    Dlist::DLIST_SEL all;
    // Each entry carries a one-device selection and its tree index. The pointers refer to the
    // list's own elements, so the list must outlive the entries.
    for (std::size_t i = 0; i < diskList_->size(); ++i) {
        Dlist::DEVICE_INF* device = &(*diskList_)[i];
        const auto at = static_cast<int>(i);
        box->insertItem(at, icon, cell_text(device->string_data(Dlist::UDK_NAME)),
                        QVariant::fromValue(Dlist::DLIST_SEL{device}));
        box->setItemData(at, tree_index_of(*device), kTreeIndexRole);
        all.push_back(device);
    }
    // Two or more devices get an extra first entry that selects them all, made current. For
    // example, three devices give four entries, with index 0 as "All Devices" and no tree index.
    if (all.size() >= 2) {
        box->insertItem(0, icon, tr("All Devices"), QVariant::fromValue(all));
        box->setCurrentIndex(0);
    }
}

// Rebuilds selected_ from the current entry (empty when there is none), then asks for files of the
// four base types, plus image, ISO and preload when their views are checked.
void MainWindow::on_device_select_comboBox_currentIndexChanged(int) {
    selected_.clear();
    const QVariant data = ui_->device_select_comboBox->currentData(kDeviceSelectionRole);
    if (data.isValid())
        selected_ = data.value<Dlist::DLIST_SEL>();
    QVector<FileType> types{FT_CFG, FT_BIN_NORMAL, FT_BIN_GOLDEN, FT_LED_BIN};
    if (ui_->actionView_img->isChecked())
        types.append(FT_IMG);
    if (ui_->actionView_iso->isChecked())
        types.append(FT_ISO);
    if (ui_->actionView_preload->isChecked())
        types.append(FT_PRELOAD);
    emit search_QDir_files(selected_, types);
}

// Finds the device whose stored tree index equals CurIdx by a linear scan, renames its item and
// its selector entries, then writes the changed cells. With no list (a search running) or no
// match, the update is dropped.
void MainWindow::treeView_update_FlashInfo(QModelIndex CurIdx, const FLASH_INF& FlashInf) {
    if (!diskList_)
        return;
    Dlist::DEVICE_INF* device = nullptr;
    for (std::size_t i = 0; i < diskList_->size() && !device; ++i) {
        if (tree_index_of((*diskList_)[i]) == CurIdx)
            device = &(*diskList_)[i];
    }
    QStandardItem* item = nullptr;
    if (!device || !device->userData(Dlist::UDK_STATUS_ITEM, item) || !item)
        return;

    // "[Port1] : name #3": the name between the port prefix and the number is the chip's own.
    const QString current = item->text();
    // Example: "[Port1] : old #3" gives the prefix "[Port1] : " and the tail "3", so the new text
    // is "[Port1] : <device_name> #3".
    const QString prefix = current.section(QLatin1Char(':'), 0, 0) + QStringLiteral(": ");
    const QString tail = current.section(QLatin1Char('#'), 1, 1);
    const QString name =
        QStringLiteral("%1%2 #%3").arg(prefix, cell_text(FlashInf.device_name), tail);
    // Only a changed name is written; every selector entry with this tree index follows it, and
    // the combined entry has none.
    if (name != current) {
        item->setText(name);
        QComboBox* box = ui_->device_select_comboBox;
        for (int i = 0; i < box->count(); ++i) {
            if (box->itemData(i, kTreeIndexRole) == QVariant::fromValue(CurIdx))
                box->setItemText(i, name);
        }
    }

    // Column numbers follow the header labels set in setup_status_tree; columns 0 to 2 (name,
    // progress, status) are written by other methods.
    const QVector<QPair<int, QString>> cells = {
        {3, cell_text(FlashInf.fw_version)},
        {4, cell_text(FlashInf.fw_build_date)},
        {5, cell_text(FlashInf.ic_model)},
        {6, cell_text(FlashInf.ic_package_type)},
        {7, cell_text(FlashInf.boot_mode)},
        {8, cell_text(FlashInf.usb_link_speed)},
        {9, cell_text(FlashInf.Get_Param_Text(6))},
        {10, cell_text(FlashInf.Get_Param_Text(5))},
        {11, cell_text(FlashInf.Get_Param_Text(12))},
        {12, cell_text(FlashInf.Get_Param_Text(13))},
        {13, cell_text(FlashInf.Get_Param_Text(3))},
        {14, cell_text(FlashInf.Get_Param_Text(4))},
        {15, cell_text(FlashInf.Get_Param_Text(7))},
        {16, cell_text(FlashInf.partition_style)},
        {17, cell_text(FlashInf.file_system)},
        {18, cell_text(FlashInf.drive_letter)},
        {19, cell_text(FlashInf.volume_label)},
    };
    for (const auto& [column, text] : cells) {
        QStandardItem* cell = nullptr;
        // The same text again is no change: the view would repaint it all the same.
        if (device->userData(Dlist::UDK_STATUS_ITEM + column, cell) && cell &&
            cell->data(Qt::DisplayRole).toString() != text)
            cell->setData(text, Qt::DisplayRole);
    }
    request_column_fit();
}

// Linear search by UDK_PATH, compared as std::string. Gives the first matching device's cell for
// that column, or null when there is no list, no match or no stored cell.
QStandardItem* MainWindow::status_cell(const QString& path, int column) const {
    if (!diskList_)
        return nullptr;
    const std::string wanted = path.toStdString();
    for (const Dlist::DEVICE_INF& device : *diskList_) {
        if (device.string_data(Dlist::UDK_PATH) != wanted)
            continue;
        QStandardItem* cell = nullptr;
        device.userData(Dlist::UDK_STATUS_ITEM + column, cell);
        return cell;
    }
    return nullptr;
}

void MainWindow::device_state_changed(QString path, QString state) {
    if (QStandardItem* cell = status_cell(path, TreeStyleDelegate::kStatusColumn))
        cell->setData(state, Qt::DisplayRole);
}

// Progress is kept as a value and a maximum in two user roles for the delegate to draw, not as
// display text.
void MainWindow::device_progress_changed(QString path, qint64 value, qint64 maximum) {
    if (QStandardItem* cell = status_cell(path, TreeStyleDelegate::kProgressColumn)) {
        cell->setData(value, Qt::UserRole);
        cell->setData(maximum, Qt::UserRole + 1);
    }
}

// The serial argument is not used here. A pass clears any tool tip left by an earlier failure.
void MainWindow::device_result(QString path, bool pass, QString reason, QString) {
    if (QStandardItem* cell = status_cell(path, TreeStyleDelegate::kStatusColumn))
        cell->setToolTip(pass ? QString() : reason);
    // The job's work estimate is not exact (headers, preload entries): a device that passed
    // has done all of it.
    QStandardItem* progress = status_cell(path, TreeStyleDelegate::kProgressColumn);
    // Example: a device that reported 950 of 1000 and passed is set to 1000 of 1000; a failed one
    // keeps 950.
    if (pass && progress && progress->data(Qt::UserRole + 1).isValid())
        progress->setData(progress->data(Qt::UserRole + 1), Qt::UserRole);
}

// Applies each report's state, progress and result in order, then repaints the progress and status
// cells of the devices it touched in one update.
void MainWindow::apply_device_reports(const QVector<DeviceReport>& reports) {
    QRect changed;
    for (const DeviceReport& report : reports) {
        if (report.state)
            device_state_changed(report.path, *report.state);
        if (report.hasProgress)
            device_progress_changed(report.path, report.value, report.maximum);
        if (report.result)
            device_result(report.path, report.result->pass, report.result->reason, QString());
        for (const int column :
             {TreeStyleDelegate::kProgressColumn, TreeStyleDelegate::kStatusColumn})
            if (const QStandardItem* cell = status_cell(report.path, column))
                changed |= ui_->treeView->visualRect(cell->index());
    }
    // The cells of scattered rows make a region of many pieces, which the tree repaints as
    // whole rows, all twenty columns; their bounding box is one piece, which it repaints as
    // those two columns only.
    if (!changed.isEmpty())
        ui_->treeView->viewport()->update(changed);
}

// Does nothing while a fit is pending, so a burst of calls leads to one fit, 150 ms after the
// first of them.
void MainWindow::request_column_fit() {
    if (columnFit_ && !columnFit_->isActive())
        columnFit_->start();
}

// Expands every row first so that child rows count in the fit; the last column is left at its
// width.
void MainWindow::fit_status_columns() {
    ui_->treeView->expandAll();
    for (int column = 0; column < kStatusColumns - 1; ++column)
        ui_->treeView->resizeColumnToContents(column);
}
