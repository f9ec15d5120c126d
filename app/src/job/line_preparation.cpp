#include "line_preparation.h"

#include "generalparser.h"
#include "leased_serials.h"
#include "pool_settings.h"

#include <QFileInfo>
#include <QStringList>
#include <QSysInfo>

#include <string>

namespace {

bool resolve_series(SerialPool& pool, QString* series, QString* error) {
    if (!series->isEmpty())
        return true;
    QStringList names;
    if (!pool.series_names(&names, error))
        return false;
    if (names.size() == 1) {
        *series = names.front();
        return true;
    }
    *error = names.isEmpty() ? QStringLiteral("the pool holds no series (kvlmp pool init)")
                             : QStringLiteral("the pool holds several series (%1): choose one")
                                   .arg(names.join(QStringLiteral(", ")));
    return false;
}

// A page without a SERIAL string could not carry the pool's serial: each device would take one
// and fail. A file that cannot be read is left to the job's own file checks.
bool cfg_lacks_serial(const QString& cfg) {
    GeneralParser parser;
    std::string serial;
    return QFileInfo(cfg).isFile() && parser.Read_CfgFile(cfg.toStdString()) &&
           !parser.Extract_KeyValue("SERIAL", serial);
}

} // namespace

bool pool_series_status(const PoolSettings& pool, SeriesStatus* status, QString* error,
                        PoolDatabase::Missing missing) {
    PoolUrl url;
    if (!PoolUrl::parse(pool.url, &url, error))
        return false;
    PoolDatabase db;
    if (!db.open(url, error, missing))
        return false;
    SerialPool serials(db);
    QString series = pool.series;
    QString why;
    if (!resolve_series(serials, &series, &why) || !serials.series_status(series, status, &why)) {
        *error = QStringLiteral("serial pool %1: %2").arg(url.display(), why);
        return false;
    }
    return true;
}

bool two_serial_sources(const ToolSettingsRecord& settings, const PoolSettings& pool) {
    return !pool.url.isEmpty() && (settings.MenuUpdate & menu_update::kStepPg) &&
           (settings.MenuPG & menu_pg::kSerialFromBarcode);
}

QString prepare_line(const PoolSettings& pool, const QString& station,
                     const ToolSettingsRecord& settings, LineSettings* line) {
    *line = LineSettings{};
    line->station = station.isEmpty() ? QSysInfo::machineHostName() : station;
    if (pool.url.isEmpty()) {
        line->records_url = local_records_url();
        // As the pool is checked: a record store that cannot take records (a corrupt file, a
        // folder or FIFO in its place) refuses the job rather than lose every record of it. A
        // store not made yet is made by the first record, not by a job that may be refused.
        PoolUrl url;
        QString why;
        if (!PoolUrl::parse(line->records_url, &url, &why))
            return why;
        const QFileInfo store(url.sqlite_path);
        if (!store.exists() && !store.isSymLink())
            return QString();
        PoolDatabase db;
        if (!store.isFile())
            why = QStringLiteral("not a regular file");
        else if (db.open(url, &why, PoolDatabase::Missing::Refuse))
            return QString();
        return QStringLiteral("job refused: production records %1: %2").arg(line->records_url, why);
    }
    const QString refused = QStringLiteral("job refused: ");
    if (two_serial_sources(settings, pool))
        return refused + QStringLiteral("serial numbers from the serial pool and from the "
                                        "barcode scanner at once; turn one of them off");
    PoolUrl url;
    QString why;
    if (!PoolUrl::parse(pool.url, &url, &why))
        return why;
    SeriesStatus status;
    // With a lease the station goes on from its journal while the pool cannot be reached, or
    // has no serial left to lease, as long as the journal has serials.
    QString leasedSeries = pool.series;
    qint64 left = 0;
    if (pool.lease > 0)
        LeasedSerials::serials_left(lease_journal_path(), &leasedSeries, &left);
    // A pool file that does not exist holds no series: a refused job must not leave one behind.
    if (!pool_series_status(pool, &status, &why, PoolDatabase::Missing::Refuse)) {
        if (left == 0 || !why.contains(QStringLiteral("unreachable")))
            return refused + why;
        status.name = leasedSeries;
        line->notice = QStringLiteral("pool unreachable: %1 serials left in the lease").arg(left);
    } else if (left > 0 && status.name != leasedSeries) {
        left = 0; // the journal's serials are of another series
    }
    if (status.next_serial.isEmpty() && left == 0 && line->notice.isEmpty())
        return refused + QStringLiteral("serial counter exhausted: series \"%1\" ends at %2")
                             .arg(status.name)
                             .arg(status.last_value);
    if ((settings.MenuUpdate & menu_update::kStepPg) && cfg_lacks_serial(settings.CfgSel))
        return refused + QStringLiteral("%1 has no SERIAL text to carry the pool's serials")
                             .arg(settings.CfgSel);
    line->pool_url = url.display();
    line->series = status.name;
    line->records_url = line->pool_url;
    line->lease = pool.lease;
    if (pool.lease > 0)
        line->journal_path = lease_journal_path();
    return QString();
}
