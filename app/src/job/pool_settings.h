#pragma once
// The serial-pool choice of a station, kept in the tool's ini file (group "SERIAL_POOL") beside
// the tool settings: the pool URL (never a password, see PoolUrl) and the series. With a pool
// set, the configuration file's serial counter is left alone.

#include <QString>

struct PoolSettings {
    QString url;    // empty: no pool
    QString series; // empty: the pool's only series
    int lease = 0;  // serials per lease (a block taken at once, see LeasedSerials); 0: none
};

PoolSettings load_pool_settings(const QString& iniPath);
// False with the cause in *error; the ini is then unchanged.
bool save_pool_settings(const QString& iniPath, const PoolSettings& settings, QString* error);

// The local database that keeps the production records of a station without a pool.
QString local_records_url();
// The journal of a station's leases, beside the station.
QString lease_journal_path();
