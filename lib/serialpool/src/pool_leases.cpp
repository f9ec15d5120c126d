// The pool's side of leased blocks: a block taken in one transaction, the journal's entries
// received once each, returned and expired leases, and the leases per station.

#include "serial_pool.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

#include <set>

namespace {

// State text for a lease or serial still out with a station. end_lease moves leases and serials
// away from it, and lease_status counts only rows still in it.
constexpr const char* kLeased = "leased";

// Returns UTC now plus the given minutes as fixed-width text with milliseconds, so 30 gives a time
// 1800 seconds ahead. Because every field has a fixed width, texts in this format sort in time
// order, which the "<" and ">" comparisons on these columns depend on.
QString minutes_from_now(int minutes) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(static_cast<qint64>(minutes) * 60)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Shared column list for lease look-ups. Its order is the index order lease_from reads, so a
// column added here must be read at the matching index there. "l." is the lease row and "s." is
// the series row that supplies the pattern.
const QString& lease_columns() {
    static const QString columns = QStringLiteral(
        "l.id, l.series, s.pattern, l.station, l.host, l.first_value, l.last_value, l.leased_at, "
        "l.expires_at, l.state, l.received_entry");
    return columns;
}

// Builds a PoolLease from the current row of a query that selected lease_columns(). The caller
// must already have moved the query onto a row with next().
PoolLease lease_from(const QSqlQuery& q) {
    PoolLease l;
    l.id = q.value(0).toString();
    l.series = q.value(1).toString();
    l.pattern = q.value(2).toString();
    l.station = q.value(3).toString();
    l.host = q.value(4).toString();
    l.first_value = q.value(5).toLongLong();
    l.last_value = q.value(6).toLongLong();
    l.leased_at = q.value(7).toString();
    l.expires_at = q.value(8).toString();
    l.state = q.value(9).toString();
    l.received_entry = q.value(10).toLongLong();
    return l;
}

// Records the serials first..last of a lease as "leased" to its station.
bool insert_leased_serials(PoolDatabase& db, const PoolLease& lease, QString* error) {
    SerialPattern pattern;
    std::string why;
    // The pattern is parsed once for the whole block, so a bad pattern fails before any serial row
    // is written.
    if (!SerialPattern::parse(lease.pattern.toStdString(), &pattern, &why)) {
        *error = QStringLiteral("series \"%1\": %2").arg(lease.series, QString::fromStdString(why));
        return false;
    }
    QSqlQuery insert(db.db());
    insert.prepare(QStringLiteral(
        "INSERT INTO kvl_serials (series, value, serial, station, taken_at, state, lease_id) "
        "VALUES (:series, :value, :serial, :station, :at, :state, :lease)"));
    // The range is inclusive, so a lease of 101..150 writes 50 rows. kvl_serials is keyed by
    // (series, value), so a value already recorded makes exec fail and the call return false at
    // that value.
    for (qint64 v = lease.first_value; v <= lease.last_value; ++v) {
        insert.bindValue(QStringLiteral(":series"), lease.series);
        insert.bindValue(QStringLiteral(":value"), v);
        // The stored serial text is derived from the numeric value by the series' pattern.
        insert.bindValue(QStringLiteral(":serial"),
                         QString::fromStdString(pattern.serial_for(static_cast<quint64>(v))));
        insert.bindValue(QStringLiteral(":station"), lease.station);
        insert.bindValue(QStringLiteral(":at"), lease.leased_at);
        insert.bindValue(QStringLiteral(":state"), QLatin1String(kLeased));
        insert.bindValue(QStringLiteral(":lease"), lease.id);
        if (!PoolDatabase::exec(insert, "leased serial", error))
            return false;
    }
    return true;
}

bool insert_lease_row(PoolDatabase& db, const PoolLease& lease, QString* error) {
    QSqlQuery row(db.db());
    row.prepare(QStringLiteral(
        "INSERT INTO kvl_leases (id, series, station, host, first_value, last_value, leased_at, "
        "expires_at, state, contact_at) VALUES (:id, :series, :station, :host, :first, :last, "
        ":at, :expires, :state, :contact)"));
    row.bindValue(QStringLiteral(":id"), lease.id);
    row.bindValue(QStringLiteral(":series"), lease.series);
    row.bindValue(QStringLiteral(":station"), lease.station);
    row.bindValue(QStringLiteral(":host"), lease.host);
    row.bindValue(QStringLiteral(":first"), lease.first_value);
    row.bindValue(QStringLiteral(":last"), lease.last_value);
    row.bindValue(QStringLiteral(":at"), lease.leased_at);
    row.bindValue(QStringLiteral(":expires"), lease.expires_at);
    // A lease passed with an empty state is recorded as leased.
    row.bindValue(QStringLiteral(":state"), lease.state.isEmpty() ? QString(kLeased) : lease.state);
    // contact_at starts at the moment of recording. upload later moves it forward for each of the
    // station's leases still leased.
    row.bindValue(QStringLiteral(":contact"), PoolDatabase::now_text());
    return PoolDatabase::exec(row, "lease record", error);
}

// The series' next value moves up to at least `next` (never down).
bool raise_next_value(PoolDatabase& db, const QString& series, qint64 next, QString* error) {
    QSqlQuery raise(db.db());
    // The "next_value < :next2" guard makes the update a no-op, not an error, when the counter is
    // already at or past `next`. With next_value 151, a call with 120 changes nothing. The value
    // is bound twice because each placeholder name is bound separately.
    raise.prepare(QStringLiteral("UPDATE kvl_series SET next_value = :next "
                                 "WHERE name = :name AND next_value < :next2"));
    raise.bindValue(QStringLiteral(":next"), next);
    raise.bindValue(QStringLiteral(":name"), series);
    raise.bindValue(QStringLiteral(":next2"), next);
    return PoolDatabase::exec(raise, "series' next value", error);
}

} // namespace

// Reads the pool's identity from kvl_pool, whose row version_2 of the schema inserts. An empty
// table is an error rather than an empty id.
bool SerialPool::pool_id(QString* id, QString* error) {
    QSqlQuery q(db_.db());
    q.prepare(QStringLiteral("SELECT id FROM kvl_pool"));
    if (!PoolDatabase::exec(q, "pool identity", error))
        return false;
    if (!q.next()) {
        *error = QStringLiteral("the pool has no identity");
        return false;
    }
    *id = q.value(0).toString();
    return true;
}

// Gives empty text when kvl_pool has no row or hold_leases never ran. Otherwise it gives the time
// of the last hold_leases call.
bool SerialPool::restored_at(QString* at, QString* error) {
    QSqlQuery q(db_.db());
    q.prepare(QStringLiteral("SELECT restored_at FROM kvl_pool"));
    if (!PoolDatabase::exec(q, "pool restore", error))
        return false;
    *at = q.next() ? q.value(0).toString() : QString();
    return true;
}

// A series that does not exist yields 0 rather than an error, so callers cannot tell it from a
// counter at 0.
bool SerialPool::next_value(const QString& series, qint64* next, QString* error) {
    QSqlQuery q(db_.db());
    q.prepare(QStringLiteral("SELECT next_value FROM kvl_series WHERE name = :name"));
    q.bindValue(QStringLiteral(":name"), series);
    if (!PoolDatabase::exec(q, "series' next value", error))
        return false;
    *next = q.next() ? q.value(0).toLongLong() : 0;
    return true;
}

// Returns true with found false when no lease has that id; only a query failure returns false. The
// JOIN also hides a lease whose series row is missing.
bool SerialPool::find_lease(const QString& id, PoolLease* lease, bool* found, QString* error) {
    QSqlQuery q(db_.db());
    q.prepare(QStringLiteral("SELECT ") + lease_columns() +
              QStringLiteral(" FROM kvl_leases l JOIN kvl_series s ON s.name = l.series "
                             "WHERE l.id = :id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (!PoolDatabase::exec(q, "lease look-up", error))
        return false;
    *found = q.next();
    if (*found)
        *lease = lease_from(q);
    return true;
}

// Takes the next block of up to count serials of a series for one station and host. Calling again
// with the same lease_id returns the stored lease instead of a second block, so a retried request
// gets the same serials.
bool SerialPool::lease(const QString& series, const QString& station, const QString& host,
                       const QString& lease_id, int count, int expiry_minutes, qint64 seen_next,
                       PoolLease* lease, QString* error) {
    // A count of 0 or less is refused before anything is read or written.
    if (count < 1) {
        *error = QStringLiteral("a lease needs at least one serial");
        return false;
    }
    // Expiry runs and commits in its own transaction before this one begins, so serials of lapsed
    // leases are voided even when the new lease then fails.
    int expired = 0;
    if (!expire_leases(&expired, error))
        return false;
    PoolTransaction tx(db_);
    if (!tx.begin(error))
        return false;
    bool found = false;
    if (!find_lease(lease_id, lease, &found, error))
        return false;
    // Only the owner may fetch an existing lease again; the same id from another station or host
    // is an error. The owner gets the stored lease back in *lease, with its original range and
    // expiry.
    if (found) {
        if (lease->station != station || lease->host != host) {
            *error = QStringLiteral("lease %1 belongs to station %2 on %3")
                         .arg(lease_id, lease->station, lease->host);
            return false;
        }
        return tx.commit(error);
    }
    QSqlQuery held(db_.db());
    held.prepare(QStringLiteral("SELECT leases_held_until FROM kvl_pool"));
    if (!PoolDatabase::exec(held, "lease hold", error))
        return false;
    // After hold_leases, new blocks are refused until the hold time passes, comparing both times
    // as text. Without a row in kvl_pool, no hold applies.
    if (held.next() && held.value(0).toString() > PoolDatabase::now_text()) {
        *error = QStringLiteral("the pool was restored from a copy: no new lease before %1, while "
                                "the stations record their leases again")
                     .arg(held.value(0).toString());
        return false;
    }
    // Releases the result set before further statements run on the same connection.
    held.finish();
    // When positive, seen_next is a counter value reported by the caller. Raising the counter to
    // it first makes the block below start no lower: counter 101 with seen_next 140 gives a first
    // value of 140.
    if (seen_next > 0 && !raise_next_value(db_, series, seen_next, error))
        return false;
    // The row stays locked to the commit (FOR UPDATE on PostgreSQL; BEGIN IMMEDIATE holds the
    // whole file on SQLite).
    QSqlQuery next(db_.db());
    next.prepare(QStringLiteral("SELECT next_value, last_value, pattern FROM kvl_series "
                                "WHERE name = :name") +
                 (db_.postgresql() ? QStringLiteral(" FOR UPDATE") : QString()));
    next.bindValue(QStringLiteral(":name"), series);
    if (!PoolDatabase::exec(next, "lease take", error))
        return false;
    if (!next.next()) {
        *error = QStringLiteral("the pool has no series \"%1\"").arg(series);
        return false;
    }
    // first is the series' next_value; end is its inclusive last value.
    const qint64 first = next.value(0).toLongLong();
    const qint64 end = next.value(1).toLongLong();
    const QString pattern = next.value(2).toString();
    next.finish();
    // The series is exhausted once next_value has passed last_value. With last_value 150 and
    // next_value 151, every lease is refused.
    if (first > end) {
        *error = QStringLiteral("serial counter exhausted: series \"%1\" ends at %2")
                     .arg(series)
                     .arg(end);
        return false;
    }
    PoolLease l;
    l.id = lease_id;
    l.series = series;
    l.pattern = pattern;
    l.station = station;
    l.host = host;
    l.first_value = first;
    // A block is cut short at the series' end. next_value 141, last_value 150 and count 20 give
    // 141..150, ten serials, without an error.
    l.last_value = std::min(end, first + count - 1);
    l.leased_at = PoolDatabase::now_text();
    l.expires_at = minutes_from_now(expiry_minutes);
    l.state = QString::fromLatin1(kLeased);
    // The counter, then the lease row, then the serial rows are written in this one transaction,
    // and any failure returns before commit. *lease is only filled after the commit succeeds.
    if (!raise_next_value(db_, series, l.last_value + 1, error) ||
        !insert_lease_row(db_, l, error) || !insert_leased_serials(db_, l, error) ||
        !tx.commit(error))
        return false;
    *lease = l;
    return true;
}

// Records a lease a station already holds, with the station's own id and range, so that stations
// can record their leases again after a hold. An id already present writes nothing and succeeds,
// so resending is harmless.
bool SerialPool::register_lease(const PoolLease& lease, QString* error) {
    PoolTransaction tx(db_);
    if (!tx.begin(error))
        return false;
    bool found = false;
    PoolLease held;
    if (!find_lease(lease.id, &held, &found, error))
        return false;
    if (found)
        return tx.commit(error);
    QSqlQuery taken(db_.db());
    taken.prepare(QStringLiteral("SELECT serial, station FROM kvl_serials WHERE series = :series "
                                 "AND value BETWEEN :first AND :last"));
    taken.bindValue(QStringLiteral(":series"), lease.series);
    taken.bindValue(QStringLiteral(":first"), lease.first_value);
    taken.bindValue(QStringLiteral(":last"), lease.last_value);
    if (!PoolDatabase::exec(taken, "lease check", error))
        return false;
    // If any serial of the range is already recorded, under any station, the whole lease is
    // refused. Only the first such serial is named in the error.
    if (taken.next()) {
        *error =
            QStringLiteral("lease %1 of station %2 cannot be recorded again: its serial %3 "
                           "is recorded for station %4")
                .arg(lease.id, lease.station, taken.value(0).toString(), taken.value(1).toString());
        return false;
    }
    taken.finish();
    PoolLease l = lease;
    // The state is forced to leased whatever the caller passed. The counter is raised past the
    // block so later leases start after it.
    l.state = QString::fromLatin1(kLeased);
    return raise_next_value(db_, l.series, l.last_value + 1, error) &&
           insert_lease_row(db_, l, error) && insert_leased_serials(db_, l, error) &&
           tx.commit(error);
}

// Applies a station's journal of serial uses and production records in one transaction, then
// stamps contact time and backlog on its open leases. An unknown lease, a lease of another station
// or host, or a value outside its lease fails the whole upload.
bool SerialPool::upload(const QString& station, const QString& host,
                        const std::vector<LeaseUse>& uses, qint64 backlog, QString* error) {
    PoolTransaction tx(db_);
    if (!tx.begin(error))
        return false;
    // Each lease id is checked for ownership once per upload; later uses of the same lease skip
    // the look-up.
    std::set<QString> checked;
    QSqlQuery owner(db_.db());
    owner.prepare(QStringLiteral("SELECT station, host FROM kvl_leases WHERE id = :id"));
    QSqlQuery settle(db_.db());
    settle.prepare(
        QStringLiteral("UPDATE kvl_serials SET state = :state, cause = :cause, ic_uuid = :uuid, "
                       "track_id = :track, device_path = :path, settled_at = :at "
                       "WHERE series = :series AND value = :value AND lease_id = :lease"));
    ProductionRecords records(db_);
    QSqlQuery received(db_.db());
    received.prepare(QStringLiteral("UPDATE kvl_leases SET received_entry = :entry WHERE id = :id "
                                    "AND received_entry < :entry2"));
    for (const LeaseUse& use : uses) {
        // A use without a lease id settles no serial but may still carry a production record
        // below.
        if (!use.lease_id.isEmpty()) {
            if (checked.insert(use.lease_id).second) {
                owner.bindValue(QStringLiteral(":id"), use.lease_id);
                if (!PoolDatabase::exec(owner, "lease look-up", error))
                    return false;
                if (!owner.next()) {
                    *error = QStringLiteral("the pool does not hold lease %1").arg(use.lease_id);
                    return false;
                }
                if (owner.value(0).toString() != station || owner.value(1).toString() != host) {
                    *error = QStringLiteral("lease %1 belongs to station %2 on %3, not to %4 on %5")
                                 .arg(use.lease_id, owner.value(0).toString(),
                                      owner.value(1).toString(), station, host);
                    return false;
                }
                owner.finish();
            }
            settle.bindValue(QStringLiteral(":state"),
                             use.used ? QStringLiteral("used") : QStringLiteral("void"));
            // A used serial stores a NULL cause; a voided one stores the cause given.
            settle.bindValue(QStringLiteral(":cause"),
                             use.used ? QVariant(QVariant::String) : QVariant(use.cause));
            settle.bindValue(QStringLiteral(":uuid"), use.device.ic_uuid);
            settle.bindValue(QStringLiteral(":track"), use.device.track_id);
            settle.bindValue(QStringLiteral(":path"), use.device.path);
            settle.bindValue(QStringLiteral(":at"), use.settled_at);
            settle.bindValue(QStringLiteral(":series"), use.series);
            settle.bindValue(QStringLiteral(":value"), use.value);
            settle.bindValue(QStringLiteral(":lease"), use.lease_id);
            if (!PoolDatabase::exec(settle, "serial result", error))
                return false;
            // Exactly one row must match series, value and lease, so a value outside the lease
            // fails the upload. A serial already settled still matches, since state is not in the
            // WHERE, and is overwritten.
            if (settle.numRowsAffected() != 1) {
                *error =
                    QStringLiteral("lease %1 holds no value %2").arg(use.lease_id).arg(use.value);
                return false;
            }
            // received_entry only moves up: entries 7 then 5 leave it at 7.
            received.bindValue(QStringLiteral(":entry"), use.entry);
            received.bindValue(QStringLiteral(":id"), use.lease_id);
            received.bindValue(QStringLiteral(":entry2"), use.entry);
            if (!PoolDatabase::exec(received, "lease received", error))
                return false;
        }
        // Records go through ProductionRecords::add_once with the journal entry's id. kvl_records
        // holds a unique index on journal_id.
        if (use.has_record && !records.add_once(use.record, use.journal_id, error))
            return false;
    }
    // Contact time and backlog go to every still-leased lease of this station and host. This
    // includes leases the uses did not mention, and happens even when uses is empty.
    QSqlQuery contact(db_.db());
    contact.prepare(QStringLiteral("UPDATE kvl_leases SET contact_at = :at, backlog = :backlog "
                                   "WHERE station = :station AND host = :host AND state = :state"));
    contact.bindValue(QStringLiteral(":at"), PoolDatabase::now_text());
    contact.bindValue(QStringLiteral(":backlog"), backlog);
    contact.bindValue(QStringLiteral(":station"), station);
    contact.bindValue(QStringLiteral(":host"), host);
    contact.bindValue(QStringLiteral(":state"), QLatin1String(kLeased));
    if (!PoolDatabase::exec(contact, "lease contact", error))
        return false;
    return tx.commit(error);
}

// Ends a lease still in "leased" state and voids its serials that are still leased; settled
// serials keep their state. It opens no transaction of its own, so callers wrap it. A lease
// already ended is left unchanged without an error.
bool SerialPool::end_lease(const QString& id, const QString& state, const QString& cause,
                           QString* error) {
    const QString now = PoolDatabase::now_text();
    QSqlQuery lease(db_.db());
    lease.prepare(QStringLiteral("UPDATE kvl_leases SET state = :state, ended_at = :at "
                                 "WHERE id = :id AND state = :leased"));
    lease.bindValue(QStringLiteral(":state"), state);
    lease.bindValue(QStringLiteral(":at"), now);
    lease.bindValue(QStringLiteral(":id"), id);
    lease.bindValue(QStringLiteral(":leased"), QLatin1String(kLeased));
    if (!PoolDatabase::exec(lease, "lease end", error))
        return false;
    QSqlQuery serials(db_.db());
    serials.prepare(QStringLiteral("UPDATE kvl_serials SET state = 'void', cause = :cause, "
                                   "settled_at = :at WHERE lease_id = :id AND state = :leased"));
    serials.bindValue(QStringLiteral(":cause"), cause);
    serials.bindValue(QStringLiteral(":at"), now);
    serials.bindValue(QStringLiteral(":id"), id);
    serials.bindValue(QStringLiteral(":leased"), QLatin1String(kLeased));
    return PoolDatabase::exec(serials, "lease end", error);
}

// Ends the lease as "returned" after checking that the caller owns it. Its unsettled serials
// become void with cause "lease returned".
bool SerialPool::return_lease(const QString& id, const QString& station, const QString& host,
                              QString* error) {
    PoolTransaction tx(db_);
    if (!tx.begin(error))
        return false;
    PoolLease lease;
    bool found = false;
    if (!find_lease(id, &lease, &found, error))
        return false;
    if (!found) {
        *error = QStringLiteral("the pool does not hold lease %1").arg(id);
        return false;
    }
    if (lease.station != station || lease.host != host) {
        *error = QStringLiteral("lease %1 belongs to station %2 on %3")
                     .arg(id, lease.station, lease.host);
        return false;
    }
    return end_lease(id, QStringLiteral("returned"), QStringLiteral("lease returned"), error) &&
           tx.commit(error);
}

// Ends every open lease whose expires_at text is before now and voids its still-leased serials;
// *expired counts those leases. The ids are collected and the select finished before any end_lease
// update runs.
bool SerialPool::expire_leases(int* expired, QString* error) {
    *expired = 0;
    PoolTransaction tx(db_);
    if (!tx.begin(error))
        return false;
    QSqlQuery due(db_.db());
    due.prepare(
        QStringLiteral("SELECT id FROM kvl_leases WHERE state = :leased AND expires_at < :now"));
    due.bindValue(QStringLiteral(":leased"), QLatin1String(kLeased));
    due.bindValue(QStringLiteral(":now"), PoolDatabase::now_text());
    if (!PoolDatabase::exec(due, "expired leases", error))
        return false;
    QStringList ids;
    while (due.next())
        ids << due.value(0).toString();
    due.finish();
    for (const QString& id : ids) {
        if (!end_lease(id, QStringLiteral("expired"), QStringLiteral("lease expired"), error))
            return false;
    }
    *expired = static_cast<int>(ids.size());
    return tx.commit(error);
}

// Sets the hold time that lease() checks, counted in seconds from now, and stamps restored_at with
// now. It updates every row of kvl_pool.
bool SerialPool::hold_leases(int seconds, QString* error) {
    QSqlQuery q(db_.db());
    q.prepare(QStringLiteral("UPDATE kvl_pool SET leases_held_until = :until, restored_at = :at"));
    q.bindValue(QStringLiteral(":at"), PoolDatabase::now_text());
    q.bindValue(QStringLiteral(":until"), QDateTime::currentDateTimeUtc().addSecs(seconds).toString(
                                              QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
    return PoolDatabase::exec(q, "lease hold", error);
}

// Produces one entry per station that has ever had a lease, in station order. leases counts its
// open leases and leased counts their serials, so open 101..150 and 151..160 give 2 and 60.
// backlog sums open leases; last_contact is the latest contact_at over all its leases; awaiting
// counts serials still leased.
bool SerialPool::lease_status(std::vector<StationLeases>* stations, QString* error) {
    stations->clear();
    QSqlQuery q(db_.db());
    q.prepare(QStringLiteral(
        "SELECT l.station, "
        "SUM(CASE WHEN l.state = :leased THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN l.state = :leased2 THEN l.last_value - l.first_value + 1 ELSE 0 END), "
        "SUM(CASE WHEN l.state = :leased3 THEN l.backlog ELSE 0 END), MAX(l.contact_at), "
        "(SELECT COUNT(*) FROM kvl_serials s JOIN kvl_leases o ON s.lease_id = o.id "
        "WHERE o.station = l.station AND s.state = :leased4) "
        "FROM kvl_leases l GROUP BY l.station ORDER BY l.station"));
    // The same value is bound four times, once under each placeholder name.
    q.bindValue(QStringLiteral(":leased"), QLatin1String(kLeased));
    q.bindValue(QStringLiteral(":leased2"), QLatin1String(kLeased));
    q.bindValue(QStringLiteral(":leased3"), QLatin1String(kLeased));
    q.bindValue(QStringLiteral(":leased4"), QLatin1String(kLeased));
    if (!PoolDatabase::exec(q, "lease status", error))
        return false;
    while (q.next()) {
        StationLeases s;
        s.station = q.value(0).toString();
        s.leases = q.value(1).toLongLong();
        s.leased = q.value(2).toLongLong();
        s.backlog = q.value(3).toLongLong();
        s.last_contact = q.value(4).toString();
        s.awaiting = q.value(5).toLongLong();
        stations->push_back(s);
    }
    return true;
}
