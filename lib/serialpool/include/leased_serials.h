#pragma once
// LeasedSerials: a station's serials from blocks the pool leases to it, through a local journal.
//
// The journal is a SQLite file beside the station. It holds the station's leases and one entry
// for every serial it takes and every device's outcome and production record, each committed
// durably (synchronous FULL) before the serial is handed out: a station killed at any moment
// finds in it every serial it may have written to a chip. A serial taken but without an outcome
// when the journal is opened again (the station was stopped) is void, never taken again.
//
// Takes come from the journal; the pool is asked only for a new block (a lease, one
// transaction) and to receive the entries, each once: a record carries its journal id, which
// the pool keeps unique. When the pool cannot be reached the station goes on from its lease
// (notice: "pool unreachable: N serials left in the lease") and sends everything when it is
// back. A lease the pool lost (restored from an older copy) is recorded again from the journal
// before anything else, and the series' next value moves past every block the journal has seen.
//
// The journal is bound to its station, its host and its pool: opened by another station or
// host, or meeting another pool, it is refused. One process at a time uses a journal (a lock
// file beside it); within that process each thread opens a LeasedSerials of its own.

#include "pool_database.h"
#include "production_records.h"
#include "serial_pool.h"

#include <QString>

#include <memory>

struct LeaseSettings {
    QString pool_url;
    QString series;
    QString station;
    QString host;         // empty: this machine's id
    QString journal_path; // the journal's SQLite file
    int block = 64;       // serials per lease
    int expiry_minutes = 7 * 24 * 60;
};

class LeasedSerials {
public:
    LeasedSerials();
    ~LeasedSerials();
    LeasedSerials(const LeasedSerials&) = delete;
    LeasedSerials& operator=(const LeasedSerials&) = delete;

    // This machine's id, the default host of a journal.
    static QString machine_host();
    // Reads a journal without opening it for takes: the serials left in its leases (of
    // `series`; any series when empty, which is then set). False when it cannot be read.
    static bool serials_left(const QString& journal_path, QString* series, qint64* left);

    // Opens (creates) the journal and checks that it belongs to this station and host; voids
    // the serials an earlier process took without an outcome. The pool is not contacted. False
    // with the cause.
    bool open(const LeaseSettings& settings, QString* error);

    // The next serial for `device`, durable in the journal before it returns. A new lease is
    // taken when none is left (and early, at a device's end, when little is left). False with the
    // cause when no serial is left and the pool cannot lease one. *notice (may be null) gets "pool
    // unreachable: N serials left in the lease" when the pool could not be reached, else is
    // cleared.
    bool take(PoolDevice device, PoolTake* take, QString* error, QString* notice = nullptr);
    // The device's outcome and its production record (may be null), durable in the journal,
    // then sent to the pool if it can be reached (*notice as for take).
    bool settle(const PoolTake& take, bool pass, const QString& cause,
                const ProductionRecord* record, QString* error, QString* notice = nullptr);
    // A production record of a device that took no serial.
    bool add_record(const ProductionRecord& record, QString* error, QString* notice = nullptr);

    // Sends every entry the pool has not received (after recording again any lease it lost);
    // false with the cause when the pool cannot be reached or refuses.
    bool upload(QString* error);
    // Returns the station's leases: sends the entries, then the serials not taken become void
    // at the pool. A lease is no longer taken from once asked to return, even when the pool
    // cannot be reached (the return is done at the next contact).
    bool return_leases(QString* error);

    // Serials left in the station's leases.
    qint64 left();
    // Entries the pool has not received.
    qint64 backlog();
    // "pool unreachable: N serials left in the lease".
    QString unreachable_notice();

    const LeaseSettings& settings() const { return settings_; }

private:
    struct Impl;
    bool contact(PoolDatabase* pool, QString* error);
    bool new_lease(int count, QString* error);
    bool take_from_journal(const PoolDevice& device, PoolTake* take, bool* none, QString* error);
    bool upload_on(PoolDatabase& pool, QString* error);
    bool send_returns(PoolDatabase& pool, QString* error);
    void after_write(QString* notice);

    LeaseSettings settings_;
    std::unique_ptr<Impl> impl_;
};
