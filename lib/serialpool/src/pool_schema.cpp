#include "pool_schema.h"

#include "pool_database.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace pool_schema {

namespace {

// Serialises schema creation between stations that open a new PostgreSQL pool at once (CREATE
// TABLE IF NOT EXISTS alone races there). Any fixed number will do; this one spells "KVLP".
constexpr qint64 kSchemaLockKey = 0x4b564c50;

QStringList create_statements(bool postgresql) {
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

// Indexes for the supervisor's questions (a station's latest devices, a chip's history, the
// serials of a time range), added to version 1 databases as they are opened: they change no
// table, so the version stays.
const QStringList& reader_indexes() {
    static const QStringList statements = {
        QStringLiteral("CREATE INDEX IF NOT EXISTS kvl_records_station ON kvl_records "
                       "(station, recorded_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS kvl_records_ic ON kvl_records (ic_uuid)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS kvl_records_efuse ON kvl_records (efuse_uuid)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS kvl_serials_time ON kvl_serials (taken_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS kvl_serials_ic ON kvl_serials (ic_uuid)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS kvl_serials_serial ON kvl_serials (serial)"),
    };
    return statements;
}

bool create_reader_indexes(PoolDatabase& db, QString* error) {
    for (const QString& sql : reader_indexes()) {
        if (!db.exec(sql, "schema index", error))
            return false;
    }
    return true;
}

QString newer_version(int have) {
    return QStringLiteral("the database has schema version %1, newer than this tool's "
                          "%2; update the tool on this station")
        .arg(have)
        .arg(PoolDatabase::kSchemaVersion);
}

} // namespace

bool check(PoolDatabase& db, QString* error) {
    QSqlQuery version(db.db());
    version.prepare(QStringLiteral("SELECT MAX(version) FROM kvl_schema"));
    if (!version.exec() || !version.next() || version.value(0).isNull()) {
        *error = QStringLiteral("it holds no production line tables (kvlmp pool init or a "
                                "station's first job creates them)");
        return false;
    }
    const int have = version.value(0).toInt();
    if (have > PoolDatabase::kSchemaVersion) {
        *error = newer_version(have);
        return false;
    }
    return true;
}

bool ensure(PoolDatabase& db, QString* error) {
    PoolTransaction tx(db);
    if (!tx.begin(error))
        return false;
    if (db.postgresql()) {
        QSqlQuery lock(db.db());
        lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(:key)"));
        lock.bindValue(QStringLiteral(":key"), kSchemaLockKey);
        if (!PoolDatabase::exec(lock, "schema lock", error))
            return false;
    }
    if (!db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS kvl_schema (version INTEGER NOT NULL)"),
                 "schema version table", error))
        return false;
    QSqlQuery version(db.db());
    version.prepare(QStringLiteral("SELECT MAX(version) FROM kvl_schema"));
    if (!PoolDatabase::exec(version, "schema version", error))
        return false;
    const QVariant found = version.next() ? version.value(0) : QVariant();
    version.finish();
    if (!found.isNull()) {
        const int have = found.toInt();
        if (have > PoolDatabase::kSchemaVersion) {
            *error = newer_version(have);
            return false;
        }
        // Version 1 is the only one so far: nothing to migrate.
        return create_reader_indexes(db, error) && tx.commit(error);
    }
    for (const QString& sql : create_statements(db.postgresql())) {
        if (!db.exec(sql, "schema", error))
            return false;
    }
    if (!create_reader_indexes(db, error))
        return false;
    QSqlQuery insert(db.db());
    insert.prepare(QStringLiteral("INSERT INTO kvl_schema (version) VALUES (:v)"));
    insert.bindValue(QStringLiteral(":v"), PoolDatabase::kSchemaVersion);
    if (!PoolDatabase::exec(insert, "schema version", error))
        return false;
    return tx.commit(error);
}

} // namespace pool_schema
