#include "pool_url.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

QString decoded(const QString& part) {
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// Only 1..65535 is accepted; "0" or "80a" fails.
bool parse_port(const QString& text, int* port) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0 || value > 65535)
        return false;
    *port = value;
    return true;
}

bool parse_postgresql(const QString& rest, PoolUrl* url, QString* error) {
    // rest: [user[:password]@][host][:port]/database[?query]
    QString main = rest;
    QString query;
    const int q = rest.indexOf('?');
    if (q >= 0) {
        main = rest.left(q);
        query = rest.mid(q + 1);
    }
    const int slash = main.indexOf('/');
    // A non-empty part must follow the first slash, so "host/" and "host" both fail.
    if (slash < 0 || slash == main.size() - 1) {
        *error = QStringLiteral("the pool URL names no database (postgresql://user@host/db)");
        return false;
    }
    url->database = decoded(main.mid(slash + 1));
    QString authority = main.left(slash);
    // The last '@' splits user from host.
    const int at = authority.lastIndexOf('@');
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        if (userInfo.contains(':')) {
            *error = QStringLiteral("the pool URL must not hold a password: give it in the "
                                    "PGPASSWORD environment variable or a pgpass file");
            return false;
        }
        url->user = decoded(userInfo);
    }
    const int colon = authority.lastIndexOf(':');
    // The ']' check keeps a bracketed host like "[::1]" whole, while "[::1]:5433" still has its
    // port 5433 split off.
    if (colon >= 0 && !authority.endsWith(']')) {
        if (!parse_port(authority.mid(colon + 1), &url->port)) {
            *error = QStringLiteral("the pool URL has an invalid port");
            return false;
        }
        authority = authority.left(colon);
    }
    url->host = decoded(authority);
    // Query values override the authority: "?host=/tmp&port=5433" replaces both host and port.
    for (const auto& item : QUrlQuery(query).queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("host")) {
            url->host = item.second;
        } else if (item.first == QLatin1String("port")) {
            if (!parse_port(item.second, &url->port)) {
                *error = QStringLiteral("the pool URL has an invalid port");
                return false;
            }
        } else if (item.first == QLatin1String("password")) {
            *error = QStringLiteral("the pool URL must not hold a password: give it in the "
                                    "PGPASSWORD environment variable or a pgpass file");
            return false;
        } else {
            *error = QStringLiteral("the pool URL has an unknown parameter \"%1\" (host, port)")
                         .arg(item.first);
            return false;
        }
    }
    return true;
}

} // namespace

bool PoolUrl::parse(const QString& text, PoolUrl* url, QString* error) {
    *url = PoolUrl{};
    if (text.startsWith(QLatin1String("sqlite:"))) {
        url->kind = Kind::Sqlite;
        // 7 is the length of "sqlite:"; "sqlite:" with nothing after it fails.
        url->sqlite_path = text.mid(7);
        if (url->sqlite_path.isEmpty()) {
            *error = QStringLiteral("the pool URL names no file (sqlite:PATH)");
            return false;
        }
        return true;
    }
    // Both scheme spellings give the same result.
    for (const char* scheme : {"postgresql://", "postgres://"}) {
        const QString prefix = QLatin1String(scheme);
        if (text.startsWith(prefix)) {
            url->kind = Kind::Postgresql;
            return parse_postgresql(text.mid(prefix.size()), url, error);
        }
    }
    *error = QStringLiteral("the pool URL must start with sqlite: or postgresql://");
    return false;
}

QString PoolUrl::display() const {
    if (kind == Kind::Sqlite)
        return QStringLiteral("sqlite:") + sqlite_path;
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += QString::fromUtf8(QUrl::toPercentEncoding(user)) + '@';
    // A host starting with '/' cannot sit in the authority, so it goes in the query along with its
    // port. A port of 0 or less is left out.
    const bool socket = host.startsWith('/');
    if (!socket)
        text += host;
    if (port > 0 && !socket)
        text += ':' + QString::number(port);
    text += '/' + QString::fromUtf8(QUrl::toPercentEncoding(database));
    if (socket) {
        text += QStringLiteral("?host=") + host;
        if (port > 0)
            text += QStringLiteral("&port=") + QString::number(port);
    }
    return text;
}
