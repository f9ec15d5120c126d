#pragma once
// JobLine: an update worker's link to its line's database: the serials it takes from the pool
// and the production record of each device. Created, used and destroyed on the worker's thread
// (Qt SQL connections belong to one thread).
//
// A line has hundreds of workers (20 stations x 32 devices) and a server serves about a hundred
// connections, so a worker holds none between its operations: each take and each device's
// result connects, works and disconnects (the schema is checked on the first connection only).
// A station settles its serials one at a time and writes the records of devices that finish
// together in one transaction (one commit instead of one per device); its takes are already one
// at a time under the PG step's lock. A pool that comes back thus serves the worker's next
// device.

#include "line_settings.h"

#include "disklist.h"

#include "leased_serials.h"
#include "pool_database.h"
#include "production_records.h"
#include "serial_pool.h"

#include <QString>

#include <memory>
#include <optional>

// The device as the pool and the records name it (IC uuid and track id in hex, empty when the
// device has none), without a station.
PoolDevice pool_device(const Dlist::DEVICE_INF& device);

class JobLine {
public:
    explicit JobLine(LineSettings settings);
    ~JobLine();
    JobLine(const JobLine&) = delete;
    JobLine& operator=(const JobLine&) = delete;

    bool uses_pool() const { return settings_.uses_pool(); }

    // Takes the next serial of the series for `device` (its station is set here). False with
    // the cause and nothing taken.
    bool take(PoolDevice device, PoolTake* take, QString* error);
    // The device's end: settles the serial taken for it, if any (used on PASS, void with the
    // cause on FAIL; a pool lost by now leaves it issued, never to be issued again), then writes
    // its production record (station set here). Failures are logged; the device's result
    // stands. Returns why the production record could not be written, empty when it was (or
    // when the line keeps none).
    QString finish_device(bool pass, const QString& cause, ProductionRecord record);

private:
    // With a lease: the station's journal, opened on first use; null with the cause.
    LeasedSerials* leased(QString* error);
    QString finish_leased(bool pass, const QString& cause, ProductionRecord record);
    void say(const QString& notice);
    void settle_current(bool pass, const QString& cause);
    QString write_record(ProductionRecord record);
    PoolDatabase* connect_records(QString* error);
    PoolDatabase* connect(std::unique_ptr<PoolDatabase>* db, const QString& url, QString* error);
    void disconnect();

    LineSettings settings_;
    std::unique_ptr<PoolDatabase> pool_;
    std::unique_ptr<PoolDatabase> records_; // null when the records go into the pool's database
    std::optional<PoolTake> current_;
    std::unique_ptr<LeasedSerials> lease_;
};
