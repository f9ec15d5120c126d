#pragma once
// The tables of a line's database and their version. kvl_schema holds one row: the version the
// tables follow. Every open creates what is missing and refuses a newer version, so an older
// tool never writes into tables it does not understand.
//
//   kvl_series  (name, pattern, counter, first_value, next_value, last_value, created_at)
//   kvl_serials (series, value, serial, station, ic_uuid, track_id, device_path, taken_at,
//                state issued|used|void, cause, settled_at)    one row per issued serial
//   kvl_records (id, recorded_at, station, ic_uuid, track_id, model, steps, firmware, serial,
//                efuse_uuid, result, failed_step, cause)       one row per produced device

#include <QString>

class PoolDatabase;

namespace pool_schema {

// Creates the tables when the database has none; false with the cause when it cannot, or when
// the database follows a newer schema than PoolDatabase::kSchemaVersion.
bool ensure(PoolDatabase& db, QString* error);
// For readers: true when the tables exist and follow a version this tool reads; false with the
// cause ("holds no production line tables", a newer version), changing nothing.
bool check(PoolDatabase& db, QString* error);

} // namespace pool_schema
