// The tool settings bound to the form: applied at start, saved at every job launch and close.

#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "qconfsettings.h"
#include "qdirfilter.h"

namespace {

// True when any bit of the mask is set in the word.
bool has(std::uint32_t word, std::uint32_t bit) {
    return (word & bit) != 0;
}

// Sets or clears only the bits of the mask: word 0b0101 with bit 0b0100 turned off becomes 0b0001,
// and the other bits stay as stored.
void put(std::uint32_t& word, std::uint32_t bit, bool on) {
    word = on ? (word | bit) : (word & ~bit);
}

// The selection string of each file type, in the order the settings keep them.
const QVector<QPair<FileType, QString ToolSettingsRecord::*>>& selection_members() {
    // Built once; the member pointers let apply_tool_settings read and save_tool_settings write
    // each type's remembered file with one loop.
    static const QVector<QPair<FileType, QString ToolSettingsRecord::*>> members = {
        {FT_CFG, &ToolSettingsRecord::CfgSel},
        {FT_BIN_NORMAL, &ToolSettingsRecord::FwFlashBinSel},
        {FT_BIN_GOLDEN, &ToolSettingsRecord::FwGoldenBinSel},
        {FT_ISO, &ToolSettingsRecord::IsoSel},
        {FT_IMG, &ToolSettingsRecord::ImgSel},
        {FT_PRELOAD, &ToolSettingsRecord::PreloadSel},
        {FT_LED_BIN, &ToolSettingsRecord::LedSel},
    };
    return members;
}

} // namespace

// Needs dirFilter_ and pgPanel_ to exist already, as the end of this method hands values to both.
void MainWindow::apply_tool_settings() {
    settings_.load();
    const ToolSettingsRecord& r = settings_.record();
    using namespace menu_update;
    const std::uint32_t u = r.MenuUpdate;
    const std::uint32_t v = r.MenuView;
    // One bit hides both mode groups together.
    ui_->GroupUpdateMode->setVisible(!has(u, kHideModeGroups));
    ui_->GroupBinMode->setVisible(!has(u, kHideModeGroups));
    // A pair of actions shares one bit: set checks the parallel and golden actions, clear checks
    // the serial and normal ones.
    ui_->actionUpdate_Parallel->setChecked(has(u, kParallel));
    ui_->actionUpdate_Serial->setChecked(!has(u, kParallel));
    ui_->actionBinGD->setChecked(has(u, kGoldenBinary));
    ui_->actionBinNM->setChecked(!has(u, kGoldenBinary));
    ui_->actionStep_Fwupdate->setChecked(has(u, kStepFirmware));

    ui_->actionStep_PG->setChecked(has(u, kStepPg));
    // Each step shows only while its file selector is shown; the PG and disk-format steps both
    // follow the configure-file view bit.
    ui_->actionStep_PG->setVisible(has(v, menu_view::kShowCfg));
    ui_->actionBurn_CDROM->setChecked(has(u, kStepBurnCdrom));
    ui_->actionBurn_CDROM->setVisible(has(v, menu_view::kShowIso));
    ui_->actionStep_Disk->setChecked(has(u, kStepDiskFormat));
    ui_->actionStep_Disk->setVisible(has(v, menu_view::kShowCfg));
    ui_->actionWrite_MBR->setChecked(has(u, kStepWriteMbr));
    ui_->actionWrite_MBR->setVisible(has(v, menu_view::kShowImg));
    ui_->actionStep_PreloadFiles->setChecked(has(u, kStepPreloadFiles));
    ui_->actionStep_PreloadFiles->setVisible(has(v, menu_view::kShowPreload));
    ui_->actionStep_LED->setChecked(has(u, kStepLed));
    ui_->actionStep_LED->setVisible(has(v, menu_view::kShowLedBin));

    // The PG settings menu also follows the configure-file view bit.
    ui_->menuPG_Setting->menuAction()->setVisible(has(v, menu_view::kShowCfg));
    const std::uint32_t pg = r.MenuPG;
    ui_->actionSerial_inc->setChecked(has(pg, menu_pg::kIncrementSerial));
    ui_->actionSerial_barcode->setChecked(has(pg, menu_pg::kSerialFromBarcode));
    ui_->actionWrite_UUID->setChecked(has(pg, menu_pg::kWriteUuid));
    ui_->actionDisconn_Force_USB2->setChecked(has(pg, menu_pg::kDisconnectForceUsb2));
    ui_->actionForce_Disconn->setChecked(has(pg, menu_pg::kForceDisconnect));
    ui_->menuView->menuAction()->setVisible(!has(v, menu_view::kHideViewMenu));

    // The toggled signals are emitted with the stored values, so what is connected to them runs,
    // but setChecked is not called on these actions, while save_tool_settings later reads their
    // isChecked.
    emit ui_->actionView_cfg->toggled(has(v, menu_view::kShowCfg));
    emit ui_->actionView_fwflash->toggled(has(v, menu_view::kShowFwFlash));
    emit ui_->actionView_fwgolden->toggled(has(v, menu_view::kShowFwGolden));
    emit ui_->actionView_iso->toggled(has(v, menu_view::kShowIso));
    emit ui_->actionView_img->toggled(has(v, menu_view::kShowImg));
    emit ui_->actionView_preload->toggled(has(v, menu_view::kShowPreload));
    emit ui_->actionView_ledbin->toggled(has(v, menu_view::kShowLedBin));

    ui_->menuDump->menuAction()->setVisible(!has(r.MenuDump, menu_dump::kHideDumpMenu));
    ui_->menuOthers->menuAction()->setVisible(!has(r.MenuOthers, menu_others::kHideOthersMenu));
    ui_->actionGen_csv->setChecked(has(r.MenuOthers, menu_others::kGenerateCsv));

    // Each type's finder gets the path stored for it.
    for (const auto& [type, member] : selection_members())
        dirFilter_->set_remembered_file(type, r.*member);
    pgPanel_->set_disk_options(r.DiskPartition, r.DiskFormat, r.DiskVolLabel);
}

void MainWindow::save_tool_settings() {
    // Reloaded before writing, so fields this method does not set keep their stored values, and
    // bits that no put covers stay as they were stored.
    settings_.load();
    ToolSettingsRecord& r = settings_.record();
    using namespace menu_update;
    std::uint32_t& u = r.MenuUpdate;
    // The hide bits are the inverse of visibility, matching the negation apply_tool_settings uses
    // to show them.
    put(u, kHideModeGroups, !ui_->GroupUpdateMode->isVisible());
    put(u, kParallel, ui_->actionUpdate_Parallel->isChecked());
    put(u, kGoldenBinary, ui_->actionBinGD->isChecked());
    put(u, kStepFirmware, ui_->actionStep_Fwupdate->isChecked());
    put(u, kStepPg, ui_->actionStep_PG->isChecked());
    put(u, kStepBurnCdrom, ui_->actionBurn_CDROM->isChecked());
    put(u, kStepDiskFormat, ui_->actionStep_Disk->isChecked());
    put(u, kStepWriteMbr, ui_->actionWrite_MBR->isChecked());
    put(u, kStepPreloadFiles, ui_->actionStep_PreloadFiles->isChecked());
    put(u, kStepLed, ui_->actionStep_LED->isChecked());

    put(r.MenuPG, menu_pg::kIncrementSerial, ui_->actionSerial_inc->isChecked());
    put(r.MenuPG, menu_pg::kSerialFromBarcode, ui_->actionSerial_barcode->isChecked());
    put(r.MenuPG, menu_pg::kWriteUuid, ui_->actionWrite_UUID->isChecked());
    put(r.MenuPG, menu_pg::kDisconnectForceUsb2, ui_->actionDisconn_Force_USB2->isChecked());
    put(r.MenuPG, menu_pg::kForceDisconnect, ui_->actionForce_Disconn->isChecked());

    std::uint32_t& v = r.MenuView;
    put(v, menu_view::kHideViewMenu, !ui_->menuView->menuAction()->isVisible());
    put(v, menu_view::kShowCfg, ui_->actionView_cfg->isChecked());
    put(v, menu_view::kShowFwFlash, ui_->actionView_fwflash->isChecked());
    put(v, menu_view::kShowFwGolden, ui_->actionView_fwgolden->isChecked());
    put(v, menu_view::kShowLedBin, ui_->actionView_ledbin->isChecked());
    put(v, menu_view::kShowIso, ui_->actionView_iso->isChecked());
    put(v, menu_view::kShowImg, ui_->actionView_img->isChecked());
    put(v, menu_view::kShowPreload, ui_->actionView_preload->isChecked());
    put(r.MenuDump, menu_dump::kHideDumpMenu, !ui_->menuDump->menuAction()->isVisible());
    put(r.MenuOthers, menu_others::kHideOthersMenu, !ui_->menuOthers->menuAction()->isVisible());
    put(r.MenuOthers, menu_others::kGenerateCsv, ui_->actionGen_csv->isChecked());

    // Must equal kFileInfoRole in the file selectors, where the items get their data.
    constexpr int kFileInfoRole = Qt::UserRole;
    for (const auto& [type, member] : selection_members()) {
        QComboBox* box = selectors_.value(type);
        // A missing box or an empty list gives an invalid value, and the finder's earlier choice
        // stays; otherwise the shown item becomes the choice first, so the saved path is what the
        // operator sees.
        const QVariant current = box ? box->currentData(kFileInfoRole) : QVariant();
        if (current.isValid())
            dirFilter_->choose(type, current.value<QFileInfo>());
        // The stored path always comes from the finder, not from the box text.
        r.*member = dirFilter_->current_choice_path(type);
    }
    r.DiskPartition = pgPanel_->partition_style();
    r.DiskFormat = pgPanel_->file_system();
    r.DiskVolLabel = pgPanel_->volume_label();
    // Writes the whole record, including the fields loaded and left unchanged.
    settings_.save();
}
