#pragma once
// A fresh pool database for one test: a SQLite file in a temporary folder, or a database of its
// own on the test PostgreSQL server that ./test.sh starts (KVL_TEST_PG_URL), dropped at the end.
// Tests on PostgreSQL skip with a clear message when no server was given, and fail instead in CI.

#include "pool_url.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>

namespace pool_test {

enum class Backend { Sqlite, Postgresql };

inline const char* backend_name(Backend b) {
    return b == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

// The test server's URL, empty when there is none.
inline QString server_url() {
    return QString::fromLocal8Bit(qgetenv("KVL_TEST_PG_URL"));
}

// The script that starts and stops the test server ("start" / "stop").
inline QString server_ctl() {
    return QString::fromLocal8Bit(qgetenv("KVL_TEST_PG_CTL"));
}

inline bool in_ci() {
    return !qgetenv("CI").isEmpty();
}

// Runs `statements` in order on a connection of its own to the PostgreSQL database `url` names,
// as its user; stops at the first failure. False with the statement and the server's words.
inline bool exec_on_server(const PoolUrl& url, const QStringList& statements, QString* error) {
    const QString name = QStringLiteral("kvl_test_admin_") + QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host);
        if (url.port > 0)
            db.setPort(url.port);
        db.setDatabaseName(url.database);
        db.setUserName(url.user);
        if (!db.open()) {
            *error = db.lastError().text();
            ok = false;
        }
        for (const QString& sql : statements) {
            if (!ok)
                break;
            QSqlQuery q(db);
            if (!q.exec(sql)) {
                *error = sql + QStringLiteral(": ") + q.lastError().text();
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

#define KVL_REQUIRE_TEST_POSTGRES()                                                                \
    do {                                                                                           \
        if (pool_test::server_url().isEmpty()) {                                                   \
            if (pool_test::in_ci())                                                                \
                FAIL() << "KVL_TEST_PG_URL is not set: ./test.sh starts the PostgreSQL server";    \
            GTEST_SKIP() << "PostgreSQL pool tests skipped: KVL_TEST_PG_URL is not set "           \
                            "(./test.sh starts a private server)";                                 \
        }                                                                                          \
    } while (0)

class TestPoolDb {
public:
    TestPoolDb() = default;
    TestPoolDb(const TestPoolDb&) = delete;
    TestPoolDb& operator=(const TestPoolDb&) = delete;
    ~TestPoolDb() { drop(); }

    // Creates the database (on PostgreSQL: on the server `server`, default the test server);
    // the URL is then url(). False with the cause.
    bool create(Backend backend, QString* error, const QString& server = server_url()) {
        server_ = server;
        backend_ = backend;
        if (backend == Backend::Sqlite) {
            if (!dir_.isValid()) {
                *error = QStringLiteral("no temporary folder");
                return false;
            }
            url_ = QStringLiteral("sqlite:") + dir_.filePath(QStringLiteral("pool.sqlite"));
            return true;
        }
        PoolUrl admin;
        if (!PoolUrl::parse(server_, &admin, error))
            return false;
        name_ = QStringLiteral("kvl_t_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
        if (!exec_on_server(admin, {QStringLiteral("CREATE DATABASE ") + name_}, error))
            return false;
        PoolUrl mine = admin;
        mine.database = name_;
        url_ = mine.display();
        return true;
    }

    const QString& url() const { return url_; }
    Backend backend() const { return backend_; }

private:
    void drop() {
        if (name_.isEmpty())
            return;
        PoolUrl admin;
        QString error;
        if (PoolUrl::parse(server_, &admin, &error))
            exec_on_server(admin,
                           {QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name_)},
                           &error);
        name_.clear();
    }

    Backend backend_ = Backend::Sqlite;
    QTemporaryDir dir_;
    QString server_;
    QString url_;
    QString name_;
};

// In a parameterised test's SetUp: skips (or fails in CI) without a server, else creates.
#define KVL_CREATE_TEST_POOL(db, backend)                                                          \
    do {                                                                                           \
        if ((backend) == pool_test::Backend::Postgresql)                                           \
            KVL_REQUIRE_TEST_POSTGRES();                                                           \
        QString why_;                                                                              \
        ASSERT_TRUE((db).create((backend), &why_)) << why_.toStdString();                          \
    } while (0)

} // namespace pool_test
