#pragma once
// The production-line gate both front ends pass before a job: where the job's serials come from
// and where its records go, checked before any device is touched.

#include "line_settings.h"
#include "pool_database.h"
#include "pool_settings.h"
#include "serial_pool.h"
#include "tool_settings_record.h"

#include <QString>

// The series a station on `pool` takes its serials from (the settings' series, or the pool's
// only one) and its state. False with the cause (the URL shown, never a password). A reader
// that only shows the state passes Missing::Refuse: it never creates a SQLite pool file.
bool pool_series_status(const PoolSettings& pool, SeriesStatus* status, QString* error,
                        PoolDatabase::Missing missing = PoolDatabase::Missing::Create);

// True when the PG step would get serials both from the pool and from the barcode scanner: the
// job cannot tell which one a device should carry.
bool two_serial_sources(const ToolSettingsRecord& settings, const PoolSettings& pool);

// Fills `line` for a job with `settings` on `station` (empty: the host name). With a pool: the
// pool is reached, its series resolved and able to issue a serial, and the PG step's
// configuration file has a SERIAL text to carry it. Without one: the records go to the
// station's local database. Empty when the job may start, else why it may not ("job refused:
// ..."); nothing has been done to a device either way.
QString prepare_line(const PoolSettings& pool, const QString& station,
                     const ToolSettingsRecord& settings, LineSettings* line);
