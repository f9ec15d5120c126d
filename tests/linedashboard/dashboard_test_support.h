#pragma once
// What the dashboard tests share: the known line (known_line.sh), a kvlmp serve process, a
// read-only PostgreSQL role, and GETs that return the status and the JSON body.

#include "pool_test_db.h"
#include "pool_url.h"
#include "test_paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace dashboard_test {

// Runs known_line.sh against `url`, its stations under `dir`.
inline bool make_known_line(const QString& url, const QString& dir, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"),
            {QString::fromStdString(kvl::test::source_dir() + "/tests/linedashboard/known_line.sh"),
             QString::fromStdString(kvl::test::program("kvlmp")), url, dir});
    const bool finished = p.waitForFinished(600000);
    *output = QString::fromUtf8(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Reply {
    int status = 0; // 0: no answer
    QJsonObject json;
    std::string body;
    std::string authenticate; // the WWW-Authenticate header
};

inline Reply get(int port, const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(30, 0);
    client.set_read_timeout(60, 0);
    Reply reply;
    if (auto res = client.Get(path.c_str(), headers)) {
        reply.status = res->status;
        reply.body = res->body;
        reply.json = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
        reply.authenticate = res->get_header_value("WWW-Authenticate");
    }
    return reply;
}

// kvlmp serve in its own working folder, stopped by SIGTERM at the end.
class ServeProcess {
public:
    // Starts it and waits for the line that names its port. False with what it printed.
    bool start(const QStringList& args, QString* output) {
        if (!dir_.isValid())
            return false;
        process_.setWorkingDirectory(dir_.path());
        process_.start(QString::fromStdString(kvl::test::program("kvlmp")),
                       QStringList{"serve"} + args);
        const QRegularExpression serving(QStringLiteral("at http://[^ ]+:(\\d+)/"));
        QString err;
        for (int waited = 0; waited < 120; ++waited) {
            process_.waitForReadyRead(1000);
            err += QString::fromUtf8(process_.readAllStandardError());
            const QRegularExpressionMatch m = serving.match(err);
            if (m.hasMatch()) {
                port_ = m.captured(1).toInt();
                return true;
            }
            if (process_.state() == QProcess::NotRunning)
                break;
        }
        *output = err;
        return false;
    }
    // Runs serve to its end (for refusals): its exit code and standard error.
    int refused(const QStringList& args, QString* err) {
        process_.setWorkingDirectory(dir_.path());
        process_.start(QString::fromStdString(kvl::test::program("kvlmp")),
                       QStringList{"serve"} + args);
        if (!process_.waitForFinished(60000)) {
            process_.kill();
            process_.waitForFinished(30000);
            return -1;
        }
        *err = QString::fromUtf8(process_.readAllStandardError());
        return process_.exitCode();
    }
    // SIGTERM, then the exit code (0: a clean stop).
    int stop() {
        if (process_.state() == QProcess::NotRunning)
            return process_.exitCode();
        process_.terminate();
        if (!process_.waitForFinished(60000)) {
            process_.kill();
            process_.waitForFinished(30000);
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    ~ServeProcess() { stop(); }

    int port() const { return port_; }
    QString log_text() const {
        QFile log(dir_.filePath(QStringLiteral("log.txt")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = -1;
};

// A PostgreSQL role that may only read a test database's line tables (as the README tells a
// line to make one), dropped at the end.
class ReaderRole {
public:
    bool create(const QString& dbUrl, QString* error) {
        if (!PoolUrl::parse(dbUrl, &url_, error))
            return false;
        role_ = QStringLiteral("kvl_reader_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        return exec({QStringLiteral("CREATE ROLE %1 LOGIN").arg(role_),
                     QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(url_.database, role_),
                     QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(role_),
                     QStringLiteral("GRANT SELECT ON kvl_schema, kvl_series, kvl_serials, "
                                    "kvl_records TO %1")
                         .arg(role_)},
                    error);
    }
    // The database's URL with this role as its user.
    QString url() const {
        PoolUrl reader = url_;
        reader.user = role_;
        return reader.display();
    }
    ~ReaderRole() {
        if (role_.isEmpty())
            return;
        QString ignored;
        exec({QStringLiteral("DROP OWNED BY %1").arg(role_),
              QStringLiteral("DROP ROLE %1").arg(role_)},
             &ignored);
    }

private:
    bool exec(const QStringList& statements, QString* error) const {
        return pool_test::exec_on_server(url_, statements, error);
    }

    PoolUrl url_;
    QString role_;
};

} // namespace dashboard_test
