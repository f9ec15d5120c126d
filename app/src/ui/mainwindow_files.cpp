// The file selectors: combo boxes filled by the file finder with the files that fit the
// selected device, and the folder buttons.

#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "qdirfilter.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QIcon>

namespace {

// Role under which each selector item keeps its QFileInfo; the activated handler,
// receive_files_for_QComboBox, the configure-file handler and save_tool_settings all read it
// there, and save_tool_settings declares its own copy, so the two values must stay equal.
constexpr int kFileInfoRole = Qt::UserRole;

// Resource path of the icon shown beside every item of a type's list; FT_ISO and FT_IMG share one
// icon, and FT_LED_BIN, like any value not named in the switch, reaches the final return.
QString icon_of(FileType type) {
    switch (type) {
    case FT_CFG:
        return QStringLiteral("://icon_src/configure_file32.png");
    case FT_BIN_NORMAL:
        return QStringLiteral("://icon_src/binary_file32.png");
    case FT_BIN_GOLDEN:
        return QStringLiteral("://icon_src/GDbinary_file32.png");
    case FT_ISO:
    case FT_IMG:
        return QStringLiteral("://icon_src/iso_file32.png");
    case FT_PRELOAD:
        return QStringLiteral("://icon_src/preload_file32.png");
    case FT_LED_BIN:
        break;
    }
    return QStringLiteral(":/icon_src/led_file32.png");
}

} // namespace

// Must run before any list arrives or any folder button is used, since both need dirFilter_ and
// the type-to-box map built here; receive_files_for_QComboBox and save_tool_settings find a type's
// box through that map.
void MainWindow::setup_file_selectors() {
    dirFilter_ = std::make_unique<QDirFilter>();
    selectors_ = {
        {FT_CFG, ui_->cfg_comboBox},
        {FT_BIN_NORMAL, ui_->bin_normal_comboBox},
        {FT_BIN_GOLDEN, ui_->bin_golden_comboBox},
        {FT_ISO, ui_->iso_sel_comboBox},
        {FT_IMG, ui_->img_sel_comboBox},
        {FT_PRELOAD, ui_->preload_file_comboBox},
        {FT_LED_BIN, ui_->ledbin_comboBox},
    };
    // What the operator picks in a list becomes the remembered choice of its type; the items
    // the finder makes current do not.
    for (auto it = selectors_.cbegin(); it != selectors_.cend(); ++it) {
        const FileType type = it.key();
        QComboBox* box = it.value();
        connect(box, QOverload<int>::of(&QComboBox::activated), this, [this, type, box](int index) {
            dirFilter_->choose(type, box->itemData(index, kFileInfoRole).value<QFileInfo>());
        });
    }
    // A search names the selected devices and the types to list; the finder answers each type with
    // filelist_ready, which fills that type's box.
    connect(this, &MainWindow::search_QDir_files, dirFilter_.get(), &QDirFilter::search_files);
    connect(dirFilter_.get(), &QDirFilter::filelist_ready, this,
            &MainWindow::receive_files_for_QComboBox);
    connect(this, &MainWindow::enable_qdirfilter_fileWatcher, dirFilter_.get(),
            &QDirFilter::on_fileWatcher_set_Enabled);
}

// A type with no box in the map is ignored. With three files and selIdx 1, the second item becomes
// current and its change is announced once; with no files the box is left empty at index -1.
void MainWindow::receive_files_for_QComboBox(FileType type, const QFileInfoList& files,
                                             int selIdx) {
    QComboBox* box = selectors_.value(type);
    if (!box)
        return;
    // A list that is already out of date must not overwrite this one.
    QCoreApplication::removePostedEvents(dirFilter_.get());
    const QIcon icon(icon_of(type));
    {
        // The current item is set once, below, so that its change is announced once.
        const QSignalBlocker quiet(box);
        box->clear();
        for (const QFileInfo& file : files)
            box->addItem(icon, file.fileName(), QVariant::fromValue(file));
        // The first addItem made index 0 current; going back to -1 makes a later selIdx of 0 a
        // real change, so it is still announced.
        box->setCurrentIndex(-1);
    }
    box->setCurrentIndex(files.isEmpty() ? -1 : selIdx);
}

// The text argument is unused: both paths come from the items' stored QFileInfo, so the panel gets
// the configure file and the normal bin as a pair.
void MainWindow::on_cfg_comboBox_currentTextChanged(QString) {
    const QString cfgFile =
        ui_->cfg_comboBox->currentData(kFileInfoRole).value<QFileInfo>().absoluteFilePath();
    const QVariant bin = ui_->bin_normal_comboBox->currentData(kFileInfoRole);
    // With no bin item the data is invalid and an empty path is sent instead.
    const QString binFlashFile =
        bin.isValid() ? bin.value<QFileInfo>().absoluteFilePath() : QString();
    emit cfg_changed(cfgFile, binFlashFile, ui_->actionSerial_barcode->isChecked());
}

// A new normal bin resends the same pair, so the panel sees it as it sees a new configure file.
void MainWindow::on_bin_normal_comboBox_currentTextChanged(QString) {
    on_cfg_comboBox_currentTextChanged(QString());
}

void MainWindow::choose_folder(FileType type) {
    // No name filters means the type is chosen as a folder; otherwise as one file, with filters
    // such as "*.bin" and "*.BIN" joined into "*.bin *.BIN".
    const QStringList filters = dirFilter_->name_filters(type);
    QString chosen;
    if (filters.isEmpty()) {
        chosen =
            QFileDialog::getExistingDirectory(this, tr("Open Directory"), dirFilter_->folder(type));
    } else {
        chosen = QFileDialog::getOpenFileName(this, tr("Open Directory"), dirFilter_->folder(type),
                                              filters.join(QLatin1Char(' ')));
    }
    // A cancelled dialog gives an empty string and leaves the choice and the list as they were.
    if (chosen.isEmpty())
        return;
    dirFilter_->choose(type, QFileInfo(chosen));
    // Only this type is searched again, for the devices now selected.
    emit search_QDir_files(selected_, {type});
}

// Each folder button passes its own type to choose_folder.
void MainWindow::on_cfg_folder_toolButton_clicked() {
    choose_folder(FT_CFG);
}
void MainWindow::on_binNM_folder_toolButton_clicked() {
    choose_folder(FT_BIN_NORMAL);
}
void MainWindow::on_binGD_folder_toolButton_clicked() {
    choose_folder(FT_BIN_GOLDEN);
}
void MainWindow::on_iso_folder_toolButton_clicked() {
    choose_folder(FT_ISO);
}
void MainWindow::on_img_folder_toolButton_clicked() {
    choose_folder(FT_IMG);
}
void MainWindow::on_preload_file_toolButton_clicked() {
    choose_folder(FT_PRELOAD);
}
void MainWindow::on_ledbin_toolButton_clicked() {
    choose_folder(FT_LED_BIN);
}
