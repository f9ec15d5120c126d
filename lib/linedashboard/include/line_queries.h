#pragma once
// LineQueries: what a line supervisor asks of the line's database (production records, serial
// series and issued serials), answered by SQL on a read-only PoolDatabase. Every value reaches
// the database as a bound parameter; every answer is bounded in rows.
//
// Times are the records' own text form (PoolDatabase::now_text(): UTC, ISO 8601 with
// milliseconds), so comparing texts compares times on SQLite and PostgreSQL alike.

#include "pool_database.h"
#include "production_records.h"
#include "serial_pool.h"

#include <QString>

#include <utility>
#include <vector>

// Which records a question is about.
struct LineFilter {
    QString from;    // records at or after this time; empty: no lower bound
    QString to;      // records before this time; empty: no upper bound
    QString station; // empty: every station
    QString series;  // empty: every series (a record belongs to the series its serial came from)
};

struct StationView {
    QString name;
    QString last_seen; // the station's latest record or serial taken, any time
    qint64 devices_last_hour = 0;
    qint64 devices = 0; // records in the filter's range
    qint64 passed = 0;
    bool running = false; // seen within kRunningWindowSeconds of `now`
};

// First-pass and last-pass yield of a group of chips, a chip being an IC uuid (a record
// without one counts as a chip of its own). First pass: the chip's first record passed; last
// pass: its latest record passed. A chip that failed, then passed, counts against the first
// and for the last.
struct YieldRow {
    QString key; // the day ("2026-12-16", UTC) or the station
    qint64 devices = 0;
    qint64 first_pass = 0;
    qint64 last_pass = 0;
};

struct FailingStep {
    QString step; // the failed step's name; "" when the record names none
    qint64 failures = 0;
    std::vector<std::pair<QString, qint64>> causes; // most frequent first
};

struct ThroughputRow {
    QString hour; // "2026-12-16T10" (UTC)
    qint64 devices = 0;
    qint64 passed = 0;
};

struct SeriesView {
    SeriesStatus status;        // all time
    qint64 remaining = 0;       // values left before the counter would run out
    qint64 issued_in_range = 0; // serials taken in the filter's range (and station)
    qint64 void_in_range = 0;
};

struct IssuedSerial {
    QString series;
    qint64 value = 0;
    QString serial;
    QString station;
    QString ic_uuid;
    QString taken_at;
    QString state; // issued, used or void
    QString cause;
};

struct DeviceHistory {
    std::vector<ProductionRecord> records; // oldest first
    std::vector<IssuedSerial> serials;     // oldest first
};

enum class DeviceKey { Serial, IcUuid, EfuseUuid };

class LineQueries {
public:
    static constexpr int kRunningWindowSeconds = 600;
    static constexpr int kMaxRows = 1000;          // rows of any list
    static constexpr int kMaxHistoryRecords = 200; // records of one device's history
    static constexpr int kMaxCauses = 5;           // causes listed per failing step

    explicit LineQueries(PoolDatabase& db);

    // Stations with a record or a serial taken in the range; `now` in now_text() form.
    bool stations(const LineFilter& filter, const QString& now, std::vector<StationView>* rows,
                  QString* error);
    bool yield_by_day(const LineFilter& filter, std::vector<YieldRow>* rows, QString* error);
    // Per station, each station's own attempts on a chip.
    bool yield_by_station(const LineFilter& filter, std::vector<YieldRow>* rows, QString* error);
    // The `limit` steps that failed most, with their most frequent causes.
    bool failing_steps(const LineFilter& filter, int limit, std::vector<FailingStep>* rows,
                       QString* error);
    // Devices recorded per hour of the range, hours without any left out.
    bool throughput(const LineFilter& filter, std::vector<ThroughputRow>* rows, QString* error);
    // Every series (or the filter's one), with the serials of the range.
    bool series(const LineFilter& filter, std::vector<SeriesView>* rows, QString* error);
    // Everything known of the chip(s) a serial (with or without its "+" markers), an IC uuid or
    // an eFuse UUID names (uuids in any letter case), all time.
    bool device_history(DeviceKey key, const QString& value, DeviceHistory* history,
                        QString* error);

    // Whether the connection's role may change the line's tables (PostgreSQL: a superuser, or
    // any INSERT, UPDATE, DELETE or TRUNCATE right on them). A read-only SQLite connection
    // cannot.
    bool role_can_write(bool* writable, QString* error);

private:
    bool yield_by(const QString& group, const QString& partition, const LineFilter& filter,
                  std::vector<YieldRow>* rows, QString* error);

    PoolDatabase& db_;
};
