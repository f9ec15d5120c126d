#pragma once
// LineSettings: where a job's serial numbers come from and where its production records go when
// the station is part of a line. Part of the job record; the front ends fill it.

#include <QString>

struct LineSettings {
    QString pool_url;     // empty: serials from the configuration file's own counter
    QString series;       // the pool series the serials come from
    QString station;      // this station's name in the pool and in the records
    QString records_url;  // where every device's production record goes; empty: nowhere
    int lease = 0;        // serials per lease taken from the pool; 0: one take per device
    QString journal_path; // with a lease: the station's journal (LeasedSerials)
    QString notice;       // said to the operator when the job starts (the pool unreachable)

    bool uses_pool() const { return !pool_url.isEmpty(); }
};
