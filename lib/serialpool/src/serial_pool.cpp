/*
 * Hands out serial numbers from named series in kvl_series and records each issued serial in
 * kvl_serials. init_series checks the SERIAL text and first value, refuses a taken name or a range
 * that overlaps another series of the same form, and inserts the series in one transaction. take
 * advances a series' next_value and records the serial with its device in one transaction. settle
 * later marks that row used or void. status and series_status report the counters and the count of
 * rows in each state.
 */
#include "serial_pool.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// A serial row is issued by take and becomes used or void when settle reports the result.
constexpr const char* kStateIssued = "issued";
constexpr const char* kStateUsed = "used";
constexpr const char* kStateVoid = "void";

// After the last value is taken next_value is last + 1, so an exhausted series shows an empty next
// serial.
QString next_serial_text(const SerialPattern& pattern, qint64 next) {
    if (next > static_cast<qint64>(pattern.last))
        return QString();
    return QString::fromStdString(pattern.serial_for(static_cast<std::uint64_t>(next)));
}

} // namespace

SerialPool::SerialPool(PoolDatabase& db) : db_(db) {}

bool SerialPool::init_series(const QString& name, const QString& serialText, qint64 start,
                             QString* error) {
    // A name of only whitespace is refused like an empty one.
    if (name.trimmed().isEmpty()) {
        *error = QStringLiteral("a series needs a name");
        return false;
    }
    SerialPattern pattern;
    std::string why;
    if (!SerialPattern::parse(serialText.toStdString(), &pattern, &why)) {
        *error = QString::fromStdString(why);
        return false;
    }
    // A negative start means the value after the text's own counter: a text whose counter is 1
    // starts at 2.
    const qint64 first = start >= 0 ? start : static_cast<qint64>(pattern.counter) + 1;
    // With a 4-digit decimal counter, a first value of 10000 is refused here, before any database
    // work.
    if (static_cast<std::uint64_t>(first) > pattern.last) {
        *error =
            QStringLiteral("the first value %1 does not fit the counter of \"%2\" (at most %3)")
                .arg(first)
                .arg(serialText)
                .arg(static_cast<qint64>(pattern.last));
        return false;
    }
    // The checks and the insert share this transaction; every early return below happens before
    // the commit.
    PoolTransaction tx(db_);
    if (!tx.begin(error))
        return false;
    QSqlQuery exists(db_.db());
    exists.prepare(QStringLiteral("SELECT 1 FROM kvl_series WHERE name = :name"));
    exists.bindValue(QStringLiteral(":name"), name);
    if (!PoolDatabase::exec(exists, "series look-up", error))
        return false;
    if (exists.next()) {
        *error = QStringLiteral("the pool already holds a series \"%1\"").arg(name);
        return false;
    }
    // Two series of one form count through the same texts: the second would issue the first's
    // serials again.
    QSqlQuery others(db_.db());
    others.prepare(QStringLiteral("SELECT name, pattern, first_value, last_value FROM kvl_series"));
    if (!PoolDatabase::exec(others, "series look-up", error))
        return false;
    // The serial at value 0: texts that differ only in their counter's value give the same zero
    // serial, which marks them as one form.
    const std::string form = pattern.serial_for(0);
    while (others.next()) {
        SerialPattern other;
        std::string ignored;
        // Stored rows whose pattern no longer parses are skipped rather than reported.
        if (!SerialPattern::parse(others.value(1).toString().toStdString(), &other, &ignored) ||
            other.serial_for(0) != form)
            continue;
        const qint64 otherFirst = others.value(2).toLongLong();
        const qint64 otherLast = others.value(3).toLongLong();
        // Interval overlap of [first, pattern.last] with [otherFirst, otherLast]: an existing
        // 1..9999 and a new first of 500 with last 9999 overlap, since 500 <= 9999 and 1 <= 9999.
        if (first <= otherLast && otherFirst <= static_cast<qint64>(pattern.last)) {
            *error = QStringLiteral("the series \"%1\" already issues the serials %2 to %3 of "
                                    "this form; a second series would issue them again")
                         .arg(others.value(0).toString(),
                              QString::fromStdString(other.serial_for(otherFirst)),
                              QString::fromStdString(other.serial_for(otherLast)));
            return false;
        }
    }
    QSqlQuery insert(db_.db());
    insert.prepare(QStringLiteral(
        "INSERT INTO kvl_series (name, pattern, counter, first_value, next_value, last_value, "
        "created_at) VALUES (:name, :pattern, :counter, :first, :first2, :last, :at)"));
    insert.bindValue(QStringLiteral(":name"), name);
    insert.bindValue(QStringLiteral(":pattern"), serialText);
    // The text's own counter only places the literal parts; it is kept for reference.
    insert.bindValue(QStringLiteral(":counter"),
                     static_cast<qint64>(std::min<std::uint64_t>(pattern.counter, pattern.last)));
    insert.bindValue(QStringLiteral(":first"), first);
    // The same first value is bound as next_value, since a new series has issued nothing yet; a
    // second placeholder name carries it.
    insert.bindValue(QStringLiteral(":first2"), first);
    insert.bindValue(QStringLiteral(":last"), static_cast<qint64>(pattern.last));
    insert.bindValue(QStringLiteral(":at"), PoolDatabase::now_text());
    if (!PoolDatabase::exec(insert, "series creation", error))
        return false;
    return tx.commit(error);
}

bool SerialPool::series_names(QStringList* names, QString* error) {
    names->clear();
    QSqlQuery query(db_.db());
    query.prepare(QStringLiteral("SELECT name FROM kvl_series ORDER BY name"));
    if (!PoolDatabase::exec(query, "series list", error))
        return false;
    while (query.next())
        names->append(query.value(0).toString());
    return true;
}

// Stops at the first series whose status fails, leaving the earlier ones in the vector.
bool SerialPool::status(std::vector<SeriesStatus>* series, QString* error) {
    series->clear();
    QStringList names;
    if (!series_names(&names, error))
        return false;
    for (const QString& name : names) {
        SeriesStatus one;
        if (!series_status(name, &one, error))
            return false;
        series->push_back(one);
    }
    return true;
}

bool SerialPool::series_status(const QString& name, SeriesStatus* status, QString* error) {
    QSqlQuery query(db_.db());
    // Subqueries count all of the series' serial rows, then those used and those void; rows still
    // issued are the total less the other two.
    query.prepare(QStringLiteral(
        "SELECT s.pattern, s.first_value, s.next_value, s.last_value, "
        "(SELECT COUNT(*) FROM kvl_serials i WHERE i.series = s.name), "
        "(SELECT COUNT(*) FROM kvl_serials u WHERE u.series = s.name AND u.state = :used), "
        "(SELECT COUNT(*) FROM kvl_serials v WHERE v.series = s.name AND v.state = :void) "
        "FROM kvl_series s WHERE s.name = :name"));
    query.bindValue(QStringLiteral(":used"), QLatin1String(kStateUsed));
    query.bindValue(QStringLiteral(":void"), QLatin1String(kStateVoid));
    query.bindValue(QStringLiteral(":name"), name);
    if (!PoolDatabase::exec(query, "series status", error))
        return false;
    if (!query.next()) {
        *error = QStringLiteral("the pool has no series \"%1\"").arg(name);
        return false;
    }
    status->name = name;
    status->pattern = query.value(0).toString();
    status->first_value = query.value(1).toLongLong();
    status->next_value = query.value(2).toLongLong();
    status->last_value = query.value(3).toLongLong();
    status->issued = query.value(4).toLongLong();
    status->used = query.value(5).toLongLong();
    status->void_count = query.value(6).toLongLong();
    SerialPattern pattern;
    std::string why;
    // A stored pattern that does not parse leaves next_serial empty, as an exhausted series does.
    status->next_serial = SerialPattern::parse(status->pattern.toStdString(), &pattern, &why)
                              ? next_serial_text(pattern, status->next_value)
                              : QString();
    return true;
}

bool SerialPool::take(const QString& series, const PoolDevice& device, PoolTake* take,
                      QString* error) {
    PoolTransaction tx(db_);
    if (!tx.begin(error))
        return false;
    // The row stays locked from here to the commit: a second taker waits, then reads the
    // value this one left.
    QSqlQuery next(db_.db());
    // The guard matches no row once the series is exhausted or the name is unknown. RETURNING
    // gives the value before the increment: with next 5 and last 9 this takes 5 and leaves 6; at
    // next 10 it returns nothing.
    next.prepare(QStringLiteral("UPDATE kvl_series SET next_value = next_value + 1 "
                                "WHERE name = :name AND next_value <= last_value "
                                "RETURNING next_value - 1, pattern"));
    next.bindValue(QStringLiteral(":name"), series);
    if (!PoolDatabase::exec(next, "serial take", error))
        return false;
    if (!next.next()) {
        next.finish();
        // Tells the two no-row cases apart: an unknown name fails here with "no series", otherwise
        // the series is reported exhausted at its last value.
        SeriesStatus status;
        if (!series_status(series, &status, error))
            return false;
        *error = QStringLiteral("serial counter exhausted: series \"%1\" ends at %2")
                     .arg(series)
                     .arg(status.last_value);
        return false;
    }
    const qint64 value = next.value(0).toLongLong();
    const QString patternText = next.value(1).toString();
    // Ends the update's result before the next statement runs on this connection.
    next.finish();
    SerialPattern pattern;
    std::string why;
    // Failing here returns before the commit, so the counter advance is never committed.
    if (!SerialPattern::parse(patternText.toStdString(), &pattern, &why)) {
        *error = QStringLiteral("series \"%1\": %2").arg(series, QString::fromStdString(why));
        return false;
    }
    const QString serial = QString::fromStdString(pattern.serial_for(static_cast<quint64>(value)));

    // Inserted in the same transaction as the counter advance, so both are committed together.
    QSqlQuery record(db_.db());
    record.prepare(QStringLiteral(
        "INSERT INTO kvl_serials (series, value, serial, station, ic_uuid, track_id, device_path, "
        "taken_at, state) VALUES (:series, :value, :serial, :station, :uuid, :track, :path, :at, "
        ":state)"));
    record.bindValue(QStringLiteral(":series"), series);
    record.bindValue(QStringLiteral(":value"), value);
    record.bindValue(QStringLiteral(":serial"), serial);
    record.bindValue(QStringLiteral(":station"), device.station);
    record.bindValue(QStringLiteral(":uuid"), device.ic_uuid);
    record.bindValue(QStringLiteral(":track"), device.track_id);
    record.bindValue(QStringLiteral(":path"), device.path);
    record.bindValue(QStringLiteral(":at"), PoolDatabase::now_text());
    record.bindValue(QStringLiteral(":state"), QLatin1String(kStateIssued));
    if (!PoolDatabase::exec(record, "serial record", error))
        return false;
    if (!tx.commit(error))
        return false;
    *take = PoolTake{series, value, serial};
    return true;
}

// Finds the row by series and value; a pass marks it used with no cause, a failure marks it void
// with the given cause.
bool SerialPool::settle(const PoolTake& take, bool pass, const QString& cause, QString* error) {
    QSqlQuery query(db_.db());
    query.prepare(QStringLiteral("UPDATE kvl_serials SET state = :state, cause = :cause, "
                                 "settled_at = :at WHERE series = :series AND value = :value"));
    query.bindValue(QStringLiteral(":state"), QLatin1String(pass ? kStateUsed : kStateVoid));
    // QVariant(QVariant::String) is a null string, so a pass stores NULL as the cause.
    query.bindValue(QStringLiteral(":cause"), pass ? QVariant(QVariant::String) : QVariant(cause));
    query.bindValue(QStringLiteral(":at"), PoolDatabase::now_text());
    query.bindValue(QStringLiteral(":series"), take.series);
    query.bindValue(QStringLiteral(":value"), take.value);
    return PoolDatabase::exec(query, "serial result", error);
}
