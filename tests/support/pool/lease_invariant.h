#pragma once
// The line's invariant under leases, checked on a pool and the journals of its stations
// together: no serial on two chips (in two journal entries, of one station or two), every serial
// the series has issued is used, void or still leased (none lost), and every serial a journal
// handed to a chip belongs, in the pool, to that journal's station (or to a lease the pool lost
// and the station has not recorded again yet). With `settled`, after every
// station has sent its journal: each serial a journal has as used or void is so in the pool.

#include "pool_url.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <map>
#include <utility>

namespace pool_test {

struct LeaseInvariant {
    qint64 chips = 0;     // journal entries holding a serial
    qint64 twice = 0;     // serials in more than one entry
    qint64 lost = 0;      // issued values with no row, or a row in no known state
    qint64 foreign = 0;   // entries whose serial the pool gives to another station
    qint64 unsettled = 0; // (settled) entries whose outcome the pool does not hold
    // Entries of a lease the pool lost (restored from an older copy) that their station has not
    // recorded again yet: still leased, in the journal. With `settled`, each is unsettled.
    qint64 unrecorded = 0;
    qint64 used = 0, voided = 0, leased = 0;
    QStringList problems;

    bool ok() const { return twice == 0 && lost == 0 && foreign == 0 && unsettled == 0; }
};

namespace detail {

class Connection {
public:
    explicit Connection(const QString& driver)
        : name_(QStringLiteral("kvl_inv_") + QUuid::createUuid().toString(QUuid::Id128)) {
        QSqlDatabase::addDatabase(driver, name_);
    }
    ~Connection() {
        {
            QSqlDatabase d = db();
            d.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    QSqlDatabase db() const { return QSqlDatabase::database(name_, false); }

private:
    QString name_;
};

} // namespace detail

inline bool check_leases(const QString& pool_url, const QStringList& journals,
                         const QString& series, bool settled, LeaseInvariant* out, QString* error) {
    *out = LeaseInvariant{};
    struct Entry {
        QString station;
        QString state;
        int count = 0;
    };
    std::map<qint64, Entry> entries;
    for (const QString& path : journals) {
        if (!QFileInfo::exists(path))
            continue; // a station killed before it made its journal
        detail::Connection c(QStringLiteral("QSQLITE"));
        QSqlDatabase j = c.db();
        j.setDatabaseName(path);
        j.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!j.open()) {
            *error = path + QStringLiteral(": ") + j.lastError().text();
            return false;
        }
        QSqlQuery q(j);
        // A station killed before it wrote its journal's first lines has taken nothing.
        if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'station'")) || !q.next())
            continue;
        const QString station = q.value(0).toString();
        q.finish();
        if (!q.exec(QStringLiteral("SELECT value, state, serial FROM entries WHERE value IS NOT "
                                   "NULL AND series = '%1'")
                        .arg(series))) {
            *error = path + QStringLiteral(": ") + q.lastError().text();
            return false;
        }
        while (q.next()) {
            ++out->chips;
            Entry& e = entries[q.value(0).toLongLong()];
            if (++e.count == 2) {
                ++out->twice;
                out->problems
                    << QStringLiteral("serial %1 on two chips").arg(q.value(2).toString());
            }
            e.station = station;
            e.state = q.value(1).toString();
        }
    }
    PoolUrl url;
    if (!PoolUrl::parse(pool_url, &url, error))
        return false;
    const bool pg = url.kind == PoolUrl::Kind::Postgresql;
    detail::Connection c(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"));
    QSqlDatabase p = c.db();
    if (pg) {
        p.setHostName(url.host);
        if (url.port > 0)
            p.setPort(url.port);
        p.setDatabaseName(url.database);
        p.setUserName(url.user);
    } else {
        p.setDatabaseName(url.sqlite_path);
    }
    if (!p.open()) {
        *error = p.lastError().text();
        return false;
    }
    QSqlQuery s(p);
    if (!s.exec(QStringLiteral("SELECT first_value, next_value FROM kvl_series WHERE name = '%1'")
                    .arg(series)) ||
        !s.next()) {
        *error = QStringLiteral("no series ") + series;
        return false;
    }
    const qint64 first = s.value(0).toLongLong();
    const qint64 next = s.value(1).toLongLong();
    s.finish();
    std::map<qint64, std::pair<QString, QString>> rows; // value: state, station
    if (!s.exec(QStringLiteral("SELECT value, state, station FROM kvl_serials WHERE series = '%1'")
                    .arg(series))) {
        *error = s.lastError().text();
        return false;
    }
    while (s.next())
        rows[s.value(0).toLongLong()] = {s.value(1).toString(), s.value(2).toString()};
    for (qint64 v = first; v < next; ++v) {
        const auto it = rows.find(v);
        const QString state = it == rows.end() ? QString() : it->second.first;
        if (state == QLatin1String("used"))
            ++out->used;
        else if (state == QLatin1String("void"))
            ++out->voided;
        else if (state == QLatin1String("leased") || state == QLatin1String("issued"))
            ++out->leased;
        else {
            ++out->lost;
            out->problems << QStringLiteral("value %1: %2")
                                 .arg(v)
                                 .arg(state.isEmpty() ? QStringLiteral("no row") : state);
        }
    }
    for (const auto& [value, e] : entries) {
        const auto it = rows.find(value);
        if (it == rows.end() && !settled) {
            ++out->unrecorded;
            continue;
        }
        if (it == rows.end() || it->second.second != e.station) {
            ++out->foreign;
            out->problems << QStringLiteral("value %1 of station %2 is %3 in the pool")
                                 .arg(value)
                                 .arg(e.station, it == rows.end() ? QStringLiteral("missing")
                                                                  : QStringLiteral("station ") +
                                                                        it->second.second + "'s");
            continue;
        }
        if (settled && (e.state == QLatin1String("used") || e.state == QLatin1String("void")) &&
            it->second.first != e.state) {
            ++out->unsettled;
            out->problems << QStringLiteral("value %1: journal %2, pool %3")
                                 .arg(value)
                                 .arg(e.state, it->second.first);
        }
    }
    return true;
}

} // namespace pool_test
