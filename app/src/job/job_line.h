#pragma once
// JobLine: an update worker's link to its line's database: the serials it takes from the pool
// and the production record of each device. Created, used and destroyed on the worker's thread
// (Qt SQL connections belong to one thread); it connects on first use, and again after a
// failure, so a pool that comes back serves the worker's next device.

#include "line_settings.h"

#include "disklist.h"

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
    explicit JobLine(const LineSettings& settings);
    ~JobLine();
    JobLine(const JobLine&) = delete;
    JobLine& operator=(const JobLine&) = delete;

    bool uses_pool() const { return settings_.uses_pool(); }

    // Takes the next serial of the series for `device` (its station is set here). False with
    // the cause and nothing taken.
    bool take(PoolDevice device, PoolTake* take, QString* error);
    // Settles the serial taken for the current device, if any: used on PASS, void with the
    // cause on FAIL. A pool lost by now leaves the serial issued, never to be issued again; that
    // is logged.
    void settle_current(bool pass, const QString& cause);
    // Writes the device's production record (station set here). A failure is logged; the
    // device's result stands.
    void record(ProductionRecord record);

private:
    PoolDatabase* connect(std::unique_ptr<PoolDatabase>* db, const QString& url, QString* error);

    LineSettings settings_;
    std::unique_ptr<PoolDatabase> pool_;
    std::unique_ptr<PoolDatabase> records_; // null when the records go into the pool's database
    std::optional<PoolTake> current_;
};
