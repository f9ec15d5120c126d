#pragma once
// SerialPool: the named serial series of a line, on a PoolDatabase.
//
// A take is one transaction: the series row's next value moves up by one (UPDATE ... RETURNING,
// which holds the row until the commit) and the issued serial is recorded with the station and
// the device. Whatever the number of processes and stations, no value is ever issued twice and
// none is handed out before the commit. A value whose device then fails is kept as "void" with
// its cause, never issued again.

#include "pool_database.h"
#include "serial_pattern.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The device a serial goes to.
struct PoolDevice {
    QString station;
    QString ic_uuid;  // hex, empty when unknown
    QString track_id; // hex, empty when unknown
    QString path;
};

struct PoolTake {
    QString series;
    qint64 value = 0;
    QString serial; // the SERIAL text with the value, markers included
};

struct SeriesStatus {
    QString name;
    QString pattern;
    qint64 first_value = 0;
    qint64 next_value = 0;
    qint64 last_value = 0;
    QString next_serial; // empty when the series is exhausted
    qint64 issued = 0;   // every value taken so far, void ones included
    qint64 used = 0;     // devices that passed
    qint64 void_count = 0;
};

class SerialPool {
public:
    explicit SerialPool(PoolDatabase& db);

    // Creates series `name` from a SERIAL text; its first value is `start`, or the text's own
    // counter + 1 (the serial the file counter would give next) when start is negative. False
    // with the cause when the series exists, the text has no usable counter, or start does not
    // fit the counter's width.
    bool init_series(const QString& name, const QString& serialText, qint64 start, QString* error);

    // Every series, by name; false with the cause.
    bool status(std::vector<SeriesStatus>* series, QString* error);
    // The names of the series; false with the cause.
    bool series_names(QStringList* names, QString* error);
    // One series; false when it does not exist or cannot be read.
    bool series_status(const QString& name, SeriesStatus* status, QString* error);

    // Issues the next serial of `series` to `device`, committed before it returns. False with
    // the cause ("serial counter exhausted" when the width is used up; the database's text when
    // the pool is lost) and nothing issued.
    bool take(const QString& series, const PoolDevice& device, PoolTake* take, QString* error);

    // The device's outcome: "used" when it passed, else "void" with the cause.
    bool settle(const PoolTake& take, bool pass, const QString& cause, QString* error);

private:
    PoolDatabase& db_;
};
