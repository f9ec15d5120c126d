#pragma once
// QToolSettings: the tool settings record kept in "<base name>.ini" in the working directory,
// where the base name is the executable's file name up to its first dot. The GUI and kvlmp use
// the same file ("kvlmptool.ini"), so a station set up in one runs the same job from the other.
//
// All keys are top-level (Qt files them under "General"). A file without "TsVerion", or with a
// version below 2, is wiped at construction (other groups included) and replaced by the defaults;
// a file that held anything is first copied to "<name>.ini.bak", and the log says so.
//
// The file is replaced as a whole (see ini_replace.h), so a failed or interrupted write leaves
// the previous file as it was. The QSettings base only reads; it is never written through.

#include "tool_settings_record.h"

#include <QMutex>
#include <QSettings>
#include <QString>

// The one process-wide lock around every load and save of the tool settings.
QMutex& tool_settings_mutex();

class QToolSettings : public QSettings {
    Q_OBJECT
public:
    // Binds to file_name_for(the running executable); see the file comment for the default rule.
    explicit QToolSettings(QObject* parent = nullptr);
    // Binds to this ini file (relative paths are taken from the working directory).
    explicit QToolSettings(const QString& iniFile, QObject* parent = nullptr);
    ~QToolSettings() override;

    // The record the file holds as a QToolSettings bound to it would load it, without writing
    // anything: the defaults when the reset rule would apply. For callers that must check their
    // inputs before they may change the file.
    static ToolSettingsRecord peek(const QString& iniFile);

    // The copy of the file kept before the reset rule removes its keys: "<ini file>.bak".
    static QString backup_path_for(const QString& iniPath) {
        return iniPath + QStringLiteral(".bak");
    }

    // "<base name>.ini" for an executable path: "C:/mp/kvlmptool.exe" gives "kvlmptool.ini".
    static QString file_name_for(const QString& executablePath);

    // Reads the record from the file, as it is now on disk. A file without "TsVerion" changes
    // nothing. A missing key reads 0 or empty, a non-numeric bit word reads 0; "DeviceSel" is
    // never read.
    void load();

    // Writes the record's keys (all but "DeviceSel"); every other key of the file, other groups
    // included, stays as it is. True when the file now holds them; false when it could not be
    // written (logged as a warning with its cause), in which case the previous file is untouched.
    bool save();

    ToolSettingsRecord& record() { return record_; }
    const ToolSettingsRecord& record() const { return record_; }

    // The ini key of a key number (0 to 16).
    QString key(int keyNumber) const { return keys_.at(keyNumber); }

private:
    void apply_default_rule();
    bool write_record(bool keepOtherKeys);

    QString iniPath_; // absolute, fixed at construction
    QStringList keys_;
    ToolSettingsRecord record_;
};
