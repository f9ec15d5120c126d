#pragma once
// Where a serial pool lives: "sqlite:PATH" (one station) or
// "postgresql://[user@][host][:port]/database[?host=SOCKET_DIR&port=N]" (a line).
//
// A password is never part of the URL: libpq takes it from PGPASSWORD or a pgpass file, so it
// stays off command lines, settings files and logs. A URL holding one is refused.

#include <QString>

struct PoolUrl {
    enum class Kind { Sqlite, Postgresql };

    Kind kind = Kind::Sqlite;
    QString sqlite_path; // Sqlite
    QString host;  // Postgresql: a name, an address or a socket folder; empty: libpq's default
    int port = -1; // -1: libpq's default
    QString database;
    QString user; // empty: libpq's default (the login name)

    // Parses `text`. False with a message that never repeats a password.
    static bool parse(const QString& text, PoolUrl* url, QString* error);
    // The URL in its canonical form (it holds no secret, so it may be shown and logged).
    QString display() const;
};
