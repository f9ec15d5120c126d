/*
 * Keeps a station's leased serials in a local SQLite journal and passes its entries on to the
 * pool. open() binds the journal to one station and host under a lock file shared by the process,
 * and voids the takes an earlier process left open. take() hands out the next value of an active
 * lease and asks the pool for a new block through new_lease() when none is left. settle() and
 * add_record() write one entry each, then after_write() tries upload(): contact the pool, record
 * again the leases it lacks, send the unsent entries in batches, and carry out requested returns.
 * A lease goes pending, then active, then done, or returning, then returned; an entry goes from
 * taken to used or void, or is a 'record', and is marked uploaded only after the pool's
 * transaction succeeded.
 */
#include "leased_serials.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The SQLite busy timeout of a journal opened by open(): a statement waits up to 30 s for another
// connection's write lock before it fails.
constexpr int kJournalBusyMs = 30000;
// A lease that ends within this time is no longer taken from: the pool may expire it first.
constexpr qint64 kExpiryMarginSeconds = 60;
// Entries sent to the pool in one transaction.
constexpr int kUploadBatch = 500;

// After the pool could not be reached, a station does not try again on its own for this long
// (a take must not wait for a connection's time-out each time); upload() always tries.
constexpr qint64 kRetryAfterMs = 5000;
// Shared by every LeasedSerials in the process. contact() sets it to the time of a failed pool
// open and back to 0 after a successful one.
std::atomic<qint64> g_unreachable_since{0};

// Milliseconds since the epoch, the unit of g_unreachable_since and kRetryAfterMs.
qint64 now_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

// True when no failure is recorded or kRetryAfterMs has passed since it. Example: a failure at
// 10000 ms, then a call at 14000 gives 4000 < 5000, so false; a call at 15000 gives true. Only
// after_write() consults it.
bool may_try_pool() {
    const qint64 since = g_unreachable_since.load();
    return since == 0 || now_ms() - since >= kRetryAfterMs;
}

// One random id per process, made on the first call. Takes and pending leases carry it, so open()
// and upload_on() can tell this process's rows from those of an earlier process.
QString session_id() {
    static const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return id;
}

// A new Qt SQL connection name on each call. The atomic counter keeps names unique across threads,
// and no name is used twice within the process.
QString connection_name() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("kvl_journal_%1").arg(counter++);
}

// Same form as PoolDatabase::now_text(), so comparing it with the text in expires_at compares
// times.
QString time_text(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The journal's lock, held by one process at a time: shared by the process's threads.
class JournalLocks {
public:
    // Function-local static: one registry per process, built on first use.
    static JournalLocks& instance() {
        static JournalLocks locks;
        return locks;
    }
    // Reference-counted per path. Only the first acquire in the process takes the QLockFile
    // (waiting up to 2000 ms); later ones only add to refs. On failure the entry is erased, so a
    // later call tries the file again.
    bool acquire(const QString& path, QString* error) {
        std::lock_guard<std::mutex> guard(mutex_);
        Held& held = held_[path];
        if (held.refs == 0) {
            held.lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
            held.lock->setStaleLockTime(0);
            bool locked = held.lock->tryLock(2000);
            qint64 pid = 0;
            QString host, app;
            // A process killed while it wrote its lock leaves it empty: no process holds it.
            if (!locked && !held.lock->getLockInfo(&pid, &host, &app) &&
                held.lock->removeStaleLockFile())
                locked = held.lock->tryLock(2000);
            // pid and host come from getLockInfo(); they stay 0 and empty when the lock's
            // information could not be read.
            if (!locked) {
                *error = QStringLiteral("the journal %1 is in use by process %2 on %3")
                             .arg(path)
                             .arg(pid)
                             .arg(host);
                held_.erase(path);
                return false;
            }
        }
        ++held.refs;
        return true;
    }
    // An unknown path is ignored. When the last holder releases, erasing the entry destroys the
    // QLockFile, which unlocks the file.
    void release(const QString& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto it = held_.find(path);
        if (it == held_.end())
            return;
        if (--it->second.refs == 0)
            held_.erase(it);
    }

private:
    // The lock is owned once per path; refs counts the LeasedSerials of this process that hold it.
    struct Held {
        std::unique_ptr<QLockFile> lock;
        int refs = 0;
    };
    std::mutex mutex_;
    std::map<QString, Held> held_;
};

// The JSON kept in entries.record. The database id is left out: the pool assigns its own.
QJsonObject record_json(const ProductionRecord& r) {
    return QJsonObject{{"recorded_at", r.recorded_at},
                       {"station", r.station},
                       {"ic_uuid", r.ic_uuid},
                       {"track_id", r.track_id},
                       {"model", r.model},
                       {"steps", r.steps},
                       {"firmware", r.firmware},
                       {"serial", r.serial},
                       {"efuse_uuid", r.efuse_uuid},
                       {"result", r.result},
                       {"failed_step", r.failed_step},
                       {"cause", r.cause}};
}

ProductionRecord record_from(const QString& text) {
    // Text that does not parse gives an empty object, so every field of the record comes back
    // empty.
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    ProductionRecord r;
    r.recorded_at = o["recorded_at"].toString();
    r.station = o["station"].toString();
    r.ic_uuid = o["ic_uuid"].toString();
    r.track_id = o["track_id"].toString();
    r.model = o["model"].toString();
    r.steps = o["steps"].toString();
    r.firmware = o["firmware"].toString();
    r.serial = o["serial"].toString();
    r.efuse_uuid = o["efuse_uuid"].toString();
    r.result = o["result"].toString();
    r.failed_step = o["failed_step"].toString();
    r.cause = o["cause"].toString();
    return r;
}

} // namespace

// name stays empty until open() adds the connection, which tells the destructor whether there is
// one to remove. path is the absolute path and the key in JournalLocks. locked says whether the
// destructor must release it. journal_id is the uuid from meta that prefixes each journal id sent
// to the pool.
struct LeasedSerials::Impl {
    QString name;
    QString path;
    bool locked = false;
    QString journal_id;
    // The pool was declared restored since this journal's last contact: every lease it holds is
    // checked, not only the open ones.
    QString restored_at;

    // The false argument looks up the named connection without opening it again.
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }

    // The error has the form "journal <path>: <what>: <driver text>", naming the journal and the
    // step that failed.
    bool exec(QSqlQuery& q, const char* what, QString* error) const {
        if (q.exec())
            return true;
        *error = QStringLiteral("journal %1: %2: %3")
                     .arg(path, QLatin1String(what), q.lastError().text().trimmed());
        return false;
    }
    bool exec(const QString& sql, const char* what, QString* error) const {
        QSqlQuery q(db());
        if (q.exec(sql))
            return true;
        *error = QStringLiteral("journal %1: %2: %3")
                     .arg(path, QLatin1String(what), q.lastError().text().trimmed());
        return false;
    }
    // BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
    struct Tx {
        const Impl& impl;
        bool open = false;
        explicit Tx(const Impl& i) : impl(i) {}
        // Rolls back when begin() succeeded and commit() did not, so any early return inside a
        // Tx's scope undoes the statements it ran.
        ~Tx() {
            if (open) {
                QString ignored;
                impl.exec(QStringLiteral("ROLLBACK"), "rollback", &ignored);
            }
        }
        // BEGIN IMMEDIATE takes the write lock at the start, waiting up to the busy timeout,
        // instead of failing at the commit.
        bool begin(QString* error) {
            open = impl.exec(QStringLiteral("BEGIN IMMEDIATE"), "begin", error);
            return open;
        }
        // open is cleared only after a successful COMMIT; after a failed one the destructor still
        // rolls back.
        bool commit(QString* error) {
            if (!impl.exec(QStringLiteral("COMMIT"), "commit", error))
                return false;
            open = false;
            return true;
        }
    };

    // A missing key gives an empty value and true, so callers read an empty value as not set yet,
    // as open() does with journal_id and contact() with pool_id.
    bool meta(const QString& key, QString* value, QString* error) const {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = :k"));
        q.bindValue(QStringLiteral(":k"), key);
        if (!exec(q, "meta", error))
            return false;
        *value = q.next() ? q.value(0).toString() : QString();
        return true;
    }
    // Each key is the primary key, so INSERT OR REPLACE keeps one row per key.
    bool set_meta(const QString& key, const QString& value, QString* error) const {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (:k, :v)"));
        q.bindValue(QStringLiteral(":k"), key);
        q.bindValue(QStringLiteral(":v"), value);
        return exec(q, "meta", error);
    }
};

LeasedSerials::LeasedSerials() : impl_(std::make_unique<Impl>()) {}

// The QSqlDatabase handle lives in an inner scope so that it is destroyed before removeDatabase()
// runs, as Qt requires. The lock is released last, after the connection is gone.
LeasedSerials::~LeasedSerials() {
    if (!impl_->name.isEmpty()) {
        {
            QSqlDatabase db = impl_->db();
            db.close();
        }
        QSqlDatabase::removeDatabase(impl_->name);
    }
    if (impl_->locked)
        JournalLocks::instance().release(impl_->path);
}

// machineUniqueId() can be empty on some systems; the host name is used then.
QString LeasedSerials::machine_host() {
    const QByteArray id = QSysInfo::machineUniqueId();
    return id.isEmpty() ? QSysInfo::machineHostName() : QString::fromLatin1(id);
}

// Opens a short-lived connection of its own and takes no JournalLocks entry, so it can read a
// journal that a running station holds. A missing file gives false and no file is made. With an
// empty *series the series with the most serials left is chosen: with A at 10 and B at 30, *series
// becomes "B" and *left 30. When no lease qualifies it returns true with *left 0 and *series
// unchanged.
bool LeasedSerials::serials_left(const QString& journal_path, QString* series, qint64* left) {
    *left = 0;
    if (!QFileInfo(journal_path).isFile())
        return false;
    const QString name = connection_name();
    bool read = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(journal_path);
        // Not read-only: a journal in WAL mode opened read-only needs its -shm file, which a
        // station that closed its journal has removed.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral(
                "SELECT series, SUM(last_value - next_value + 1) FROM leases WHERE state = "
                "'active' AND next_value <= last_value AND expires_at > :soon AND (:series = '' "
                "OR series = :series2) GROUP BY series ORDER BY 2 DESC LIMIT 1"));
            q.bindValue(QStringLiteral(":soon"),
                        time_text(QDateTime::currentDateTimeUtc().addSecs(kExpiryMarginSeconds)));
            q.bindValue(QStringLiteral(":series"), *series);
            q.bindValue(QStringLiteral(":series2"), *series);
            read = q.exec();
            if (read && q.next()) {
                *series = q.value(0).toString();
                *left = q.value(1).toLongLong();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return read;
}

// Steps in order: settings normalized, lock, connection, tables, then the binding check and the
// voiding in one transaction. If a step after the lock fails, the lock stays held until the
// destructor releases it.
bool LeasedSerials::open(const LeaseSettings& settings, QString* error) {
    settings_ = settings;
    if (settings_.host.isEmpty())
        settings_.host = machine_host();
    // A block below 1 becomes 1, so new_lease() always asks for at least one serial.
    if (settings_.block < 1)
        settings_.block = 1;
    impl_->path = QFileInfo(settings_.journal_path).absoluteFilePath();
    // The lock is taken before the SQLite file is opened; when another process holds it, nothing
    // is opened.
    if (!JournalLocks::instance().acquire(impl_->path, error))
        return false;
    impl_->locked = true;
    impl_->name = connection_name();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), impl_->name);
        db.setDatabaseName(impl_->path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kJournalBusyMs));
        if (!db.open()) {
            *error = QStringLiteral("journal %1 cannot be opened: %2")
                         .arg(impl_->path, db.lastError().text().trimmed());
            return false;
        }
    }
    // Every commit is on the disk before it returns: a serial is in the journal before it can
    // reach a chip, whatever happens to the station next.
    const QStringList setup = {
        QStringLiteral("PRAGMA journal_mode=WAL"),
        QStringLiteral("PRAGMA synchronous=FULL"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS leases (id TEXT PRIMARY KEY, series TEXT NOT "
                       "NULL, pattern TEXT, first_value INTEGER, last_value INTEGER, next_value "
                       "INTEGER, expires_at TEXT, state TEXT NOT NULL, session TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS entries (id INTEGER PRIMARY KEY "
                       "AUTOINCREMENT, lease_id TEXT, series TEXT, value INTEGER, serial TEXT, "
                       "ic_uuid TEXT, track_id TEXT, path TEXT, taken_at TEXT, session TEXT, "
                       "state TEXT NOT NULL, cause TEXT, settled_at TEXT, record TEXT, "
                       "uploaded INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS entries_backlog ON entries (uploaded, state)"),
    };
    // Run outside any transaction. IF NOT EXISTS makes them harmless on a journal that already has
    // its tables.
    for (const QString& sql : setup) {
        if (!impl_->exec(sql, "set-up", error))
            return false;
    }
    // Reading or setting the binding and voiding the open takes commit together or not at all.
    Impl::Tx tx(*impl_);
    if (!tx.begin(error))
        return false;
    QString station, host, journal;
    if (!impl_->meta(QStringLiteral("station"), &station, error) ||
        !impl_->meta(QStringLiteral("host"), &host, error) ||
        !impl_->meta(QStringLiteral("journal_id"), &journal, error))
        return false;
    // An empty journal_id means a new journal: it gets a uuid and is bound to this station and
    // host.
    if (journal.isEmpty()) {
        journal = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!impl_->set_meta(QStringLiteral("journal_id"), journal, error) ||
            !impl_->set_meta(QStringLiteral("station"), settings_.station, error) ||
            !impl_->set_meta(QStringLiteral("host"), settings_.host, error))
            return false;
    } else if (station != settings_.station || host != settings_.host) {
        *error = QStringLiteral("the journal %1 belongs to station %2 on host %3, not to %4 on "
                                "%5: a journal is bound to its station and pool (refused)")
                     .arg(impl_->path, station, host, settings_.station, settings_.host);
        return false;
    }
    impl_->journal_id = journal;
    // Serials an earlier process took and gave no outcome: the chip may hold them, so they are
    // never taken again.
    QSqlQuery stopped(impl_->db());
    // Only takes from other sessions are voided. A second LeasedSerials of this process on the
    // same journal shares session_id(), so its open takes stay. Example: a process killed after a
    // take leaves a 'taken' entry; the next process has a new session id and voids it with the
    // cause.
    stopped.prepare(QStringLiteral(
        "UPDATE entries SET state = 'void', cause = 'the station stopped before the device''s "
        "result', settled_at = :at WHERE state = 'taken' AND session <> :session"));
    stopped.bindValue(QStringLiteral(":at"), PoolDatabase::now_text());
    stopped.bindValue(QStringLiteral(":session"), session_id());
    if (!impl_->exec(stopped, "stopped takes", error))
        return false;
    return tx.commit(error);
}

// Opens `pool` with Missing::Refuse and records the outcome in g_unreachable_since. It then reads
// the pool's id and restored_at, and binds the journal to the pool at the first contact.
bool LeasedSerials::contact(PoolDatabase* pool, QString* error) {
    PoolUrl url;
    if (!PoolUrl::parse(settings_.pool_url, &url, error))
        return false;
    // A pool file that is gone is unreachable: it is not made anew.
    if (!pool->open(url, error, PoolDatabase::Missing::Refuse)) {
        g_unreachable_since.store(now_ms());
        return false;
    }
    g_unreachable_since.store(0);
    QString id, bound;
    if (!SerialPool(*pool).pool_id(&id, error) ||
        !impl_->meta(QStringLiteral("pool_id"), &bound, error))
        return false;
    // The highest next value of the series seen at any contact: should the pool be restored
    // from an older copy, this station's next lease moves it past every block leased before
    // (its own and the other stations' it has seen).
    QString restored, known;
    if (!SerialPool(*pool).restored_at(&restored, error) ||
        !impl_->meta(QStringLiteral("restored_at"), &known, error))
        return false;
    // restored_at is kept only when it differs from the value stored at the last complete upload.
    // upload_on() then checks every lease, and stores the value once nothing is left to send.
    impl_->restored_at = restored != known ? restored : QString();
    qint64 next = 0;
    QString seen;
    // seen_next only grows, and only while the journal is bound to this pool. Example: stored 100,
    // the pool reports 164, so it becomes 164; a pool restored to 80 leaves it at 100.
    if (bound == id && SerialPool(*pool).next_value(settings_.series, &next, error) &&
        impl_->meta(QStringLiteral("seen_next"), &seen, error) && next > seen.toLongLong() &&
        !impl_->set_meta(QStringLiteral("seen_next"), QString::number(next), error))
        return false;
    // First contact: the journal is bound to this pool's id and contact succeeds.
    if (bound.isEmpty())
        return impl_->set_meta(QStringLiteral("pool_id"), id, error);
    if (bound != id) {
        *error = QStringLiteral("the journal %1 is bound to pool %2, not to %3 (%4): refused")
                     .arg(impl_->path, bound, id, pool->url().display());
        return false;
    }
    return true;
}

// Picks the active lease of the series with the lowest first_value that has values left and does
// not expire within kExpiryMarginSeconds. Example: a lease of 200..263 with next 200 gives value
// 200 and moves next to 201.
bool LeasedSerials::take_from_journal(const PoolDevice& device, PoolTake* take, bool* none,
                                      QString* error) {
    *none = false;
    Impl::Tx tx(*impl_);
    if (!tx.begin(error))
        return false;
    QSqlQuery lease(impl_->db());
    lease.prepare(QStringLiteral(
        "SELECT id, series, pattern, next_value FROM leases WHERE state = 'active' AND series = "
        ":series AND next_value <= last_value AND expires_at > :soon ORDER BY first_value LIMIT "
        "1"));
    lease.bindValue(QStringLiteral(":series"), settings_.series);
    lease.bindValue(QStringLiteral(":soon"),
                    time_text(QDateTime::currentDateTimeUtc().addSecs(kExpiryMarginSeconds)));
    if (!impl_->exec(lease, "lease", error))
        return false;
    // No usable lease: *none is set and the transaction rolls back with nothing written.
    if (!lease.next()) {
        *none = true;
        return true;
    }
    const QString id = lease.value(0).toString();
    const QString series = lease.value(1).toString();
    const QString patternText = lease.value(2).toString();
    const qint64 value = lease.value(3).toLongLong();
    // Releases the result set before the same connection runs more statements in this transaction.
    lease.finish();
    SerialPattern pattern;
    std::string why;
    // A pattern that does not parse fails the take, and the rollback leaves the lease as it was.
    if (!SerialPattern::parse(patternText.toStdString(), &pattern, &why)) {
        *error = QStringLiteral("series \"%1\": %2").arg(series, QString::fromStdString(why));
        return false;
    }
    const QString serial = QString::fromStdString(pattern.serial_for(static_cast<quint64>(value)));
    QSqlQuery move(impl_->db());
    // The move and the entry commit together, and with synchronous FULL they are on disk before
    // the serial is returned.
    move.prepare(QStringLiteral("UPDATE leases SET next_value = next_value + 1 WHERE id = :id"));
    move.bindValue(QStringLiteral(":id"), id);
    QSqlQuery entry(impl_->db());
    entry.prepare(QStringLiteral(
        "INSERT INTO entries (lease_id, series, value, serial, ic_uuid, track_id, path, "
        "taken_at, session, state) VALUES (:lease, :series, :value, :serial, :uuid, :track, "
        ":path, :at, :session, 'taken')"));
    entry.bindValue(QStringLiteral(":lease"), id);
    entry.bindValue(QStringLiteral(":series"), series);
    entry.bindValue(QStringLiteral(":value"), value);
    entry.bindValue(QStringLiteral(":serial"), serial);
    entry.bindValue(QStringLiteral(":uuid"), device.ic_uuid);
    entry.bindValue(QStringLiteral(":track"), device.track_id);
    entry.bindValue(QStringLiteral(":path"), device.path);
    entry.bindValue(QStringLiteral(":at"), PoolDatabase::now_text());
    entry.bindValue(QStringLiteral(":session"), session_id());
    if (!impl_->exec(move, "take", error) || !impl_->exec(entry, "take", error))
        return false;
    // This id becomes take.journal_entry, which settle() uses to find the entry.
    const qint64 entryId = entry.lastInsertId().toLongLong();
    if (!tx.commit(error))
        return false;
    *take = PoolTake{series, value, serial, entryId};
    return true;
}

// Contacts the pool and sends the whole backlog first, so leases the pool lost are recorded again
// before a new one is asked for.
bool LeasedSerials::new_lease(int count, QString* error) {
    // The lease is named in the journal before the pool is asked: should the answer be lost
    // (the station killed, the connection lost), the pool's lease is found again by its id.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    PoolDatabase pool;
    if (!contact(&pool, error) || !upload_on(pool, error))
        return false;
    // seen is the larger of the highest last_value in the journal plus one and the stored
    // seen_next. Example: leases up to 263 and seen_next 250 give 264.
    qint64 seen = 0;
    {
        Impl::Tx tx(*impl_);
        if (!tx.begin(error))
            return false;
        // The pending row is committed before the pool is asked. If the answer is lost,
        // upload_on() in a later process finds the pool's lease by this id and activates it, or
        // deletes the row when the pool never recorded it.
        QSqlQuery pending(impl_->db());
        pending.prepare(QStringLiteral("INSERT INTO leases (id, series, state, session) "
                                       "VALUES (:id, :series, 'pending', :session)"));
        pending.bindValue(QStringLiteral(":id"), id);
        pending.bindValue(QStringLiteral(":session"), session_id());
        pending.bindValue(QStringLiteral(":series"), settings_.series);
        QSqlQuery high(impl_->db());
        high.prepare(QStringLiteral("SELECT MAX(last_value) FROM leases WHERE series = :series "
                                    "AND last_value IS NOT NULL"));
        high.bindValue(QStringLiteral(":series"), settings_.series);
        if (!impl_->exec(pending, "lease", error) || !impl_->exec(high, "lease", error))
            return false;
        if (high.next() && !high.value(0).isNull())
            seen = high.value(0).toLongLong() + 1;
        high.finish();
        QString observed;
        if (!impl_->meta(QStringLiteral("seen_next"), &observed, error))
            return false;
        seen = std::max(seen, observed.toLongLong());
        if (!tx.commit(error))
            return false;
    }
    PoolLease lease;
    // On failure the pending row stays. upload_on() settles only pending rows of other sessions,
    // so this process leaves it as it is.
    if (!SerialPool(pool).lease(settings_.series, settings_.station, settings_.host, id, count,
                                settings_.expiry_minutes, seen, &lease, error))
        return false;
    // One UPDATE outside a transaction, atomic on its own, fills the lease in from the pool's
    // answer.
    QSqlQuery active(impl_->db());
    active.prepare(QStringLiteral(
        "UPDATE leases SET pattern = :pattern, first_value = :first, last_value = :last, "
        "next_value = :first2, expires_at = :expires, state = 'active' WHERE id = :id"));
    active.bindValue(QStringLiteral(":pattern"), lease.pattern);
    active.bindValue(QStringLiteral(":first"), lease.first_value);
    active.bindValue(QStringLiteral(":last"), lease.last_value);
    active.bindValue(QStringLiteral(":first2"), lease.first_value);
    active.bindValue(QStringLiteral(":expires"), lease.expires_at);
    active.bindValue(QStringLiteral(":id"), id);
    if (!impl_->exec(active, "lease", error))
        return false;
    // The pending row is no longer in the journal, so the lease cannot be recorded as active.
    if (active.numRowsAffected() != 1) {
        *error = QStringLiteral("journal %1 lost its pending lease %2").arg(impl_->path, id);
        return false;
    }
    return true;
}

// The device's station is always this journal's station. Each of up to three rounds tries the
// journal, then leases a new block; the first failed lease ends the loop. new_lease() always
// contacts the pool and does not consult may_try_pool().
bool LeasedSerials::take(PoolDevice device, PoolTake* take, QString* error, QString* notice) {
    if (notice)
        notice->clear();
    device.station = settings_.station;
    QString poolError;
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool none = false;
        if (!take_from_journal(device, take, &none, error))
            return false;
        if (!none)
            return true;
        if (!new_lease(settings_.block, &poolError))
            break;
    }
    *error = QStringLiteral("no serial left in the lease and none leased: %1").arg(poolError);
    return false;
}

bool LeasedSerials::settle(const PoolTake& take, bool pass, const QString& cause,
                           const ProductionRecord* record, QString* error, QString* notice) {
    // Only an entry still 'taken' is changed. A second settle, or a take that open() has voided,
    // changes no row and is reported. A pass stores a null cause; a missing record stores null.
    QSqlQuery q(impl_->db());
    q.prepare(QStringLiteral("UPDATE entries SET state = :state, cause = :cause, settled_at = "
                             ":at, record = :record WHERE id = :id AND state = 'taken'"));
    q.bindValue(QStringLiteral(":state"), pass ? QStringLiteral("used") : QStringLiteral("void"));
    q.bindValue(QStringLiteral(":cause"), pass ? QVariant(QVariant::String) : QVariant(cause));
    q.bindValue(QStringLiteral(":at"), PoolDatabase::now_text());
    q.bindValue(QStringLiteral(":record"),
                record ? QVariant(QString::fromUtf8(
                             QJsonDocument(record_json(*record)).toJson(QJsonDocument::Compact)))
                       : QVariant(QVariant::String));
    q.bindValue(QStringLiteral(":id"), take.journal_entry);
    if (!impl_->exec(q, "outcome", error))
        return false;
    if (q.numRowsAffected() != 1) {
        *error =
            QStringLiteral("journal %1 holds no open take of %2").arg(impl_->path, take.serial);
        return false;
    }
    // Runs only after the outcome is in the journal, so an unreachable pool does not make settle()
    // fail.
    after_write(notice);
    return true;
}

// A 'record' entry has no lease and no value. upload_on() sends it with an empty lease_id, so the
// pool receives only its record.
bool LeasedSerials::add_record(const ProductionRecord& record, QString* error, QString* notice) {
    QSqlQuery q(impl_->db());
    q.prepare(QStringLiteral("INSERT INTO entries (state, settled_at, record, session) VALUES "
                             "('record', :at, :record, :session)"));
    q.bindValue(QStringLiteral(":at"), PoolDatabase::now_text());
    q.bindValue(
        QStringLiteral(":record"),
        QString::fromUtf8(QJsonDocument(record_json(record)).toJson(QJsonDocument::Compact)));
    q.bindValue(QStringLiteral(":session"), session_id());
    if (!impl_->exec(q, "record", error))
        return false;
    after_write(notice);
    return true;
}

// Uploads only when the retry window allows, then leases early when at most block/4 serials are
// left. Example: with block 64, a new block of 64 is asked for at 16 or fewer left; with block 3,
// only when none is left.
void LeasedSerials::after_write(QString* notice) {
    if (notice)
        notice->clear();
    QString why;
    bool reached = may_try_pool() && upload(&why);
    // Little left: the next block is asked for now, at a device's end rather than in the next
    // device's take, while the pool can be reached.
    if (reached && left() <= settings_.block / 4)
        reached = new_lease(settings_.block, &why);
    // The notice is set when the upload was skipped or failed, or the early lease failed; the
    // cause in why is not passed on.
    if (!reached && notice)
        *notice = unreachable_notice();
}

// Contact, entries, then returns, in that order, stopping at the first failure. It ignores the
// retry window.
bool LeasedSerials::upload(QString* error) {
    PoolDatabase pool;
    return contact(&pool, error) && upload_on(pool, error) && send_returns(pool, error);
}

// Three phases: match the journal's leases with the pool's, send the entries in batches of
// kUploadBatch, then mark spent leases done.
bool LeasedSerials::upload_on(PoolDatabase& pool, QString* error) {
    SerialPool serials(pool);
    // Leases the pool does not hold: a pending one it never received is dropped; one it lost
    // (restored from an older copy) is recorded again before anything else is sent.
    QSqlQuery leases(impl_->db());
    // Selects pending leases of other sessions, active and returning ones, any lease with unsent
    // entries, and, after a declared restore, every non-pending lease.
    leases.prepare(QStringLiteral("SELECT id, series, pattern, first_value, last_value, "
                                  "expires_at, state FROM leases WHERE (state = 'pending' AND "
                                  "session <> :session) OR state IN ('active', 'returning') OR id "
                                  "IN (SELECT lease_id FROM entries WHERE uploaded = 0) OR "
                                  "(:all = 1 AND state <> 'pending')"));
    leases.bindValue(QStringLiteral(":session"), session_id());
    leases.bindValue(QStringLiteral(":all"), impl_->restored_at.isEmpty() ? 0 : 1);
    if (!impl_->exec(leases, "leases", error))
        return false;
    // The rows are copied out so the query can be finished before the loop runs other statements
    // on the connection.
    struct Held {
        PoolLease lease;
        QString state;
    };
    std::vector<Held> held;
    while (leases.next()) {
        Held h;
        h.lease.id = leases.value(0).toString();
        h.lease.series = leases.value(1).toString();
        h.lease.pattern = leases.value(2).toString();
        h.lease.first_value = leases.value(3).toLongLong();
        h.lease.last_value = leases.value(4).toLongLong();
        h.lease.expires_at = leases.value(5).toString();
        h.lease.station = settings_.station;
        h.lease.host = settings_.host;
        // leased_at is set to the current time, because the journal's leases table has no such
        // column.
        h.lease.leased_at = PoolDatabase::now_text();
        h.state = leases.value(6).toString();
        held.push_back(h);
    }
    leases.finish();
    for (const Held& h : held) {
        PoolLease known;
        bool found = false;
        if (!serials.find_lease(h.lease.id, &known, &found, error))
            return false;
        // A lease id the pool holds for another station or host makes the whole upload fail.
        if (found && (known.station != settings_.station || known.host != settings_.host)) {
            *error = QStringLiteral("lease %1 belongs to station %2 on %3: the journal %4 is "
                                    "refused")
                         .arg(h.lease.id, known.station, known.host, impl_->path);
            return false;
        }
        QSqlQuery update(impl_->db());
        // Pending and found: activated with the pool's values. Pending and not found: the pool
        // never recorded it, so the row is deleted.
        if (h.state == QLatin1String("pending")) {
            if (found) {
                update.prepare(QStringLiteral(
                    "UPDATE leases SET pattern = :pattern, first_value = :first, last_value = "
                    ":last, next_value = :first2, expires_at = :expires, state = 'active' "
                    "WHERE id = :id AND state = 'pending'"));
                update.bindValue(QStringLiteral(":pattern"), known.pattern);
                update.bindValue(QStringLiteral(":first"), known.first_value);
                update.bindValue(QStringLiteral(":last"), known.last_value);
                update.bindValue(QStringLiteral(":first2"), known.first_value);
                update.bindValue(QStringLiteral(":expires"), known.expires_at);
            } else {
                update.prepare(
                    QStringLiteral("DELETE FROM leases WHERE id = :id AND state = 'pending'"));
            }
            update.bindValue(QStringLiteral(":id"), h.lease.id);
            if (!impl_->exec(update, "pending lease", error))
                return false;
            continue;
        }
        // A lease the pool lacks is recorded again from the journal's values before its entries
        // are sent.
        if (!found && !serials.register_lease(h.lease, error))
            return false;
        // What the pool lost of this lease (restored from an older copy) is sent again; the
        // pool adds nothing twice.
        update.prepare(QStringLiteral("UPDATE entries SET uploaded = 0 WHERE lease_id = :id AND "
                                      "id > :received AND uploaded = 1"));
        update.bindValue(QStringLiteral(":id"), h.lease.id);
        // After a fresh registration received is 0, so every sent entry of the lease is sent
        // again. Example: received_entry 40 marks entries above 40 of that lease unsent again.
        update.bindValue(QStringLiteral(":received"), found ? known.received_entry : 0);
        if (!impl_->exec(update, "lost lease", error))
            return false;
    }
    // The loop ends only when a query finds nothing to send, or on an error.
    for (;;) {
        QSqlQuery due(impl_->db());
        // Entries still 'taken' are not sent until settled. Ordering by id sends each lease's
        // entries in journal order.
        due.prepare(
            QStringLiteral(
                "SELECT id, lease_id, series, value, state, cause, ic_uuid, track_id, path, "
                "settled_at, record FROM entries WHERE uploaded = 0 AND state IN ('used', 'void', "
                "'record') ORDER BY id LIMIT %1")
                .arg(kUploadBatch));
        if (!impl_->exec(due, "backlog", error))
            return false;
        std::vector<LeaseUse> uses;
        std::vector<qint64> ids;
        while (due.next()) {
            LeaseUse use;
            ids.push_back(due.value(0).toLongLong());
            use.entry = ids.back();
            // "<journal uuid>:<entry id>", the id under which the pool adds a record only once.
            use.journal_id = impl_->journal_id + QLatin1Char(':') + due.value(0).toString();
            use.lease_id = due.value(1).toString();
            use.series = due.value(2).toString();
            use.value = due.value(3).toLongLong();
            use.used = due.value(4).toString() == QLatin1String("used");
            use.cause = due.value(5).toString();
            use.device = PoolDevice{settings_.station, due.value(6).toString(),
                                    due.value(7).toString(), due.value(8).toString()};
            use.settled_at = due.value(9).toString();
            // A null or empty record column means the entry carries no production record.
            use.has_record = !due.value(10).isNull() && !due.value(10).toString().isEmpty();
            if (use.has_record)
                use.record = record_from(due.value(10).toString());
            uses.push_back(use);
        }
        due.finish();
        // Everything is sent, so the restore is now handled and restored_at can be stored.
        if (uses.empty()) {
            if (!impl_->restored_at.isEmpty()) {
                if (!impl_->set_meta(QStringLiteral("restored_at"), impl_->restored_at, error))
                    return false;
                impl_->restored_at.clear();
            }
            // A lease used up and wholly received is not checked again.
            return impl_->exec(
                QStringLiteral("UPDATE leases SET state = 'done' WHERE state = 'active' AND "
                               "next_value > last_value AND NOT EXISTS (SELECT 1 FROM entries e "
                               "WHERE e.lease_id = leases.id AND (e.uploaded = 0 OR e.state = "
                               "'taken'))"),
                "spent leases", error);
        }
        QSqlQuery remaining(impl_->db());
        remaining.prepare(QStringLiteral("SELECT COUNT(*) FROM entries WHERE uploaded = 0"));
        if (!impl_->exec(remaining, "backlog", error))
            return false;
        // Counts every unsent entry, including 'taken' ones, minus this batch. Example: 1200
        // unsent, a batch of 500, so backlog 700.
        const qint64 backlog = (remaining.next() ? remaining.value(0).toLongLong() : 0) -
                               static_cast<qint64>(uses.size());
        remaining.finish();
        // The pool's transaction comes first; the entries are marked sent locally only after it
        // succeeded.
        if (!serials.upload(settings_.station, settings_.host, uses, backlog, error))
            return false;
        // Sent: should the station stop before this commit, the next upload sends them again
        // and the pool adds nothing twice.
        Impl::Tx tx(*impl_);
        if (!tx.begin(error))
            return false;
        QSqlQuery sent(impl_->db());
        sent.prepare(QStringLiteral("UPDATE entries SET uploaded = 1 WHERE id = :id"));
        // All ids of the batch are marked in one journal transaction.
        for (const qint64 id : ids) {
            sent.bindValue(QStringLiteral(":id"), id);
            if (!impl_->exec(sent, "sent", error))
                return false;
        }
        if (!tx.commit(error))
            return false;
    }
}

// Runs after upload_on(), so the outcomes reach the pool before a lease's remaining serials become
// void. Each lease is marked returned on its own, so a failure leaves the rest 'returning' for the
// next upload.
bool LeasedSerials::send_returns(PoolDatabase& pool, QString* error) {
    QSqlQuery due(impl_->db());
    due.prepare(QStringLiteral("SELECT id FROM leases WHERE state = 'returning'"));
    if (!impl_->exec(due, "returns", error))
        return false;
    QStringList ids;
    while (due.next())
        ids << due.value(0).toString();
    due.finish();
    for (const QString& id : ids) {
        if (!SerialPool(pool).return_lease(id, settings_.station, settings_.host, error))
            return false;
        QSqlQuery done(impl_->db());
        done.prepare(QStringLiteral("UPDATE leases SET state = 'returned' WHERE id = :id"));
        done.bindValue(QStringLiteral(":id"), id);
        if (!impl_->exec(done, "returns", error))
            return false;
    }
    return true;
}

// Marking comes first: take_from_journal() reads only active leases, so they are no longer taken
// from even when the upload fails. Pending leases are not touched.
bool LeasedSerials::return_leases(QString* error) {
    if (!impl_->exec(QStringLiteral("UPDATE leases SET state = 'returning' WHERE state = 'active'"),
                     "return", error))
        return false;
    return upload(error);
}

// Sum over the series' active leases that do not expire within the margin. Example: a lease of
// 200..263 with next 250 leaves 14. A failed query gives 0.
qint64 LeasedSerials::left() {
    QSqlQuery q(impl_->db());
    q.prepare(QStringLiteral("SELECT COALESCE(SUM(last_value - next_value + 1), 0) FROM leases "
                             "WHERE state = 'active' AND series = :series AND expires_at > :soon "
                             "AND next_value <= last_value"));
    q.bindValue(QStringLiteral(":series"), settings_.series);
    q.bindValue(QStringLiteral(":soon"),
                time_text(QDateTime::currentDateTimeUtc().addSecs(kExpiryMarginSeconds)));
    QString ignored;
    if (!impl_->exec(q, "left", &ignored) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

// Counts every unsent entry, 'taken' ones included, though upload_on() sends only settled ones; a
// failed query gives 0.
qint64 LeasedSerials::backlog() {
    QSqlQuery q(impl_->db());
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM entries WHERE uploaded = 0"));
    QString ignored;
    if (!impl_->exec(q, "backlog", &ignored) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

// left() is read at each call, so the number is current.
QString LeasedSerials::unreachable_notice() {
    return QStringLiteral("pool unreachable: %1 serials left in the lease").arg(left());
}
