#pragma once
// Whole-file replacement of an ini file written in Qt's ini format.
//
// QSettings writes through a temporary file and a rename, but Qt 5 does not check the flush that
// happens when that temporary file is closed (QTBUG-75077): on a full disk it renames a
// truncated file over the old one, and the settings are lost. This helper lets Qt render the
// file into a staging file, reads the staging file back under a name Qt has never cached,
// checks that every key holds what it should, and only then renames it over the ini file.

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

struct IniReplaceResult {
    bool ok = true;
    QString error; // what failed, with the file it failed on; empty when ok
};

enum class IniOtherKeys {
    Keep, // every key of the current file that `values` does not name stays as it is
    Drop, // the new file holds `values` only
};

// Sets `values` (keys as QSettings names them: "Key" or "Group/Key") in the ini file
// `iniPath`, replacing the file as a whole. Values must be numbers or strings. Holds Qt's lock
// file of the ini ("<iniPath>.lock") while it works, so QSettings writers in other processes
// take turns with it. On failure the ini file is exactly as it was and no staging file is
// left behind. The new file keeps the permissions of the old one.
IniReplaceResult replace_ini_values(const QString& iniPath,
                                    const QList<QPair<QString, QVariant>>& values,
                                    IniOtherKeys others);
