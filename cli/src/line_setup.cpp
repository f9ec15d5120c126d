#include "line_setup.h"

#include "pool_database.h"
#include "pool_settings.h"
#include "serial_pool.h"

#include <QStringList>
#include <QSysInfo>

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
                             : QStringLiteral("the pool holds several series (%1): choose one "
                                              "with --series")
                                   .arg(names.join(QStringLiteral(", ")));
    return false;
}

} // namespace

bool prepare_line(const RunOptions& options, const QString& iniPath, LineSettings* line,
                  std::string* error) {
    PoolSettings saved = load_pool_settings(iniPath);
    PoolSettings wanted = saved;
    if (options.pool) {
        wanted.url = QString::fromStdString(*options.pool);
        if (wanted.url != saved.url)
            wanted.series.clear(); // a series of another pool means nothing here
    }
    if (options.series)
        wanted.series = QString::fromStdString(*options.series);

    *line = LineSettings{};
    line->station = options.station.empty() ? QSysInfo::machineHostName()
                                            : QString::fromStdString(options.station);
    if (wanted.url.isEmpty()) {
        line->records_url = local_records_url();
    } else {
        QString why;
        PoolUrl url;
        if (!PoolUrl::parse(wanted.url, &url, &why)) {
            *error = why.toStdString();
            return false;
        }
        PoolDatabase db;
        if (!db.open(url, &why)) {
            *error = "job refused: " + why.toStdString();
            return false;
        }
        SerialPool pool(db);
        SeriesStatus status;
        if (!resolve_series(pool, &wanted.series, &why) ||
            !pool.series_status(wanted.series, &status, &why)) {
            *error = "job refused: serial pool " + url.display().toStdString() + ": " +
                     why.toStdString();
            return false;
        }
        if (status.next_serial.isEmpty()) {
            *error = "job refused: serial counter exhausted: series \"" +
                     wanted.series.toStdString() + "\" ends at " +
                     std::to_string(status.last_value);
            return false;
        }
        line->pool_url = url.display();
        line->series = wanted.series;
        line->records_url = line->pool_url;
    }
    if (options.pool || options.series) {
        QString why;
        if (!save_pool_settings(iniPath, wanted, &why)) {
            *error = "the pool choice could not be saved: " + why.toStdString();
            return false;
        }
    }
    return true;
}
