/*
 * Creates and upgrades the pool tables on SQLite or PostgreSQL through numbered steps, each a list
 * of SQL statements built for the backend. ensure first checks that the steps are numbered 1..n.
 * In one transaction it then takes an advisory lock on PostgreSQL, creates kvl_schema, reads the
 * version, runs every step above it and writes the new version. check only reads the version, and
 * version_of treats an empty kvl_schema as version 0.
 */
#include "pool_schema.h"

#include "pool_database.h"

#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace pool_schema {

namespace {

// Serialises schema changes between stations that open a PostgreSQL pool at once (CREATE TABLE
// IF NOT EXISTS alone races there). Any fixed number will do; this one spells "KVLP".
constexpr qint64 kSchemaLockKey = 0x4b564c50;

// Version 1 creates the series, their issued serials and the production records. Only the records'
// id column differs between backends, and it auto-increments on both.
QStringList version_1(bool postgresql) {
    const QString id = postgresql ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                  : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    return {
        QStringLiteral("CREATE TABLE kvl_series ("
                       "name TEXT PRIMARY KEY, pattern TEXT NOT NULL, counter BIGINT NOT NULL, "
                       "first_value BIGINT NOT NULL, next_value BIGINT NOT NULL, "
                       "last_value BIGINT NOT NULL, created_at TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE kvl_serials ("
                       "series TEXT NOT NULL REFERENCES kvl_series(name), value BIGINT NOT NULL, "
                       "serial TEXT NOT NULL, station TEXT NOT NULL, ic_uuid TEXT, track_id TEXT, "
                       "device_path TEXT, taken_at TEXT NOT NULL, state TEXT NOT NULL, "
                       "cause TEXT, settled_at TEXT, PRIMARY KEY (series, value))"),
        QStringLiteral("CREATE TABLE kvl_records (id %1, recorded_at TEXT NOT NULL, "
                       "station TEXT NOT NULL, ic_uuid TEXT, track_id TEXT, model TEXT, "
                       "steps TEXT, firmware TEXT, serial TEXT, efuse_uuid TEXT, "
                       "result TEXT NOT NULL, failed_step TEXT, cause TEXT)")
            .arg(id),
        QStringLiteral("CREATE INDEX kvl_records_time ON kvl_records (recorded_at)"),
        QStringLiteral("CREATE INDEX kvl_records_serial ON kvl_records (serial)"),
    };
}

// Leased blocks of serials and the dashboard's indexes. The pool gets an identity of its own, to
// which a station's journal is bound; each serial row names the lease it came from, and each
// record the journal entry it came from (unique: a journal sent twice adds nothing twice).
QStringList version_2(bool) {
    // The pool id is a fresh UUID made when this step runs, so each database gets its own
    // identity. It is written into the statement as literal text.
    const QString poolId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return {
        QStringLiteral("CREATE TABLE kvl_pool (id TEXT NOT NULL, created_at TEXT NOT NULL, "
                       "leases_held_until TEXT, restored_at TEXT)"),
        QStringLiteral("INSERT INTO kvl_pool (id, created_at) VALUES ('%1', '%2')")
            .arg(poolId, PoolDatabase::now_text()),
        QStringLiteral("CREATE TABLE kvl_leases ("
                       "id TEXT PRIMARY KEY, series TEXT NOT NULL REFERENCES kvl_series(name), "
                       "station TEXT NOT NULL, host TEXT NOT NULL, first_value BIGINT NOT NULL, "
                       "last_value BIGINT NOT NULL, leased_at TEXT NOT NULL, "
                       "expires_at TEXT NOT NULL, state TEXT NOT NULL, ended_at TEXT, "
                       "contact_at TEXT, backlog BIGINT NOT NULL DEFAULT 0, "
                       "received_entry BIGINT NOT NULL DEFAULT 0)"),
        QStringLiteral("ALTER TABLE kvl_serials ADD COLUMN lease_id TEXT"),
        QStringLiteral("ALTER TABLE kvl_records ADD COLUMN journal_id TEXT"),
        QStringLiteral("CREATE UNIQUE INDEX kvl_records_journal ON kvl_records (journal_id)"),
        QStringLiteral("CREATE INDEX kvl_records_station ON kvl_records (station, recorded_at)"),
        QStringLiteral("CREATE INDEX kvl_records_ic_uuid ON kvl_records (ic_uuid)"),
        QStringLiteral("CREATE INDEX kvl_records_efuse ON kvl_records (efuse_uuid)"),
        QStringLiteral("CREATE INDEX kvl_serials_time ON kvl_serials (taken_at)"),
        QStringLiteral("CREATE INDEX kvl_serials_station ON kvl_serials (station, taken_at)"),
        QStringLiteral("CREATE INDEX kvl_serials_serial ON kvl_serials (serial)"),
        QStringLiteral("CREATE INDEX kvl_serials_ic_uuid ON kvl_serials (ic_uuid)"),
        QStringLiteral("CREATE INDEX kvl_serials_lease ON kvl_serials (lease_id, state)"),
        QStringLiteral("CREATE INDEX kvl_leases_station ON kvl_leases (station, state)"),
    };
}

// Version 0 means kvl_schema has no row yet, so the version is inserted; otherwise the existing
// row is updated.
bool write_version(PoolDatabase& db, int from, int to, QString* error) {
    QSqlQuery query(db.db());
    query.prepare(from == 0 ? QStringLiteral("INSERT INTO kvl_schema (version) VALUES (:v)")
                            : QStringLiteral("UPDATE kvl_schema SET version = :v"));
    query.bindValue(QStringLiteral(":v"), to);
    return PoolDatabase::exec(query, "schema version", error);
}

} // namespace

// Step numbers must equal their position plus one, or ensure refuses the list. The latest version
// is the list's length.
const std::vector<Migration>& migrations() {
    static const std::vector<Migration> steps = {
        {1, "series, issued serials and production records", &version_1},
        {2, "leased blocks of serials and the dashboard's indexes", &version_2},
    };
    return steps;
}

bool version_of(PoolDatabase& db, int* version, QString* error) {
    QSqlQuery query(db.db());
    query.prepare(QStringLiteral("SELECT MAX(version) FROM kvl_schema"));
    if (!PoolDatabase::exec(query, "schema version", error))
        return false;
    // MAX over an empty table gives NULL, which is read as version 0.
    const QVariant found = query.next() ? query.value(0) : QVariant();
    *version = found.isNull() ? 0 : found.toInt();
    return true;
}

bool ensure(PoolDatabase& db, QString* error) {
    return ensure(db, migrations(), error);
}

bool check(PoolDatabase& db, QString* error) {
    int have = 0;
    // Any error reading the version, including a missing kvl_schema table, is reported as a
    // database without pool tables. The query's own error is dropped.
    QString ignored;
    if (!version_of(db, &have, &ignored) || have == 0) {
        *error = QStringLiteral("it holds no production line tables (kvlmp pool init or a "
                                "station's first job creates them)");
        return false;
    }
    // A version older than the latest passes, so readers accept tables that ensure has not
    // upgraded yet.
    const int latest = static_cast<int>(migrations().size());
    if (have > latest) {
        *error = QStringLiteral("the database has schema version %1, newer than this tool's %2; "
                                "update the tool")
                     .arg(have)
                     .arg(latest);
        return false;
    }
    return true;
}

// Steps 1 and 2 with a database at version 1 run only version_2's statements and then write
// version 2.
bool ensure(PoolDatabase& db, const std::vector<Migration>& steps, QString* error) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].version != static_cast<int>(i) + 1) {
            *error = QStringLiteral("schema step %1 is out of order").arg(steps[i].version);
            return false;
        }
    }
    const int latest = static_cast<int>(steps.size());
    PoolTransaction tx(db);
    if (!tx.begin(error))
        return false;
    // The advisory lock is held until this transaction ends. A second station opening the pool
    // waits here and then reads the version the first one wrote.
    if (db.postgresql()) {
        QSqlQuery lock(db.db());
        lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(:key)"));
        lock.bindValue(QStringLiteral(":key"), kSchemaLockKey);
        if (!PoolDatabase::exec(lock, "schema lock", error))
            return false;
    }
    // kvl_schema must exist before version_of selects from it.
    if (!db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS kvl_schema (version INTEGER NOT NULL)"),
                 "schema version table", error))
        return false;
    int have = 0;
    if (!version_of(db, &have, error))
        return false;
    if (have > latest) {
        *error = QStringLiteral("the database has schema version %1, newer than this tool's %2; "
                                "update the tool on this station")
                     .arg(have)
                     .arg(latest);
        return false;
    }
    // When the database is already at the latest version, nothing is written.
    if (have == latest)
        return tx.commit(error);
    for (const Migration& step : steps) {
        if (step.version <= have)
            continue;
        // Statements are built at this point, so version_2's UUID is only made when that step
        // actually runs.
        for (const QString& sql : step.statements(db.postgresql())) {
            QString why;
            // The statement's own error is wrapped with the step and the version the database was
            // at before this call.
            if (!db.exec(sql, "statement", &why)) {
                *error = QStringLiteral("schema step to version %1 (%2) failed, the database "
                                        "stays at version %3: %4")
                             .arg(step.version)
                             .arg(QLatin1String(step.what))
                             .arg(have)
                             .arg(why);
                return false;
            }
        }
    }
    // The latest version is written once after all steps, not after each step.
    return write_version(db, have, latest, error) && tx.commit(error);
}

} // namespace pool_schema
