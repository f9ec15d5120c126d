#include "job_line.h"

#include "lib_log.h"

#include <QMutex>
#include <QMutexLocker>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

// One device's serial settled at a time per station, so a station holds at most one connection
// for them.
QMutex& results_lock() {
    static QMutex lock;
    return lock;
}

// Production records of devices that finish together go to their database in one transaction:
// one commit, and the disk syncs it costs, for all of them instead of one each. The first
// worker to come writes everything waiting on its own connection while later ones queue; every
// worker returns only when its own record is written or has failed. So a station still holds
// at most one connection for its records.
class RecordBatches {
public:
    struct Ticket {
        ProductionRecord record;
        bool done = false;
        QString error; // empty when written
    };
    using WriteBatch = std::function<void(const std::vector<Ticket*>&)>;

    static RecordBatches& instance() {
        static RecordBatches batches;
        return batches;
    }

    void write(const QString& url, Ticket* ticket, const WriteBatch& write_batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_[url].push_back(ticket);
        while (!ticket->done) {
            if (writing_.count(url) != 0) {
                finished_.wait(lock);
                continue;
            }
            writing_.insert(url);
            std::vector<Ticket*> batch;
            batch.swap(waiting_[url]);
            lock.unlock();
            bool thrown = false;
            try {
                write_batch(batch);
            } catch (...) {
                // The waiting workers must not wait for a writer that is gone.
                thrown = true;
            }
            lock.lock();
            for (Ticket* t : batch) {
                if (thrown && t->error.isEmpty())
                    t->error = QStringLiteral("the records could not be written");
                t->done = true;
            }
            writing_.erase(url);
            finished_.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::map<QString, std::vector<Ticket*>> waiting_;
    std::set<QString> writing_;
};

// Writes a batch into `db` (null: it could not be reached, `connect_error` says why): in one
// transaction, or, when that fails, one record at a time so that a record the database refuses
// fails alone.
void write_batch(PoolDatabase* db, const QString& connect_error,
                 const std::vector<RecordBatches::Ticket*>& batch) {
    if (!db) {
        for (RecordBatches::Ticket* t : batch)
            t->error = connect_error;
        return;
    }
    if (batch.size() > 1) {
        QString error;
        PoolTransaction tx(*db);
        bool written = tx.begin(&error);
        for (std::size_t i = 0; written && i < batch.size(); ++i)
            written = ProductionRecords(*db).add(batch[i]->record, &error);
        if (written && tx.commit(&error))
            return;
    }
    for (RecordBatches::Ticket* t : batch)
        ProductionRecords(*db).add(t->record, &t->error);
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

JobLine::JobLine(LineSettings settings) : settings_(std::move(settings)) {}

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

LeasedSerials* JobLine::leased(QString* error) {
    if (lease_)
        return lease_.get();
    LeaseSettings s;
    s.pool_url = settings_.pool_url;
    s.series = settings_.series;
    s.station = settings_.station;
    s.journal_path = settings_.journal_path;
    s.block = settings_.lease;
    auto opened = std::make_unique<LeasedSerials>();
    if (!opened->open(s, error))
        return nullptr;
    lease_ = std::move(opened);
    return lease_.get();
}

void JobLine::say(const QString& notice) {
    if (notice.isEmpty())
        return;
    // Once per state: every worker of the station would say it for every device.
    static QMutex lock;
    static QString last;
    QMutexLocker locked(&lock);
    if (notice == last)
        return;
    last = notice;
    std::fprintf(stderr, "kvlmp: %s\n", notice.toUtf8().constData());
    LIB_LOG(LOG_WARNING, "%s", notice.toUtf8().constData());
}

QString JobLine::finish_leased(bool pass, const QString& cause, ProductionRecord record) {
    record.station = settings_.station;
    if (record.recorded_at.isEmpty())
        record.recorded_at = PoolDatabase::now_text();
    QString error, notice;
    LeasedSerials* journal = leased(&error);
    bool kept = journal != nullptr;
    if (kept && current_) {
        kept = journal->settle(*current_, pass, cause, &record, &error, &notice);
    } else if (kept) {
        kept = journal->add_record(record, &error, &notice);
    }
    current_.reset();
    say(notice);
    if (kept)
        return {};
    LIB_LOG(LOG_WARNING, "Production record of %s not kept: %s",
            record.serial.isEmpty() ? "a device" : record.serial.toUtf8().constData(),
            error.toUtf8().constData());
    return QStringLiteral("%1: %2").arg(settings_.journal_path, error);
}

bool JobLine::take(PoolDevice device, PoolTake* take, QString* error) {
    current_.reset();
    if (settings_.lease > 0) {
        LeasedSerials* journal = leased(error);
        QString notice;
        if (!journal || !journal->take(device, take, error, &notice))
            return false;
        say(notice);
        current_ = *take;
        return true;
    }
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

QString JobLine::finish_device(bool pass, const QString& cause, ProductionRecord record) {
    if (settings_.lease > 0)
        return finish_leased(pass, cause, std::move(record));
    {
        QMutexLocker lock(&results_lock());
        settle_current(pass, cause);
        disconnect();
    }
    return write_record(std::move(record));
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

PoolDatabase* JobLine::connect_records(QString* error) {
    const bool shared = settings_.records_url == settings_.pool_url;
    return connect(shared ? &pool_ : &records_, settings_.records_url, error);
}

QString JobLine::write_record(ProductionRecord record) {
    if (settings_.records_url.isEmpty())
        return {};
    RecordBatches::Ticket ticket;
    ticket.record = std::move(record);
    ticket.record.station = settings_.station;
    // The time the device finished, not the time its batch was written.
    if (ticket.record.recorded_at.isEmpty())
        ticket.record.recorded_at = PoolDatabase::now_text();
    RecordBatches::instance().write(settings_.records_url, &ticket,
                                    [this](const std::vector<RecordBatches::Ticket*>& batch) {
                                        QString error;
                                        PoolDatabase* db = connect_records(&error);
                                        write_batch(db, error, batch);
                                        disconnect();
                                    });
    if (ticket.error.isEmpty())
        return {};
    LIB_LOG(LOG_WARNING, "Production record of %s not written: %s",
            ticket.record.serial.isEmpty() ? "a device" : ticket.record.serial.toUtf8().constData(),
            ticket.error.toUtf8().constData());
    return QStringLiteral("%1: %2").arg(settings_.records_url, ticket.error);
}
