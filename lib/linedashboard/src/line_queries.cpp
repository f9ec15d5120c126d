/*
 * Reads the line's records, issued serials and series status for the dashboard. A filter becomes a
 * Clause, which holds conditions joined by AND and the named values they bind; run prepares the
 * SQL, binds those values and executes through PoolDatabase::exec. Each LineQueries method clears
 * its output, runs one or more queries, and caps the rows it returns at kMaxRows or
 * kMaxHistoryRecords. On a false return, *error holds the reason.
 */
#include "line_queries.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <map>
#include <set>

namespace {

// A WHERE clause and the values it binds.
struct Clause {
    QStringList conditions;
    std::vector<std::pair<QString, QVariant>> values;

    // Values may also be added without a condition (the stations query's :hour) and conditions
    // without a value (the FAIL test), as long as the SQL names match.
    void add(const QString& condition, const QString& name, const QVariant& value) {
        conditions << condition;
        values.emplace_back(name, value);
    }
    // Example: two conditions give " WHERE recorded_at >= :from AND station = :station"; with none
    // the SQL gets no WHERE at all.
    QString where() const {
        return conditions.isEmpty()
                   ? QString()
                   : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    }
    void bind(QSqlQuery& query) const {
        for (const auto& [name, value] : values)
            query.bindValue(name, value);
    }
};

// The records a filter selects.
Clause record_clause(const LineFilter& f) {
    // from is inclusive and to exclusive, and both compare as text, so they must use the stored
    // time format. Records carry only the serial, so the series goes through kvl_serials.
    Clause c;
    if (!f.from.isEmpty())
        c.add(QStringLiteral("recorded_at >= :from"), QStringLiteral(":from"), f.from);
    if (!f.to.isEmpty())
        c.add(QStringLiteral("recorded_at < :to"), QStringLiteral(":to"), f.to);
    if (!f.station.isEmpty())
        c.add(QStringLiteral("station = :station"), QStringLiteral(":station"), f.station);
    if (!f.series.isEmpty())
        c.add(QStringLiteral("serial IN (SELECT serial FROM kvl_serials WHERE series = :series)"),
              QStringLiteral(":series"), f.series);
    return c;
}

// The issued serials a filter selects.
Clause serial_clause(const LineFilter& f) {
    // The same filter for issued serials, where taken_at is the time and the series is a column of
    // its own.
    Clause c;
    if (!f.from.isEmpty())
        c.add(QStringLiteral("taken_at >= :from"), QStringLiteral(":from"), f.from);
    if (!f.to.isEmpty())
        c.add(QStringLiteral("taken_at < :to"), QStringLiteral(":to"), f.to);
    if (!f.station.isEmpty())
        c.add(QStringLiteral("station = :station"), QStringLiteral(":station"), f.station);
    if (!f.series.isEmpty())
        c.add(QStringLiteral("series = :series"), QStringLiteral(":series"), f.series);
    return c;
}

bool run(QSqlQuery& query, const QString& sql, const Clause& clause, const char* what,
         QString* error) {
    // A failed prepare reports as "what: driver message"; bind runs only on a prepared query.
    if (!query.prepare(sql)) {
        *error = QStringLiteral("%1: %2").arg(QLatin1String(what), query.lastError().text());
        return false;
    }
    clause.bind(query);
    return PoolDatabase::exec(query, what, error);
}

QString time_text(const QDateTime& t) {
    // Converted to UTC with milliseconds and a trailing Z, so it compares as text against stored
    // times written the same way.
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The column order must match the indices record_at reads.
const QString kRecordColumns = QStringLiteral(
    "id, recorded_at, station, ic_uuid, track_id, model, steps, firmware, serial, efuse_uuid, "
    "result, failed_step, cause");

ProductionRecord record_at(const QSqlQuery& q) {
    ProductionRecord r;
    r.id = q.value(0).toLongLong();
    r.recorded_at = q.value(1).toString();
    r.station = q.value(2).toString();
    r.ic_uuid = q.value(3).toString();
    r.track_id = q.value(4).toString();
    r.model = q.value(5).toString();
    r.steps = q.value(6).toString();
    r.firmware = q.value(7).toString();
    r.serial = q.value(8).toString();
    r.efuse_uuid = q.value(9).toString();
    r.result = q.value(10).toString();
    r.failed_step = q.value(11).toString();
    r.cause = q.value(12).toString();
    return r;
}

// The column order must match the indices serial_at reads.
const QString kSerialColumns =
    QStringLiteral("series, value, serial, station, ic_uuid, taken_at, state, cause");

IssuedSerial serial_at(const QSqlQuery& q) {
    IssuedSerial s;
    s.series = q.value(0).toString();
    s.value = q.value(1).toLongLong();
    s.serial = q.value(2).toString();
    s.station = q.value(3).toString();
    s.ic_uuid = q.value(4).toString();
    s.taken_at = q.value(5).toString();
    s.state = q.value(6).toString();
    s.cause = q.value(7).toString();
    return s;
}

// A device history names at most this many chips (a serial is issued once, but a void one
// and a reused label can name more than one).
constexpr int kMaxChipsPerKey = 16;

// Adds the records a history clause selects, by id; the chips they name go to `chips` when given.
bool history_records(const QSqlDatabase& db, const Clause& c, const char* what,
                     std::map<qint64, ProductionRecord>* records, std::set<QString>* chips,
                     QString* error) {
    // Each query is capped at kMaxHistoryRecords; keying the map by id keeps a record once when
    // several queries select it.
    QSqlQuery q(db);
    if (!run(q,
             QStringLiteral("SELECT %1 FROM kvl_records%2 ORDER BY recorded_at, id LIMIT %3")
                 .arg(kRecordColumns, c.where())
                 .arg(LineQueries::kMaxHistoryRecords),
             c, what, error))
        return false;
    while (q.next()) {
        const ProductionRecord r = record_at(q);
        (*records)[r.id] = r;
        if (chips && !r.ic_uuid.isEmpty())
            chips->insert(r.ic_uuid);
    }
    return true;
}

// Adds the issued serials a history clause selects, by series and value; the chips they name go
// to `chips` when given.
bool history_serials(const QSqlDatabase& db, const Clause& c, const char* what,
                     std::map<std::pair<QString, qint64>, IssuedSerial>* serials,
                     std::set<QString>* chips, QString* error) {
    // Keyed by series and value, so a serial that several queries select is kept once, the later
    // copy replacing the earlier.
    QSqlQuery s(db);
    if (!run(s,
             QStringLiteral("SELECT %1 FROM kvl_serials%2 ORDER BY taken_at LIMIT %3")
                 .arg(kSerialColumns, c.where())
                 .arg(LineQueries::kMaxHistoryRecords),
             c, what, error))
        return false;
    while (s.next()) {
        const IssuedSerial i = serial_at(s);
        (*serials)[{i.series, i.value}] = i;
        if (chips && !i.ic_uuid.isEmpty())
            chips->insert(i.ic_uuid);
    }
    return true;
}

} // namespace

LineQueries::LineQueries(PoolDatabase& db) : db_(db) {}

bool LineQueries::stations(const LineFilter& filter, const QString& now,
                           std::vector<StationView>* rows, QString* error) {
    rows->clear();
    // The hour and running bounds are computed from now, not from the clock, so they use the same
    // time base as the data.
    const QDateTime nowTime = QDateTime::fromString(now, Qt::ISODateWithMs);
    const QString hourAgo = time_text(nowTime.addSecs(-3600));
    const QString runningSince = time_text(nowTime.addSecs(-kRunningWindowSeconds));

    std::map<QString, StationView> byName;
    {
        Clause c = record_clause(filter);
        // Bound with no condition: :hour is used only by the last-hour count in the SELECT.
        c.values.emplace_back(QStringLiteral(":hour"), hourAgo);
        QSqlQuery q(db_.db());
        if (!run(q,
                 QStringLiteral("SELECT station, MAX(recorded_at), COUNT(*), "
                                "SUM(CASE WHEN result = 'PASS' THEN 1 ELSE 0 END), "
                                "SUM(CASE WHEN recorded_at >= :hour THEN 1 ELSE 0 END) "
                                "FROM kvl_records%1 GROUP BY station ORDER BY station LIMIT %2")
                     .arg(c.where())
                     .arg(kMaxRows),
                 c, "stations", error))
            return false;
        while (q.next()) {
            // The map merges the record and serial queries by station name and returns stations in
            // name order.
            StationView& s = byName[q.value(0).toString()];
            s.name = q.value(0).toString();
            s.last_seen = q.value(1).toString();
            s.devices = q.value(2).toLongLong();
            s.passed = q.value(3).toLongLong();
            s.devices_last_hour = q.value(4).toLongLong();
        }
    }
    {
        // A station that took a serial is at work even before its first device is recorded.
        const Clause c = serial_clause(filter);
        QSqlQuery q(db_.db());
        if (!run(q,
                 QStringLiteral("SELECT station, MAX(taken_at) FROM kvl_serials%1 GROUP BY "
                                "station ORDER BY station LIMIT %2")
                     .arg(c.where())
                     .arg(kMaxRows),
                 c, "stations' serials", error))
            return false;
        while (q.next()) {
            StationView& s = byName[q.value(0).toString()];
            s.name = q.value(0).toString();
            // The later of the two times, compared as text.
            s.last_seen = std::max(s.last_seen, q.value(1).toString());
        }
    }
    for (auto& [name, s] : byName) {
        // Running means seen within kRunningWindowSeconds before now.
        s.running = s.last_seen >= runningSince;
        rows->push_back(s);
        if (rows->size() >= static_cast<std::size_t>(kMaxRows))
            break;
    }
    return true;
}

// A record with no ic_uuid counts as its own device through 'record:' plus its id. group and
// partition are pasted into the SQL, so callers pass only fixed column texts. Example: chip A
// failing and then passing at one station gives one device, first_pass 0 and last_pass 1.
bool LineQueries::yield_by(const QString& group, const QString& partition, const LineFilter& filter,
                           std::vector<YieldRow>* rows, QString* error) {
    rows->clear();
    const Clause c = record_clause(filter);
    // Each chip's first and latest record within its group decide its first and last pass.
    const QString sql =
        QStringLiteral(
            "WITH r AS (SELECT id, recorded_at, station, result, "
            "substr(recorded_at, 1, 10) AS day, "
            "COALESCE(NULLIF(ic_uuid, ''), 'record:' || id) AS chip FROM kvl_records%1), "
            "ranked AS (SELECT chip, station, day, result, "
            "ROW_NUMBER() OVER (PARTITION BY %2 ORDER BY recorded_at, id) AS first_n, "
            "ROW_NUMBER() OVER (PARTITION BY %2 ORDER BY recorded_at DESC, id DESC) AS last_n "
            "FROM r), "
            "chips AS (SELECT MAX(CASE WHEN first_n = 1 THEN %3 END) AS grp, "
            "MAX(CASE WHEN first_n = 1 AND result = 'PASS' THEN 1 ELSE 0 END) AS fp, "
            "MAX(CASE WHEN last_n = 1 AND result = 'PASS' THEN 1 ELSE 0 END) AS lp "
            "FROM ranked GROUP BY %2) "
            "SELECT grp, COUNT(*), SUM(fp), SUM(lp) FROM chips GROUP BY grp ORDER BY grp "
            "LIMIT %4")
            .arg(c.where(), partition, group)
            .arg(kMaxRows);
    QSqlQuery q(db_.db());
    if (!run(q, sql, c, "yield", error))
        return false;
    while (q.next()) {
        YieldRow row;
        row.key = q.value(0).toString();
        row.devices = q.value(1).toLongLong();
        row.first_pass = q.value(2).toLongLong();
        row.last_pass = q.value(3).toLongLong();
        rows->push_back(row);
    }
    return true;
}

bool LineQueries::yield_by_day(const LineFilter& filter, std::vector<YieldRow>* rows,
                               QString* error) {
    // Partitioned by chip alone, so each chip counts once, on the day of its first record.
    return yield_by(QStringLiteral("day"), QStringLiteral("chip"), filter, rows, error);
}

bool LineQueries::yield_by_station(const LineFilter& filter, std::vector<YieldRow>* rows,
                                   QString* error) {
    // Partitioned by station and chip, so a chip tested at two stations counts once at each.
    return yield_by(QStringLiteral("station"), QStringLiteral("station, chip"), filter, rows,
                    error);
}

// NULL steps and causes group as empty text. Example: rows (S1, c1, 5), (S2, c1, 4), (S1, c2, 3)
// fold into S1 with 8 failures and causes [c1 5, c2 3], then S2 with 4.
bool LineQueries::failing_steps(const LineFilter& filter, int limit, std::vector<FailingStep>* rows,
                                QString* error) {
    rows->clear();
    Clause c = record_clause(filter);
    c.conditions << QStringLiteral("result = 'FAIL'");
    QSqlQuery q(db_.db());
    if (!run(q,
             QStringLiteral("SELECT COALESCE(failed_step, ''), COALESCE(cause, ''), COUNT(*) "
                            "FROM kvl_records%1 GROUP BY COALESCE(failed_step, ''), "
                            "COALESCE(cause, '') ORDER BY 3 DESC, 1, 2 LIMIT %2")
                 .arg(c.where())
                 .arg(kMaxRows),
             c, "failing steps", error))
        return false;
    std::map<QString, FailingStep> bySteps;
    while (q.next()) {
        FailingStep& step = bySteps[q.value(0).toString()];
        step.step = q.value(0).toString();
        // failures sums every cause row of the step, including causes past the kMaxCauses cap;
        // causes keep the query's descending count order.
        step.failures += q.value(2).toLongLong();
        if (step.causes.size() < static_cast<std::size_t>(kMaxCauses))
            step.causes.emplace_back(q.value(1).toString(), q.value(2).toLongLong());
    }
    for (auto& [name, step] : bySteps)
        rows->push_back(std::move(step));
    // Stable sort, so steps with equal failures keep the map's name order.
    std::stable_sort(rows->begin(), rows->end(), [](const FailingStep& a, const FailingStep& b) {
        return a.failures > b.failures;
    });
    // A negative limit yields no rows.
    if (rows->size() > static_cast<std::size_t>(std::max(limit, 0)))
        rows->resize(static_cast<std::size_t>(std::max(limit, 0)));
    return true;
}

bool LineQueries::throughput(const LineFilter& filter, std::vector<ThroughputRow>* rows,
                             QString* error) {
    rows->clear();
    const Clause c = record_clause(filter);
    QSqlQuery q(db_.db());
    // The latest hours when the range holds more than a list's worth.
    if (!run(q,
             QStringLiteral("SELECT substr(recorded_at, 1, 13), COUNT(*), "
                            "SUM(CASE WHEN result = 'PASS' THEN 1 ELSE 0 END) FROM kvl_records%1 "
                            "GROUP BY substr(recorded_at, 1, 13) ORDER BY 1 DESC LIMIT %2")
                 .arg(c.where())
                 .arg(kMaxRows),
             c, "throughput", error))
        return false;
    while (q.next()) {
        ThroughputRow row;
        row.hour = q.value(0).toString();
        row.devices = q.value(1).toLongLong();
        row.passed = q.value(2).toLongLong();
        rows->push_back(row);
    }
    // The query takes the latest hours first to apply the cap; reversing returns them oldest
    // first.
    std::reverse(rows->begin(), rows->end());
    return true;
}

bool LineQueries::series(const LineFilter& filter, std::vector<SeriesView>* rows, QString* error) {
    rows->clear();
    std::vector<SeriesStatus> all;
    if (!SerialPool(db_).status(&all, error))
        return false;
    const Clause c = serial_clause(filter);
    QSqlQuery q(db_.db());
    if (!run(q,
             QStringLiteral("SELECT series, COUNT(*), "
                            "SUM(CASE WHEN state = 'void' THEN 1 ELSE 0 END) FROM kvl_serials%1 "
                            "GROUP BY series")
                 .arg(c.where()),
             c, "serials of the range", error))
        return false;
    std::map<QString, std::pair<qint64, qint64>> inRange;
    while (q.next())
        inRange[q.value(0).toString()] = {q.value(1).toLongLong(), q.value(2).toLongLong()};
    for (const SeriesStatus& s : all) {
        if (!filter.series.isEmpty() && s.name != filter.series)
            continue;
        SeriesView view;
        view.status = s;
        // Example: next 1 and last 100 leave 100; next 101 and last 100 leave 0, and the clamp
        // keeps a run-out series at 0.
        view.remaining = std::max<qint64>(0, s.last_value - s.next_value + 1);
        const auto it = inRange.find(s.name);
        // A series with no serials in the range keeps the view's default counts.
        if (it != inRange.end()) {
            view.issued_in_range = it->second.first;
            view.void_in_range = it->second.second;
        }
        rows->push_back(view);
        if (rows->size() >= static_cast<std::size_t>(kMaxRows))
            break;
    }
    return true;
}

// Runs in two stages: first find the chips the key names, then collect every record and serial of
// those chips.
bool LineQueries::device_history(DeviceKey key, const QString& value, DeviceHistory* history,
                                 QString* error) {
    history->records.clear();
    history->serials.clear();
    // First the chips the key names, then everything recorded of those chips.
    std::set<QString> chips;
    std::map<qint64, ProductionRecord> records;
    std::map<std::pair<QString, qint64>, IssuedSerial> serials;
    if (key == DeviceKey::IcUuid) {
        // A chip id is matched lowercased, so the query runs on the lowercased value.
        chips.insert(value.toLower());
    } else {
        Clause c;
        // Example: a stored "A+12" matches both "A+12" and "A12" through :bare.
        if (key == DeviceKey::Serial) {
            // A label shows the serial without the "+" markers the series text holds.
            c.add(QStringLiteral("(serial = :serial OR REPLACE(serial, '+', '') = :bare)"),
                  QStringLiteral(":serial"), value);
            c.values.emplace_back(QStringLiteral(":bare"), QString(value).remove('+'));
        } else {
            c.add(QStringLiteral("efuse_uuid = :efuse"), QStringLiteral(":efuse"), value.toLower());
        }
        // Only the serial key is looked up in kvl_serials as well; an efuse id is matched against
        // records only.
        if (!history_records(db_.db(), c, "device records", &records, &chips, error) ||
            (key == DeviceKey::Serial &&
             !history_serials(db_.db(), c, "device serials", &serials, &chips, error)))
            return false;
    }
    int chipCount = 0;
    for (const QString& chip : chips) {
        // The set is ordered, so the chips kept are the first kMaxChipsPerKey in text order.
        if (++chipCount > kMaxChipsPerKey)
            break;
        Clause c;
        c.add(QStringLiteral("ic_uuid = :chip"), QStringLiteral(":chip"), chip);
        if (!history_records(db_.db(), c, "chip records", &records, nullptr, error) ||
            !history_serials(db_.db(), c, "chip serials", &serials, nullptr, error))
            return false;
    }
    for (auto& [id, r] : records)
        history->records.push_back(std::move(r));
    // Sorting by time and then truncating keeps the earliest records when the chips give more than
    // the cap.
    std::stable_sort(history->records.begin(), history->records.end(),
                     [](const ProductionRecord& a, const ProductionRecord& b) {
                         return a.recorded_at < b.recorded_at;
                     });
    if (history->records.size() > static_cast<std::size_t>(kMaxHistoryRecords))
        history->records.resize(kMaxHistoryRecords);
    for (auto& [k, s] : serials)
        history->serials.push_back(std::move(s));
    std::stable_sort(
        history->serials.begin(), history->serials.end(),
        [](const IssuedSerial& a, const IssuedSerial& b) { return a.taken_at < b.taken_at; });
    if (history->serials.size() > static_cast<std::size_t>(kMaxHistoryRecords))
        history->serials.resize(kMaxHistoryRecords);
    return true;
}

bool LineQueries::role_can_write(bool* writable, QString* error) {
    *writable = false;
    // Only PostgreSQL is checked: any other database reports not writable with success.
    if (!db_.postgresql())
        return true;
    QSqlQuery q(db_.db());
    const QString rights = QStringLiteral("'INSERT, UPDATE, DELETE, TRUNCATE'");
    // The role counts as able to write when it is a superuser or holds any write right on any of
    // these tables.
    QStringList checks = {QStringLiteral("rolsuper")};
    for (const char* table :
         {"kvl_schema", "kvl_series", "kvl_serials", "kvl_records", "kvl_pool", "kvl_leases"})
        checks << QStringLiteral("has_table_privilege('%1', %2)").arg(QLatin1String(table), rights);
    if (!run(q,
             QStringLiteral("SELECT %1 FROM pg_roles WHERE rolname = current_user")
                 .arg(checks.join(QStringLiteral(" OR "))),
             Clause(), "the role's rights", error))
        return false;
    *writable = !q.next() || q.value(0).toBool();
    return true;
}
