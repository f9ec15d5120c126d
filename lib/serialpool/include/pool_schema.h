#pragma once
// The tables of a line's database and their version. kvl_schema holds one row: the version the
// tables follow. The schema is an ordered list of steps, each bringing a database from the
// version before it to its own; every open applies the steps a database lacks, all in one
// transaction, and refuses a newer version, so an older tool never writes into tables it does
// not understand. A later version is one more step at the end of the list.
//
// Version 1:
//   kvl_series  (name, pattern, counter, first_value, next_value, last_value, created_at)
//   kvl_serials (series, value, serial, station, ic_uuid, track_id, device_path, taken_at,
//                state issued|used|void, cause, settled_at)    one row per issued serial
//   kvl_records (id, recorded_at, station, ic_uuid, track_id, model, steps, firmware, serial,
//                efuse_uuid, result, failed_step, cause)       one row per produced device
// Version 2:
//   kvl_pool    (id, created_at, leases_held_until, restored_at)  the pool's identity, one row
//   kvl_leases  (id, series, station, host, first_value, last_value, leased_at, expires_at,
//                state leased|returned|expired, ended_at, contact_at, backlog, received_entry)
//                                                             one row per block leased to a station
//   kvl_serials + lease_id (the lease the serial came from; state "leased" until its outcome)
//   kvl_records + journal_id (unique: the station journal's entry the record came from)
//   indexes for the dashboard: records and serials by time, by station, by serial, by IC uuid,
//   records by eFuse UUID

#include <QString>
#include <QStringList>

#include <vector>

class PoolDatabase;

namespace pool_schema {

// One step: the statements that bring a database from version - 1 to version.
struct Migration {
    int version;
    const char* what;
    QStringList (*statements)(bool postgresql);
};

// This tool's steps, oldest first, numbered 1, 2, ...; the last is PoolDatabase::kSchemaVersion.
const std::vector<Migration>& migrations();

// Brings the database up to the last of `steps` (this tool's by default): a new database gets
// every step, an older one the steps it lacks, in order, in one transaction with the version row
// (a failing step leaves the database as it was). False with the cause when a step fails or the
// database follows a newer schema than the last step.
bool ensure(PoolDatabase& db, QString* error);
bool ensure(PoolDatabase& db, const std::vector<Migration>& steps, QString* error);

// For readers: true when the database holds the tables in a version this tool reads; false with
// the cause (no tables yet, or a newer version), changing nothing.
bool check(PoolDatabase& db, QString* error);

// The version the database follows (0: none yet); false with the cause.
bool version_of(PoolDatabase& db, int* version, QString* error);

} // namespace pool_schema
