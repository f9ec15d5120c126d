/*
 * Loads and saves the station's SERIAL_POOL group of the ini file, reading it through QSettings
 * and writing it through replace_ini_values. It also names the fixed relative paths of the lease
 * journal and the local records database.
 */
#include "pool_settings.h"

#include "ini_replace.h"

#include <QSettings>

#include <algorithm>

namespace {

const QString kUrlKey = QStringLiteral("SERIAL_POOL/Url");
const QString kSeriesKey = QStringLiteral("SERIAL_POOL/Series");
const QString kLeaseKey = QStringLiteral("SERIAL_POOL/Lease");

} // namespace

PoolSettings load_pool_settings(const QString& iniPath) {
    QSettings ini(iniPath, QSettings::IniFormat);
    // Missing keys give an empty URL, an empty series and a lease of 0. A negative or non-numeric
    // lease also ends up as 0, for example -5 becomes 0.
    return PoolSettings{ini.value(kUrlKey).toString(), ini.value(kSeriesKey).toString(),
                        std::max(0, ini.value(kLeaseKey, 0).toInt())};
}

bool save_pool_settings(const QString& iniPath, const PoolSettings& settings, QString* error) {
    QList<QPair<QString, QVariant>> values = {{kUrlKey, settings.url},
                                              {kSeriesKey, settings.series}};
    // The lease is written once chosen (an ini without it has none).
    if (settings.lease > 0 || QSettings(iniPath, QSettings::IniFormat).contains(kLeaseKey))
        values.append({kLeaseKey, settings.lease});
    // With IniOtherKeys::Keep, the rest of the ini is left in place and only these values are
    // replaced.
    const IniReplaceResult result = replace_ini_values(iniPath, values, IniOtherKeys::Keep);
    if (!result.ok)
        *error = result.error;
    return result.ok;
}

QString lease_journal_path() {
    return QStringLiteral("lease_journal.sqlite");
}

// The "sqlite:" form names a SQLite file with a relative path, like the journal path above.
QString local_records_url() {
    return QStringLiteral("sqlite:production_records.sqlite");
}
