#include "pool_settings.h"

#include "ini_replace.h"

#include <QSettings>

namespace {

const QString kUrlKey = QStringLiteral("SERIAL_POOL/Url");
const QString kSeriesKey = QStringLiteral("SERIAL_POOL/Series");

} // namespace

PoolSettings load_pool_settings(const QString& iniPath) {
    QSettings ini(iniPath, QSettings::IniFormat);
    return PoolSettings{ini.value(kUrlKey).toString(), ini.value(kSeriesKey).toString()};
}

bool save_pool_settings(const QString& iniPath, const PoolSettings& settings, QString* error) {
    const IniReplaceResult result = replace_ini_values(
        iniPath, {{kUrlKey, settings.url}, {kSeriesKey, settings.series}}, IniOtherKeys::Keep);
    if (!result.ok)
        *error = result.error;
    return result.ok;
}

QString local_records_url() {
    return QStringLiteral("sqlite:production_records.sqlite");
}
