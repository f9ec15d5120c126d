/*
 * Keeps one named Qt SQL connection to a serial pool, held either in a SQLite file or on a
 * PostgreSQL server. It opens in one of three ways: writers create or check the schema, readers
 * only check it, and the unchecked path skips the schema entirely. Every open path stores the URL
 * and mode, then goes through connect_db, which drops any earlier connection, registers a freshly
 * named one and applies the driver options. exec turns a failure into a label plus the driver's
 * text, and PoolTransaction builds on it to begin, commit, or roll back when destroyed.
 */
#include "pool_database.h"

#include "pool_schema.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <atomic>

namespace {

// How long a SQLite writer waits for another station's transaction, and how long a PostgreSQL
// login may take, before the pool counts as unreachable.
constexpr int kSqliteBusyMs = 30000;
constexpr int kConnectTimeoutSeconds = 10;
// A reader answers people waiting at a page: it gives up sooner than a station would.
constexpr int kReaderSqliteBusyMs = 5000;
constexpr int kReaderStatementTimeoutMs = 10000;

// The counter is atomic so that pools opened on different threads still get distinct names. Qt
// keys its connection registry by name, so a repeated name would clash with another pool's
// connection.
QString next_connection_name() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("kvl_pool_%1").arg(counter++);
}

QString driver_text(const QSqlError& error) {
    QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

} // namespace

PoolDatabase::PoolDatabase() = default;

PoolDatabase::~PoolDatabase() {
    close();
}

// An empty name_ means nothing is open, so repeated calls and the destructor do nothing. The
// handle sits in its own block so it is gone before removeDatabase runs; otherwise Qt warns that
// the connection is still in use.
void PoolDatabase::close() {
    if (name_.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
    name_.clear();
}

bool PoolDatabase::is_open() const {
    // name_ is tested first because an empty name would look up Qt's default connection instead.
    return !name_.isEmpty() && db().isOpen();
}

QSqlDatabase PoolDatabase::db() const {
    return QSqlDatabase::database(name_, false);
}

bool PoolDatabase::open(const PoolUrl& url, QString* error, Missing missing) {
    url_ = url;
    read_only_ = false;
    // Missing::Refuse matters only for SQLite: a missing file is reported instead of letting the
    // driver create an empty one. A failed schema step closes the connection, so a false return
    // leaves nothing open.
    if (!postgresql() && missing == Missing::Refuse && !QFileInfo::exists(url.sqlite_path)) {
        *error =
            QStringLiteral(
                "serial pool %1 is unreachable: it does not exist (kvlmp pool init creates it)")
                .arg(url.display());
        return false;
    }
    if (!connect_db(error))
        return false;
    if (!ensure_schema(error)) {
        close();
        return false;
    }
    return true;
}

bool PoolDatabase::open_read_only(const PoolUrl& url, QString* error) {
    url_ = url;
    read_only_ = true;
    if (!postgresql() && !QFileInfo::exists(url.sqlite_path)) {
        *error = QStringLiteral("the line database %1 does not exist").arg(url.display());
        return false;
    }
    if (!connect_db(error))
        return false;
    QString cause;
    // A reader never creates or alters tables: the schema is only verified, and any mismatch
    // closes the connection.
    if (!pool_schema::check(*this, &cause)) {
        *error = QStringLiteral("the line database %1: %2").arg(url_.display(), cause);
        close();
        return false;
    }
    return true;
}

bool PoolDatabase::open_unchecked(const PoolUrl& url, QString* error) {
    url_ = url;
    read_only_ = false;
    return connect_db(error);
}

// Reuses url_ and read_only_ from the last open, so it reconnects in the same mode but does no
// schema work.
bool PoolDatabase::reopen(QString* error) {
    close();
    return connect_db(error);
}

bool PoolDatabase::connect_db(QString* error) {
    close();
    const QString driver = postgresql() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *error = QStringLiteral("serial pool %1: the Qt SQL driver %2 is not installed")
                     .arg(url_.display(), driver);
        return false;
    }
    name_ = next_connection_name();
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, name_);
    if (postgresql()) {
        if (!url_.host.isEmpty())
            db.setHostName(url_.host);
        if (url_.port > 0)
            db.setPort(url_.port);
        db.setDatabaseName(url_.database);
        if (!url_.user.isEmpty())
            db.setUserName(url_.user);
        // No password is ever set: libpq reads PGPASSWORD or the pgpass file itself.
        db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutSeconds));
    } else {
        db.setDatabaseName(url_.sqlite_path);
        // Readers open the file read-only and wait 5 s for locks; writers wait 30 s.
        db.setConnectOptions(read_only_
                                 ? QStringLiteral("QSQLITE_OPEN_READONLY;"
                                                  "QSQLITE_BUSY_TIMEOUT=%1")
                                       .arg(kReaderSqliteBusyMs)
                                 : QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyMs));
    }
    if (!db.open()) {
        *error = QStringLiteral("serial pool %1 is unreachable: %2")
                     .arg(url_.display(), driver_text(db.lastError()));
        // The local handle is dropped before close so the connection is not still referenced when
        // it is removed. The same order applies to the query handle below.
        db = QSqlDatabase();
        close();
        return false;
    }
    if (postgresql()) {
        // The server's notices ("already exists, skipping") would go to standard error.
        QSqlQuery quiet(db);
        quiet.exec(QStringLiteral("SET client_min_messages TO warning"));
        if (read_only_) {
            // The role should only be able to read; the session refuses writes as well.
            QSqlQuery session(db);
            const QStringList settings = {
                QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"),
                QStringLiteral("SET statement_timeout = %1").arg(kReaderStatementTimeoutMs)};
            for (const QString& sql : settings) {
                // If either SET fails, the connection is closed. A reader is thus never left with
                // a session that allows writes or runs without a statement timeout.
                if (!session.exec(sql)) {
                    *error = QStringLiteral("the line database %1: %2")
                                 .arg(url_.display(), driver_text(session.lastError()));
                    session = QSqlQuery();
                    db = QSqlDatabase();
                    close();
                    return false;
                }
            }
        }
    }
    return true;
}

bool PoolDatabase::ensure_schema(QString* error) {
    QString cause;
    if (pool_schema::ensure(*this, &cause))
        return true;
    *error = QStringLiteral("serial pool %1: %2").arg(url_.display(), cause);
    return false;
}

// what labels the error, giving text such as "commit: database is locked". This overload runs an
// already prepared query; the next runs raw SQL on the current connection.
bool PoolDatabase::exec(QSqlQuery& query, const char* what, QString* error) {
    if (query.exec())
        return true;
    *error = QStringLiteral("%1: %2").arg(QLatin1String(what), driver_text(query.lastError()));
    return false;
}

bool PoolDatabase::exec(const QString& sql, const char* what, QString* error) {
    QSqlQuery query(db());
    if (query.exec(sql))
        return true;
    *error = QStringLiteral("%1: %2").arg(QLatin1String(what), driver_text(query.lastError()));
    return false;
}

QString PoolDatabase::now_text() {
    // A fixed-width UTC format with milliseconds, so sorting the text also sorts by time.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

PoolTransaction::PoolTransaction(PoolDatabase& db) : db_(db) {}

// A transaction that was begun but never committed, including one whose COMMIT failed, is rolled
// back here. The rollback's own error is dropped because a destructor cannot report it.
PoolTransaction::~PoolTransaction() {
    if (open_) {
        QString ignored;
        db_.exec(QStringLiteral("ROLLBACK"), "rollback", &ignored);
    }
}

bool PoolTransaction::begin(QString* error) {
    // For SQLite, BEGIN IMMEDIATE takes the write lock at once. A busy writer therefore waits out
    // the busy timeout here instead of failing partway through its work.
    open_ = db_.exec(db_.postgresql() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"),
                     "begin", error);
    return open_;
}

bool PoolTransaction::commit(QString* error) {
    if (!db_.exec(QStringLiteral("COMMIT"), "commit", error))
        return false; // the destructor rolls back whatever is left
    open_ = false;
    return true;
}
