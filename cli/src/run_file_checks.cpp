/*
 * Validates, before any device work, every file that the MenuUpdate step bits call for. Each one
 * must be a regular file. Firmware images must also pass SptiUpdate's CRC check and be compatible
 * with each chip in `chips` for their image kind. The checks stop at the first failure, whose
 * message names the file and the fault.
 */
#include "run_file_checks.h"

#include "file_kind.h"

#include "generalparser.h"
#include "sptiupdate.h"

#include <QFileInfo>

namespace {

// An empty path means nothing was selected. Otherwise the path must name a regular file, so a
// folder or a missing path fails with not_a_regular_file's wording.
bool need_file(const QString& path, const char* what, std::string* error) {
    if (path.isEmpty()) {
        *error = std::string("no ") + what + " selected";
        return false;
    }
    if (!QFileInfo(path).isFile()) {
        *error = std::string(what) + " \"" + path.toStdString() + "\" " +
                 not_a_regular_file(path.toUtf8().toStdString());
        return false;
    }
    return true;
}

bool check_firmware(const QString& path, bool golden, const std::vector<IC>& chips,
                    std::string* error) {
    const char* what = golden ? "golden firmware image" : "firmware image";
    if (!need_file(path, what, error))
        return false;
    // SptiUpdate takes a std::string path, so it is given the name's UTF-8 bytes.
    const std::string file = path.toUtf8().toStdString();
    SptiUpdate update;
    // Any nonzero result from fw_checkCRC32 counts as a failed check.
    if (update.fw_checkCRC32(file) != 0) {
        *error = std::string(what) + " \"" + file + "\" fails its CRC check";
        return false;
    }
    // With an empty `chips`, only the CRC is checked.
    for (const IC& chip : chips) {
        if (!update.is_bin_compatible(file, chip, golden)) {
            *error = std::string(what) + " \"" + file + "\" does not fit the " + chip.get_name() +
                     " (series or image kind)";
            return false;
        }
    }
    return true;
}

} // namespace

bool check_run_files(const ToolSettingsRecord& s, const std::vector<IC>& chips,
                     std::string* error) {
    const std::uint32_t steps = s.MenuUpdate;
    if ((steps & menu_update::kStepFirmware) &&
        !check_firmware(s.FwFlashBinSel, false, chips, error))
        return false;
    // The golden image is checked only in golden mode with the firmware step on. For example,
    // kStepFirmware without kGoldenBinary never looks at FwGoldenBinSel.
    if ((steps & menu_update::kStepFirmware) && (steps & menu_update::kGoldenBinary) &&
        !check_firmware(s.FwGoldenBinSel, true, chips, error))
        return false;
    if ((steps & menu_update::kStepLed) && !need_file(s.LedSel, "LED image", error))
        return false;
    if (steps & menu_update::kStepPg) {
        if (!need_file(s.CfgSel, "configuration file", error))
            return false;
        GeneralParser parser;
        // The file is parsed only to prove it can be read; the parsed content is not kept.
        if (!parser.Read_CfgFile(s.CfgSel.toUtf8().toStdString())) {
            *error = "configuration file \"" + s.CfgSel.toStdString() + "\" cannot be read";
            return false;
        }
        // The page is built for the normal image's firmware, and its boot signature is what
        // the chip gets when it is switched back to flash.
        if (!(steps & menu_update::kStepFirmware) &&
            !check_firmware(s.FwFlashBinSel, false, chips, error))
            return false;
    }
    if ((steps & menu_update::kStepBurnCdrom) && !need_file(s.IsoSel, "CD-ROM image", error))
        return false;
    if ((steps & menu_update::kStepWriteMbr) && !need_file(s.ImgSel, "MBR image", error))
        return false;
    // Unlike the other selections, the preload selection must be an existing directory rather than
    // a regular file.
    if ((steps & menu_update::kStepPreloadFiles) && !QFileInfo(s.PreloadSel).isDir()) {
        *error = "preload folder \"" + s.PreloadSel.toStdString() + "\" does not exist";
        return false;
    }
    return true;
}
