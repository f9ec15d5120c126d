// bench_pool_fill: fills a pool with a year of a line's production, for the dashboard at scale:
// N records (default 5,000,000) of 50 stations spread evenly over the last 365 days, each with
// its serial (used, or void for the 1 in 20 devices that fail), in series "fill". The rows are
// made by the database itself (a recursive query on SQLite, generate_series on PostgreSQL), in
// batches of one transaction each; the schema's indexes are kept as the rows go in.
//
//   bench_pool_fill URL [--records N] [--stations S]
//
// bench/dashboard_scale.sh fills a pool this way and puts 200 clients on its dashboard.

#include "pool_database.h"
#include "serial_pool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// Rows per transaction for each table; 5,000,000 records take 20 batches.
constexpr qint64 kBatch = 250000;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString text;
    qint64 records = 5000000;
    int stations = 50;
    // Any argument other than the two options is taken as the URL, and the last one wins. A
    // trailing "--records" or "--stations" with no value also lands here as the URL.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--records" && i + 1 < args.size())
            records = args[++i].toLongLong();
        else if (args[i] == "--stations" && i + 1 < args.size())
            stations = args[++i].toInt();
        else
            text = args[i];
    }
    PoolUrl url;
    QString error;
    PoolDatabase db;
    // Each step runs only if the one before it succeeded; with no URL the usage text is printed
    // instead of an error.
    if (text.isEmpty() || !PoolUrl::parse(text, &url, &error) || !db.open(url, &error) ||
        !SerialPool(db).init_series("fill", "FILL+0000000000", 1, &error)) {
        std::fprintf(stderr, "bench_pool_fill: %s\n",
                     text.isEmpty() ? "usage: bench_pool_fill URL [--records N] [--stations S]"
                                    : qPrintable(error));
        return 2;
    }
    const bool pg = db.postgresql();
    const qint64 end = QDateTime::currentSecsSinceEpoch();
    const qint64 start = end - 365LL * 86400;
    // Seconds between consecutive records; 365 days over 5,000,000 records is 6.3072 s.
    const double step = 365.0 * 86400.0 / static_cast<double>(records);
    // Expressions of i: the record's time, station, IC uuid, serial, eFuse UUID, result.
    const QString at =
        pg ? QStringLiteral("to_char(to_timestamp(%1 + i * %2) AT TIME ZONE 'UTC', "
                            "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
                 .arg(start)
                 .arg(step, 0, 'f', 6)
           : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', %1 + i * %2, 'unixepoch')")
                 .arg(start)
                 .arg(step, 0, 'f', 6);
    // i runs from 1 to N, so with 50 stations i = 50 falls on "station-0" and i = 51 on
    // "station-1".
    const QString station =
        QStringLiteral("'station-' || (i % ") + QString::number(stations) + QStringLiteral(")");
    // Eight hex digits of i; the same text fills both ic_uuid and track_id (%3 appears twice).
    const QString ic =
        pg ? QStringLiteral("lpad(to_hex(i), 8, '0')") : QStringLiteral("printf('%08x', i)");
    // Ten zero-padded digits to match the series template: i = 42 gives FILL+0000000042.
    const QString serial = pg ? QStringLiteral("'FILL+' || lpad(i::text, 10, '0')")
                              : QStringLiteral("'FILL+' || printf('%010d', i)");
    // The last UUID group is i in 12 hex digits, so each record's eFuse UUID differs.
    const QString efuse =
        pg ? QStringLiteral("'00000000-0000-4000-8000-' || lpad(to_hex(i), 12, '0')")
           : QStringLiteral("'00000000-0000-4000-8000-' || printf('%012x', i)");
    // Every twentieth i (20, 40, ...) is a failed device.
    const QString fail = QStringLiteral("(i % 20 = 0)");
    const QString recordCols = QStringLiteral(
        "kvl_records (recorded_at, station, ic_uuid, track_id, model, steps, firmware, serial, "
        "efuse_uuid, result, failed_step, cause)");
    // The CASEs without an ELSE leave failed_step and cause NULL for passing records.
    const QString recordValues =
        QStringLiteral("%1, %2, %3, %3, 'KVL4410B', 'fw,pg', '1.2.3', %4, %5, CASE WHEN %6 THEN "
                       "'FAIL' ELSE 'PASS' END, CASE WHEN %6 THEN 'pg' END, CASE WHEN %6 THEN "
                       "'Pg failed. (code: -1)' END")
            .arg(at, station, ic, serial, efuse, fail);
    const QString serialCols = QStringLiteral(
        "kvl_serials (series, value, serial, station, ic_uuid, track_id, device_path, taken_at, "
        "state, cause, settled_at)");
    // The serial's value is i, the same number as in its text, and taken_at and settled_at both
    // use the record's time.
    const QString serialValues =
        QStringLiteral("'fill', i, %1, %2, %3, %3, '/dev/sdx', %4, CASE WHEN %5 THEN 'void' ELSE "
                       "'used' END, CASE WHEN %5 THEN 'Pg failed. (code: -1)' END, %4")
            .arg(serial, station, ic, at, fail);
    QElapsedTimer timer;
    timer.start();
    // The bounds are inclusive: 600,000 records give the batches 1–250,000, 250,001–500,000 and
    // 500,001–600,000.
    for (qint64 from = 1; from <= records; from += kBatch) {
        const qint64 to = std::min(records, from + kBatch - 1);
        PoolTransaction tx(db);
        if (!tx.begin(&error))
            break;
        bool ok = true;
        // Both inserts run in one transaction, so a batch's records and serials are committed
        // together.
        for (const auto& [cols, values] :
             {std::make_pair(recordCols, recordValues), std::make_pair(serialCols, serialValues)}) {
            // Both forms produce one row for each i from `from` to `to`: generate_series on
            // PostgreSQL, a recursive CTE on SQLite.
            const QString sql =
                pg ? QStringLiteral("INSERT INTO %1 SELECT %2 FROM generate_series(%3, %4) AS i")
                         .arg(cols, values)
                         .arg(from)
                         .arg(to)
                   : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 "
                                    "FROM n WHERE i < %2) INSERT INTO %3 SELECT %4 FROM n")
                         .arg(from)
                         .arg(to)
                         .arg(cols, values);
            // The && skips the second insert once the first has failed.
            ok = ok && db.exec(sql, "fill", &error);
        }
        // Batches committed before the failing one stay in the pool.
        if (!ok || !tx.commit(&error)) {
            std::fprintf(stderr, "bench_pool_fill: %s\n", qPrintable(error));
            return 1;
        }
        // The \r overwrites the progress line on stderr at each batch.
        std::fprintf(stderr, "\rbench_pool_fill: %lld of %lld records (%.0f s)",
                     static_cast<long long>(to), static_cast<long long>(records),
                     static_cast<double>(timer.elapsed()) / 1000.0);
    }
    // Sets next_value one past the highest value inserted; ANALYZE then refreshes the planner
    // statistics after the bulk load.
    if (!db.exec(QStringLiteral("UPDATE kvl_series SET next_value = %1 WHERE name = 'fill'")
                     .arg(records + 1),
                 "fill", &error) ||
        !db.exec(QStringLiteral("ANALYZE"), "analyze", &error)) {
        std::fprintf(stderr, "bench_pool_fill: %s\n", qPrintable(error));
        return 1;
    }
    // The leading newline ends the progress line left on stderr.
    std::printf("\nbench_pool_fill: %lld records and serials of %d stations over 365 days in %.0f "
                "s\n",
                static_cast<long long>(records), stations,
                static_cast<double>(timer.elapsed()) / 1000.0);
    return 0;
}
