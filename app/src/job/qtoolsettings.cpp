/*
 * Ties a QSettings read view to one ini file and keeps a ToolSettingsRecord in memory for the job
 * and interface. Construction fills the key names and may reset the file to the defaults. load
 * re-reads the file into the record, and save writes the record back by replacing the file through
 * replace_ini_values. Loads, saves and any reset all take the process-wide mutex, and peek reads a
 * file without touching it.
 */
#include "qtoolsettings.h"

#include "ini_replace.h"
#include "lib_log.h"
#include "path_text.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>

#include <filesystem>
#include <system_error>

// A function-local static is built on its first call, so every caller in the process shares this
// one mutex.
QMutex& tool_settings_mutex() {
    static QMutex mutex;
    return mutex;
}

QToolSettings::QToolSettings(QObject* parent)
    : QToolSettings(file_name_for(QCoreApplication::applicationFilePath()), parent) {}

QToolSettings::QToolSettings(const QString& iniFile, QObject* parent)
    : QSettings(iniFile, QSettings::IniFormat, parent),
      iniPath_(QFileInfo(iniFile).absoluteFilePath()) {
    // keys_ holds the names in key-number order, so key(k) is kToolSettingsKeyNames[k]. It must be
    // filled before apply_default_rule, which writes through key().
    for (const char* name : kToolSettingsKeyNames)
        keys_.append(QString::fromLatin1(name));
    apply_default_rule();
}

QToolSettings::~QToolSettings() = default;

QString QToolSettings::file_name_for(const QString& executablePath) {
    // baseName() stops at the first dot: "kvlmptool.exe" and "kvlmptool.1.2" both give kvlmptool.
    return QFileInfo(executablePath).baseName() + QStringLiteral(".ini");
}

namespace {

// A missing version key forces a reset, and so does one below kCurrentVersion. A non-numeric value
// converts to 0 and is reset too. For example, "1" or "abc" resets, while "2" is kept.
bool needs_reset(const QSettings& settings) {
    const QString versionKey = QString::fromLatin1(kToolSettingsKeyNames[TSK_VERSION]);
    return !settings.contains(versionKey) ||
           settings.value(versionKey).toInt() < ToolSettingsRecord::kCurrentVersion;
}

// The operator's old file survives the reset: a truncated or hand-edited ini would otherwise
// take every selection, the statistics and the UI lock with it.
void keep_backup(const QString& iniPath) {
    const QFileInfo info(iniPath);
    // A missing or empty file has nothing worth keeping, so no backup is made. An existing backup
    // is overwritten, so only the file from the latest reset survives.
    if (!info.isFile() || info.size() == 0)
        return;
    const QString backup = QToolSettings::backup_path_for(iniPath);
    std::error_code ec;
    std::filesystem::copy_file(to_path(iniPath), to_path(backup),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        LIB_LOG(LOG_WARNING, "Tool settings reset; the previous file could not be kept as %s: %s",
                backup.toLocal8Bit().constData(), ec.message().c_str());
    else
        LIB_LOG(LOG_WARNING, "Tool settings reset to the defaults; the previous file is kept as %s",
                backup.toLocal8Bit().constData());
}

} // namespace

ToolSettingsRecord QToolSettings::peek(const QString& iniFile) {
    // This uses its own QSettings and never writes. Unlike load, a file that needs a reset yields
    // the defaults rather than leaving a record unchanged.
    QSettings settings(iniFile, QSettings::IniFormat);
    if (needs_reset(settings))
        return ToolSettingsRecord::defaults();
    ToolSettingsRecord record;
    auto value = [&](int k) {
        return settings.value(QString::fromLatin1(kToolSettingsKeyNames[k]));
    };
    record.TsVerion = value(TSK_VERSION).toInt();
    record.MenuUpdate = value(TSK_MENU_UPDATE).toUInt();
    record.MenuPG = value(TSK_MENU_PG).toUInt();
    record.MenuView = value(TSK_MENU_VIEW).toUInt();
    record.MenuDump = value(TSK_MENU_DUMP).toUInt();
    record.MenuOthers = value(TSK_MENU_OTHERS).toUInt();
    for (int k = TSK_CFG_SEL; k < kToolSettingsKeyCount; ++k)
        *record.text_member(k) = value(k).toString();
    return record;
}

void QToolSettings::apply_default_rule() {
    // The check runs before the lock is taken, and the write drops every key outside the record.
    if (!needs_reset(*this))
        return;
    // Every key goes, the other groups' included: an older layout is not carried over.
    record_ = ToolSettingsRecord::defaults();
    QMutexLocker lock(&tool_settings_mutex());
    keep_backup(iniPath_);
    write_record(false);
}

void QToolSettings::load() {
    QMutexLocker lock(&tool_settings_mutex());
    sync(); // pick up what another process (the GUI or kvlmp) wrote since
    // Without a version key the record keeps whatever it already held: the defaults if
    // construction reset the file, otherwise the zeroed record.
    if (!contains(key(TSK_VERSION)))
        return;
    record_.TsVerion = value(key(TSK_VERSION)).toInt();
    record_.MenuUpdate = value(key(TSK_MENU_UPDATE)).toUInt();
    record_.MenuPG = value(key(TSK_MENU_PG)).toUInt();
    record_.MenuView = value(key(TSK_MENU_VIEW)).toUInt();
    record_.MenuDump = value(key(TSK_MENU_DUMP)).toUInt();
    record_.MenuOthers = value(key(TSK_MENU_OTHERS)).toUInt();
    for (int k = TSK_CFG_SEL; k < kToolSettingsKeyCount; ++k)
        *record_.text_member(k) = value(key(k)).toString();
}

bool QToolSettings::save() {
    QMutexLocker lock(&tool_settings_mutex());
    return write_record(true);
}

// The six numeric keys are written first, then the strings from CfgSel on. Starting at TSK_CFG_SEL
// is what leaves DeviceSel out. A failure is logged and returned, and sync runs in either case.
bool QToolSettings::write_record(bool keepOtherKeys) {
    QList<QPair<QString, QVariant>> values = {
        {key(TSK_VERSION), record_.TsVerion},   {key(TSK_MENU_UPDATE), record_.MenuUpdate},
        {key(TSK_MENU_PG), record_.MenuPG},     {key(TSK_MENU_VIEW), record_.MenuView},
        {key(TSK_MENU_DUMP), record_.MenuDump}, {key(TSK_MENU_OTHERS), record_.MenuOthers},
    };
    for (int k = TSK_CFG_SEL; k < kToolSettingsKeyCount; ++k)
        values.append({key(k), *record_.text_member(k)});
    const IniReplaceResult result = replace_ini_values(
        iniPath_, values, keepOtherKeys ? IniOtherKeys::Keep : IniOtherKeys::Drop);
    if (!result.ok)
        LIB_LOG(LOG_WARNING, "Tool settings not saved. %s", result.error.toLocal8Bit().constData());
    sync(); // the base reads the file as it now is
    return result.ok;
}
