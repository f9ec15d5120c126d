// "Update Device" (F6): the check that every file the chosen steps need is chosen, then the job
// record and the start of the job on the job thread.

#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "file_fit.h"
#include "job_input_check.h"
#include "lib_log.h"
#include "line_preparation.h"
#include "pg_settings_from_cfg.h"
#include "qconfsettings.h"
#include "qmsgbox.h"

#include <set>
#include <string>

namespace {

// True when the selector offers a file; warns and focuses it otherwise.
bool has_file(QComboBox* box, const QString& missing) {
    if (!box->currentText().isEmpty())
        return true;
    qmsgbox_warning(missing);
    box->setFocus(Qt::OtherFocusReason);
    return false;
}

void trace(const wchar_t* format, const QString& selection) {
    LIB_LOG(LOG_DEBUG, format, selection.toStdWString().c_str());
}

bool is_ascii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// The file selectors offer what fits the first selected device; with "All Devices" of several
// chip families a file may not fit the others, and a chip must never receive another series'
// firmware or another family's parameter page. Empty when every device fits.
QString misfit(const Dlist::DLIST_SEL& devs, const ToolSettingsRecord& r, bool firmware,
               bool golden, bool pg) {
    // A station's chips are mostly of one model: each model's files are read once.
    std::set<std::string> checked;
    for (const Dlist::DEVICE_INF* device : devs) {
        const IC chip = file_fit::chip_of(device);
        if (!chip.is_identified() || !checked.insert(chip.get_name()).second)
            continue;
        const QString model = QString::fromStdString(chip.get_name());
        if (firmware &&
            !file_fit::firmware_fits(r.FwFlashBinSel, chip, false, file_fit::kUnknownFlashSize))
            return MainWindow::tr("The firmware bin file %1 does not fit the %2.")
                .arg(r.FwFlashBinSel, model);
        if (firmware && golden &&
            !file_fit::firmware_fits(r.FwGoldenBinSel, chip, true, file_fit::kUnknownFlashSize))
            return MainWindow::tr("The golden bin file %1 does not fit the %2.")
                .arg(r.FwGoldenBinSel, model);
        if (pg && file_fit::cfg_of_other_family(QFileInfo(r.CfgSel).fileName(), chip))
            return MainWindow::tr("The configure file %1 is not for the %2.").arg(r.CfgSel, model);
    }
    return QString();
}

} // namespace

void MainWindow::on_actionUpdate_triggered() {
    QFwUpdateData data;
    if (!update_parameter_check(selected_) || !prepare_job_line(&data.line))
        return;
    data.settings = settings_.record();
    // The PG settings as the configuration file holds them: the file the PG step reads and
    // the CD-ROM step takes its CDROM_CFG from.
    if (needs_cfg_file())
        pg_settings_from_cfg(data.settings.CfgSel, &data.pg);
    fill_panel_values(selected_, &data);
    // Running from here on: a stop signal before the job thread reports the start still waits
    // for the job's end.
    jobRunning_ = true;
    emit start_update(selected_, data);
}

bool MainWindow::needs_cfg_file() const {
    return ui_->actionStep_PG->isChecked() || ui_->actionBurn_CDROM->isChecked();
}

bool MainWindow::update_parameter_check(const Dlist::DLIST_SEL& devs) {
    if (devs.empty()) {
        qmsgbox_fail(tr("No device to update_start."));
        return false;
    }
    save_tool_settings();
    const ToolSettingsRecord& r = settings_.record();
    // Before the panel asks for a scan: the scanner is the one of the two to turn off.
    if (two_serial_sources(r, load_pool_settings(ini_path()))) {
        qmsgbox_fail(tr("Serial numbers cannot come from the serial pool and from the barcode at "
                        "once: turn off \"Input from Barcode\" or the serial pool."));
        return false;
    }

    if (ui_->actionStep_Fwupdate->isChecked()) {
        if (!has_file(ui_->bin_normal_comboBox, tr("No firmware bin file.")))
            return false;
        trace(L"Normal fw: %ls", r.FwFlashBinSel);
        if (ui_->actionBinGD->isChecked() &&
            !has_file(ui_->bin_golden_comboBox, tr("No golden bin file.")))
            return false;
        trace(L"Golden fw: %ls", r.FwGoldenBinSel);
    }
    if (ui_->actionStep_LED->isChecked()) {
        if (!has_file(ui_->ledbin_comboBox, tr("No LED binary file.")))
            return false;
        trace(L"Led bin: %ls", r.LedSel);
    }
    if (ui_->actionStep_PG->isChecked()) {
        if (!has_file(ui_->cfg_comboBox, tr("No configure file.")))
            return false;
        PGSettingsRecord pg;
        if (!pg_settings_from_cfg(r.CfgSel, &pg)) {
            qmsgbox_fail(tr("The configure file cannot be read: %1").arg(r.CfgSel));
            return false;
        }
        if (!is_ascii(pg.serial)) {
            qmsgbox_fail(tr("Serial number contains non-ASCII character."));
            return false;
        }
        if (!panels_allow_run(devs))
            return false;
        emit cfg_saved(r.CfgSel);
        // The job reads the file: run on its old values the operator did not ask for.
        const QString unsaved = pgPanel_->save_failure();
        if (!unsaved.isEmpty()) {
            qmsgbox_fail(unsaved);
            return false;
        }
        trace(L"Configure: %ls", r.CfgSel);
    }
    if (ui_->actionBurn_CDROM->isChecked()) {
        if (!has_file(ui_->iso_sel_comboBox, tr("No iso file to burn.")))
            return false;
        trace(L"Iso: %ls", r.IsoSel);
        // The CD-ROM's settings (CDROM_CFG) come from the configuration file, with PG or not.
        if (!has_file(ui_->cfg_comboBox, tr("No configure file.")))
            return false;
        PGSettingsRecord cdrom;
        if (!pg_settings_from_cfg(r.CfgSel, &cdrom)) {
            qmsgbox_fail(tr("The configure file cannot be read: %1").arg(r.CfgSel));
            return false;
        }
    }
    if (ui_->actionWrite_MBR->isChecked()) {
        if (!has_file(ui_->img_sel_comboBox, tr("No image file to write.")))
            return false;
        trace(L"Image: %ls", r.ImgSel);
    }
    if (ui_->actionStep_PreloadFiles->isChecked()) {
        if (!has_file(ui_->preload_file_comboBox, tr("No preload folder is selected.")))
            return false;
        trace(L"Preload: %ls", r.PreloadSel);
    }
    const QString wrongFile =
        misfit(devs, r, ui_->actionStep_Fwupdate->isChecked(), ui_->actionBinGD->isChecked(),
               ui_->actionStep_PG->isChecked());
    if (!wrongFile.isEmpty()) {
        qmsgbox_fail(wrongFile);
        return false;
    }
    // The checks kvlmp and the update workers make too (serial width and counter, keys, image
    // regions against each chip's flash, disk settings). No query holds the devices now: the
    // start controls are enabled only once the information queries have ended.
    const QString refusal = check_job_inputs(r, job_flash_sizes(r, devs));
    if (!refusal.isEmpty()) {
        qmsgbox_fail(refusal);
        return false;
    }
    return true;
}
