#pragma once
// SerialPool: the named serial series of a line, on a PoolDatabase.
//
// A take is one transaction: the series row's next value moves up by one (UPDATE ... RETURNING,
// which holds the row until the commit) and the issued serial is recorded with the station and
// the device. Whatever the number of processes and stations, no value is ever issued twice and
// none is handed out before the commit. A value whose device then fails is kept as "void" with
// its cause, never issued again.

#include "pool_database.h"
#include "production_records.h"
#include "serial_pattern.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The device a serial goes to.
struct PoolDevice {
    QString station;
    QString ic_uuid;  // hex, empty when unknown
    QString track_id; // hex, empty when unknown
    QString path;
};

struct PoolTake {
    QString series;
    qint64 value = 0;
    QString serial;           // the SERIAL text with the value, markers included
    qint64 journal_entry = 0; // a leased serial: its entry in the station's journal; else 0
};

struct SeriesStatus {
    QString name;
    QString pattern;
    qint64 first_value = 0;
    qint64 next_value = 0;
    qint64 last_value = 0;
    QString next_serial; // empty when the series is exhausted
    qint64 issued = 0;   // every value taken so far, void ones included
    qint64 used = 0;     // devices that passed
    qint64 void_count = 0;
};

// A block of consecutive values of one series leased to one station (kvl_leases). Its serials
// are issued when the block is: they never go to another station, whether the lease is used up,
// returned or expired.
struct PoolLease {
    QString id; // chosen by the station (its journal names the lease before the pool has it)
    QString series;
    QString pattern;
    QString station;
    QString host;
    qint64 first_value = 0;
    qint64 last_value = 0;
    QString leased_at;
    QString expires_at;
    QString state; // leased, returned, expired
    // The last journal entry of the lease the pool has received: should the pool be restored
    // from an older copy, the station sends again what comes after it.
    qint64 received_entry = 0;
};

// What a station's journal sends for one device: the outcome of its serial (none when the
// device failed before taking one) and its production record, under the journal's id for it.
struct LeaseUse {
    QString journal_id; // "<journal uuid>:<entry>", unique across the line
    qint64 entry = 0;   // the entry's number in its journal
    QString lease_id;   // empty: no serial
    QString series;
    qint64 value = 0;
    bool used = false; // else void
    QString cause;
    PoolDevice device;
    QString settled_at;
    bool has_record = false;
    ProductionRecord record;
};

// One station's leases as the pool knows them.
struct StationLeases {
    QString station;
    qint64 leases = 0;    // leases not returned nor expired
    qint64 leased = 0;    // serials of those leases
    qint64 awaiting = 0;  // serials of any lease whose outcome the pool has not received
    qint64 backlog = 0;   // journal entries not yet sent, as the station said at last contact
    QString last_contact; // empty: never
};

class SerialPool {
public:
    explicit SerialPool(PoolDatabase& db);

    // Creates series `name` from a SERIAL text; its first value is `start`, or the text's own
    // counter + 1 (the serial the file counter would give next) when start is negative. False
    // with the cause when the series exists, the text has no usable counter, or start does not
    // fit the counter's width.
    bool init_series(const QString& name, const QString& serialText, qint64 start, QString* error);

    // Every series, by name; false with the cause.
    bool status(std::vector<SeriesStatus>* series, QString* error);
    // The names of the series; false with the cause.
    bool series_names(QStringList* names, QString* error);
    // One series; false when it does not exist or cannot be read.
    bool series_status(const QString& name, SeriesStatus* status, QString* error);

    // Issues the next serial of `series` to `device`, committed before it returns. False with
    // the cause ("serial counter exhausted" when the width is used up; the database's text when
    // the pool is lost) and nothing issued.
    bool take(const QString& series, const PoolDevice& device, PoolTake* take, QString* error);

    // The device's outcome: "used" when it passed, else "void" with the cause.
    bool settle(const PoolTake& take, bool pass, const QString& cause, QString* error);

    // The series' next value (0 when there is no such series); false with the cause.
    bool next_value(const QString& series, qint64* next, QString* error);
    // The pool's identity (schema version 2 on); false with the cause.
    bool pool_id(QString* id, QString* error);
    // When the pool was last declared restored from a copy (hold_leases); empty: never.
    bool restored_at(QString* at, QString* error);

    // Leases `count` values of `series` to `station` on `host` under `lease_id`, in one
    // transaction: the series' next value moves past the block (and first past `seen_next`, the
    // highest next value the station has seen, should the pool have been restored from an older
    // copy), the lease is recorded and each of its serials is recorded as "leased". A block
    // shorter than count when the series ends; "serial counter exhausted" when it has ended. A
    // lease id the pool holds already (the station asking again after a lost answer) gives that
    // lease back.
    bool lease(const QString& series, const QString& station, const QString& host,
               const QString& lease_id, int count, int expiry_minutes, qint64 seen_next,
               PoolLease* lease, QString* error);
    // The lease `id`; *found false when the pool does not hold it.
    bool find_lease(const QString& id, PoolLease* lease, bool* found, QString* error);
    // Records a lease the pool lost (restored from a copy older than the lease) as the
    // station's journal holds it, and moves the series' next value past it. False when any of
    // its values is recorded for something else.
    bool register_lease(const PoolLease& lease, QString* error);
    // Sends a journal's entries in one transaction: each serial's outcome (a lease's own
    // serials only, whatever the lease's state: a station's part of an expired lease still
    // counts) and each record once (a journal id already recorded is skipped). `backlog` is what
    // the journal still holds after them.
    bool upload(const QString& station, const QString& host, const std::vector<LeaseUse>& uses,
                qint64 backlog, QString* error);
    // Ends a lease of `station`: the serials whose outcome the pool has not received become
    // void ("lease returned"); only the lease's station may return it.
    bool return_lease(const QString& id, const QString& station, const QString& host,
                      QString* error);
    // Ends every lease past its time as "expired": its serials without an outcome become void.
    bool expire_leases(int* expired, QString* error);
    // After a restore from an older copy: no new lease for `seconds`, while the stations that
    // hold leases the copy lacks record them again (each does at its first contact).
    bool hold_leases(int seconds, QString* error);
    // The leases per station, by name.
    bool lease_status(std::vector<StationLeases>* stations, QString* error);

private:
    bool end_lease(const QString& id, const QString& state, const QString& cause, QString* error);

    PoolDatabase& db_;
};
