#include "job_line.h"

#include "lib_log.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// One device's results at a time per station, so a station holds at most one connection for
// them.
QMutex& results_lock() {
    static QMutex lock;
    return lock;
}

} // namespace

PoolDevice pool_device(const Dlist::DEVICE_INF& device) {
    PoolDevice d;
    if (device.ic_uuid() != Dlist::kNoIcUuid)
        d.ic_uuid = QString::asprintf("%08x", device.ic_uuid());
    if (device.track_id() != 0)
        d.track_id = QString::asprintf("%08x", device.track_id());
    d.path = QString::fromStdString(device.string_data(Dlist::UDK_PATH));
    return d;
}

JobLine::JobLine(const LineSettings& settings) : settings_(settings) {}

JobLine::~JobLine() = default;

PoolDatabase* JobLine::connect(std::unique_ptr<PoolDatabase>* db, const QString& url,
                               QString* error) {
    if (*db)
        return (*db)->is_open() || (*db)->reopen(error) ? db->get() : nullptr;
    PoolUrl parsed;
    if (!PoolUrl::parse(url, &parsed, error))
        return nullptr;
    auto opened = std::make_unique<PoolDatabase>();
    if (!opened->open(parsed, error))
        return nullptr;
    *db = std::move(opened);
    return db->get();
}

void JobLine::disconnect() {
    if (pool_)
        pool_->close();
    if (records_)
        records_->close();
}

bool JobLine::take(PoolDevice device, PoolTake* take, QString* error) {
    current_.reset();
    PoolDatabase* db = connect(&pool_, settings_.pool_url, error);
    if (!db)
        return false;
    device.station = settings_.station;
    const bool taken = SerialPool(*db).take(settings_.series, device, take, error);
    disconnect();
    if (taken)
        current_ = *take;
    return taken;
}

void JobLine::finish_device(bool pass, const QString& cause, ProductionRecord record) {
    QMutexLocker lock(&results_lock());
    settle_current(pass, cause);
    write_record(std::move(record));
    disconnect();
}

void JobLine::settle_current(bool pass, const QString& cause) {
    if (!current_)
        return;
    const PoolTake take = *current_;
    current_.reset();
    QString error;
    PoolDatabase* db = connect(&pool_, settings_.pool_url, &error);
    if (db && SerialPool(*db).settle(take, pass, cause, &error))
        return;
    LIB_LOG(LOG_WARNING, "Serial %s (%s %lld) stays issued without its result: %s",
            take.serial.toUtf8().constData(), take.series.toUtf8().constData(),
            static_cast<long long>(take.value), error.toUtf8().constData());
}

void JobLine::write_record(ProductionRecord record) {
    if (settings_.records_url.isEmpty())
        return;
    record.station = settings_.station;
    const bool shared = settings_.records_url == settings_.pool_url;
    std::unique_ptr<PoolDatabase>& slot = shared ? pool_ : records_;
    QString error;
    PoolDatabase* db = connect(&slot, settings_.records_url, &error);
    if (db && ProductionRecords(*db).add(record, &error))
        return;
    LIB_LOG(LOG_WARNING, "Production record of %s not written: %s",
            record.serial.isEmpty() ? "a device" : record.serial.toUtf8().constData(),
            error.toUtf8().constData());
}
