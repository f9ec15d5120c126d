#pragma once
// PoolDatabase: one connection to a line's database, with its schema created or checked.
//
// Qt SQL connections belong to the thread that opened them: open, use and destroy a
// PoolDatabase on one thread. Each instance has a connection of its own, so any number of
// threads and processes may each hold one.

#include "pool_url.h"

#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

class PoolDatabase {
public:
    // The schema this tool writes. A database with a newer one is refused.
    static constexpr int kSchemaVersion = 2;

    PoolDatabase();
    ~PoolDatabase(); // closes and removes the connection
    PoolDatabase(const PoolDatabase&) = delete;
    PoolDatabase& operator=(const PoolDatabase&) = delete;

    enum class Missing { Create, Refuse };

    // Connects and creates the schema when the database has none. False with the cause (the
    // URL shown, never a password): driver missing, server unreachable, login refused, file not
    // writable, or a schema newer than kSchemaVersion. With Missing::Refuse a SQLite file that
    // does not exist yet is refused instead of created (for readers such as a status query).
    bool open(const PoolUrl& url, QString* error, Missing missing = Missing::Create);
    // Connects for reading only: SQLite opens the file read-only (a missing file is refused),
    // PostgreSQL sessions are read-only with a bound on each statement's time. The schema is
    // checked, never created. False with the cause, as open().
    bool open_read_only(const PoolUrl& url, QString* error);
    // Connects without creating or checking the schema (for a caller that brings it up itself,
    // such as a test of the schema's steps); false with the cause.
    bool open_unchecked(const PoolUrl& url, QString* error);
    // Connects again after close() or a lost connection (same URL, schema not checked again);
    // false with the cause.
    bool reopen(QString* error);
    // Disconnects; the URL stays for reopen().
    void close();
    bool is_open() const;

    const PoolUrl& url() const { return url_; }
    bool postgresql() const { return url_.kind == PoolUrl::Kind::Postgresql; }
    QSqlDatabase db() const;

    // Runs a prepared query; false with "<what>: <driver text>" in *error.
    static bool exec(QSqlQuery& query, const char* what, QString* error);
    // Runs one statement without parameters.
    bool exec(const QString& sql, const char* what, QString* error);

    // The current time in the form every time column holds: UTC, "yyyy-MM-ddTHH:mm:ss.zzzZ", so
    // that text order is time order on both databases.
    static QString now_text();

private:
    bool connect_db(QString* error);
    bool ensure_schema(QString* error);

    PoolUrl url_;
    QString name_;
    bool read_only_ = false;
};

// A write transaction, rolled back unless committed. On SQLite it starts with BEGIN IMMEDIATE,
// so that writers queue at the start instead of failing at the commit.
class PoolTransaction {
public:
    explicit PoolTransaction(PoolDatabase& db);
    ~PoolTransaction();
    PoolTransaction(const PoolTransaction&) = delete;
    PoolTransaction& operator=(const PoolTransaction&) = delete;

    bool begin(QString* error);
    bool commit(QString* error);

private:
    PoolDatabase& db_;
    bool open_ = false;
};
