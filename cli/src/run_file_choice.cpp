/*
 * Fills in the run's file selections that the command line left unnamed, using QDirFilter the way
 * the tool's selectors do. It then refuses a configuration file whose name marks another family
 * than any identified selected chip. kChoices ties each file type to its settings member and to
 * the step bits that make it needed. choose_run_files walks kChoices in order: it keeps a
 * selection that fits, otherwise picks a replacement from the kind's fixed folder, and records
 * each change in `notes`.
 */
#include "run_file_choice.h"

#include "file_fit.h"
#include "qdirfilter.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Holds one selectable file: the selector's type, the record member holding its path, and a test
// of whether the current steps need it.
struct Choice {
    FileType type;
    QString ToolSettingsRecord::*member;
    bool (*needed)(const ToolSettingsRecord&);
};

bool step(const ToolSettingsRecord& s, std::uint32_t bit) {
    return (s.MenuUpdate & bit) != 0;
}

const Choice kChoices[] = {
    {FT_CFG, &ToolSettingsRecord::CfgSel,
     [](const ToolSettingsRecord& s) { return step(s, menu_update::kStepPg); }},
    {FT_BIN_NORMAL, &ToolSettingsRecord::FwFlashBinSel,
     [](const ToolSettingsRecord& s) { return step(s, menu_update::kStepFirmware); }},
    {FT_BIN_GOLDEN, &ToolSettingsRecord::FwGoldenBinSel,
     [](const ToolSettingsRecord& s) {
         // The golden image is needed only when the firmware step runs in golden mode.
         return step(s, menu_update::kStepFirmware) && step(s, menu_update::kGoldenBinary);
     }},
    {FT_ISO, &ToolSettingsRecord::IsoSel,
     [](const ToolSettingsRecord& s) { return step(s, menu_update::kStepBurnCdrom); }},
    {FT_IMG, &ToolSettingsRecord::ImgSel,
     [](const ToolSettingsRecord& s) { return step(s, menu_update::kStepWriteMbr); }},
    {FT_PRELOAD, &ToolSettingsRecord::PreloadSel,
     [](const ToolSettingsRecord& s) { return step(s, menu_update::kStepPreloadFiles); }},
    {FT_LED_BIN, &ToolSettingsRecord::LedSel,
     [](const ToolSettingsRecord& s) { return step(s, menu_update::kStepLed); }},
};

// Matches by member pointer, so a given --fw counts as naming FwFlashBinSel whatever its text.
bool named_on_command_line(const RunOptions& options, QString ToolSettingsRecord::*member) {
    return std::any_of(options.selections.begin(), options.selections.end(),
                       [member](const RunOptions::Selection& s) { return s.member == member; });
}

// The file the selector of `type` chooses: `remembered` when it fits the first device, else the
// first fitting file of the remembered file's folder, or of the kind's fixed folder when nothing
// is remembered. Empty when none fits.
QString choose_in_folder(FileType type, const Dlist::DLIST_SEL& devices,
                         const QString& remembered) {
    QDirFilter finder;
    finder.set_remembered_file(type, remembered);
    finder.search_files(devices, {type});
    finder.choose(type, finder.selected_file(type));
    // When the filter found nothing that fits, the selected file's path is empty and the result is
    // an empty QString.
    return finder.selected_file(type).filePath().isEmpty() ? QString()
                                                           : finder.current_choice_path(type);
}

bool same_path(const QString& a, const QString& b) {
    // An empty `a` never matches, so an empty choice always differs from a non-empty selection and
    // triggers the second search.
    return !a.isEmpty() && QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

bool choose_run_files(const RunOptions& options, const Dlist::DLIST_SEL& devices,
                      ToolSettingsRecord* settings, std::string* notes, std::string* error) {
    for (const Choice& choice : kChoices) {
        // Files the steps do not need, and files named on the command line, are left exactly as
        // they are.
        if (!choice.needed(*settings) || named_on_command_line(options, choice.member))
            continue;
        QString& selection = settings->*choice.member;
        QString chosen = choose_in_folder(choice.type, devices, selection);
        // A replacement comes from the workspace's own folder for the kind, never from wherever
        // the ini's file lies (which may be a system folder).
        if (!selection.isEmpty() && !same_path(chosen, selection))
            chosen = choose_in_folder(choice.type, devices, QString());
        // Example: the ini holds /x/a.bin, which does not fit, and the fixed folder yields b.bin,
        // so the note names a.bin and b.bin. An empty ini selection is filled without any note.
        if (chosen != selection && !selection.isEmpty()) {
            *notes += "\"" + selection.toStdString() + "\" does not fit the selected device; " +
                      (chosen.isEmpty() ? std::string("no file in its folder does")
                                        : "using \"" + chosen.toStdString() + "\"") +
                      "\n";
        }
        // Only needed selections reach this point, so a needed selection can end up empty here
        // when nothing fits.
        selection = chosen;
    }

    // The family check runs only for the PG step with a configuration file chosen. Files named on
    // the command line are checked too.
    if (!(settings->MenuUpdate & menu_update::kStepPg) || settings->CfgSel.isEmpty())
        return true;
    const QString name = QFileInfo(settings->CfgSel).fileName();
    for (const Dlist::DEVICE_INF* device : devices) {
        const IC chip = file_fit::chip_of(device);
        // Unidentified chips are not checked, and the test works on the file name alone.
        if (chip.is_identified() && file_fit::cfg_of_other_family(name, chip)) {
            *error = "configuration file \"" + settings->CfgSel.toStdString() +
                     "\" is for another chip family than the " + chip.get_name();
            return false;
        }
    }
    return true;
}
