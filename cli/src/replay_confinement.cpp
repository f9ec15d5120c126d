/*
 * Redirects a replayed job into `sandbox`. When a configuration file is selected, CfgSel is
 * replaced by a copy in the sandbox, so the job reads and advances the copy's serials. The CSV
 * folder is pointed at sandbox/csv_log, and `note` tells the user what the replay leaves alone.
 */
#include "replay_confinement.h"

#include <QFile>
#include <QFileInfo>

bool confine_replay(const std::string& sandbox, ToolSettingsRecord* settings, QString* csvFolder,
                    std::string* note, std::string* error) {
    if (!settings->CfgSel.isEmpty()) {
        const QString copy = QString::fromStdString(sandbox) + QStringLiteral("/") +
                             QFileInfo(settings->CfgSel).fileName();
        // QFile::copy does not overwrite an existing file, so a file of the same name already in
        // the sandbox makes this fail.
        if (!QFile::copy(settings->CfgSel, copy)) {
            *error = "the replay's copy of " + settings->CfgSel.toStdString() +
                     " cannot be made in " + sandbox;
            return false;
        }
        settings->CfgSel = copy;
    }
    *csvFolder = QString::fromStdString(sandbox) + QStringLiteral("/csv_log");
    *note = "kvlmp: replay: the job writes to disks and its CSV records in " + sandbox +
            " (removed at exit); the configuration file, the serial pool, the production "
            "records and kvlmptool.ini are left alone\n";
    return true;
}
